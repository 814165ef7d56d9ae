#include "engine/downloader.h"

#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "platform/stoppable_pause.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Names that yt-dlp gives to the files of a download it has not finished:
// the run's stem and a dot, then ".part" at the end (also after a format id,
// as in "<stem>.f137.mp4.part"), a ".ytdl" resume record, or the
// ".part-Frag<n>" pieces of a fragmented download.
bool is_partial_download_name(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || !name.substr(stem.size()).starts_with("."))
        return false;
    return name.ends_with(".part") || name.ends_with(".ytdl") ||
           name.find(".part-Frag") != std::string_view::npos;
}

using NameSet = std::set<std::string>;

// The partial-download names in `folder`, or nothing when the folder cannot
// be listed.
std::optional<NameSet> partial_downloads_in(const std::string& folder, std::string_view stem) {
    NameSet names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_partial_download_name(name, stem))
            names.insert(std::move(name));
    }
    if (ec)
        return std::nullopt;
    return names;
}

// After a stop: removes the partial files that appeared in `folder` during
// the run. Files that were there before belong to someone else (an earlier
// run, another download) and stay, as does everything when the folder could
// not be listed before the run.
void remove_partial_downloads(const std::string& folder, std::string_view stem,
                              const std::optional<NameSet>& before) {
    bool removed_any = false;
    const std::optional<NameSet> after = before ? partial_downloads_in(folder, stem) : std::nullopt;
    if (after) {
        for (const std::string& name : *after) {
            if (before->contains(name))
                continue;
            const std::string path = paths::join(folder, name);
            if (::unlink(path.c_str()) == 0) {
                diag::err("Download cancelled; removed incomplete file '" + path + "'.");
                removed_any = true;
            } else if (errno != ENOENT) {
                diag::err("Download cancelled; could not remove incomplete file '" + path +
                          "': " + std::strerror(errno));
                removed_any = true;
            }
        }
    }
    if (!removed_any)
        diag::err("Download cancelled.");
}

// Whether an entry of `folder` has a name that begins with `prefix`. A folder
// that cannot be listed has none that could be in the way.
bool any_entry_starts_with(const std::string& folder, std::string_view prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().starts_with(prefix))
            return true;
    return false;
}

// The stem of every name that this run's yt-dlp writes in `folder`: a dot,
// the download name's stem, a dot and eight random hexadecimal digits,
// picked so that no entry of the folder begins with it. The leading dot
// keeps the half-made pieces out of a file manager's view; the random part
// keeps a second download into the same folder (one that overlaps a
// cancelled one, say) from touching this run's files, and this run from
// touching the earlier download until it has succeeded.
std::string run_stem(const std::string& folder) {
    static const std::string base = "." + paths::split_extension(download_filename).first + ".";
    std::random_device entropy;
    std::uniform_int_distribution<unsigned> digits(0, 0xffffffffu);
    for (;;) {
        std::array<char, 9> hex{};
        std::snprintf(hex.data(), hex.size(), "%08x", digits(entropy));
        std::string stem = base + hex.data();
        if (!any_entry_starts_with(folder, stem))
            return stem;
    }
}

// Puts the finished download at `expected_path`, replacing the earlier one
// in one step: the two names are in the same folder, so rename(2) either
// happens whole or not at all.
void put_in_place(const std::string& downloaded_path, const std::string& expected_path) {
    if (::rename(downloaded_path.c_str(), expected_path.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot rename '" + downloaded_path + "' to '" + expected_path +
                                    "'");
}

// The existence tests after a successful run of yt-dlp. A stop ends the
// pause at once and gives no result.
std::optional<std::string> await_download(const std::string& downloaded_path,
                                          const std::string& expected_path,
                                          const std::stop_token& stop) {
    for (int attempt = 0; attempt < max_retries; ++attempt) {
        if (paths::entry_exists(downloaded_path)) {
            put_in_place(downloaded_path, expected_path);
            return expected_path;
        }
        if (!timing::pause_for(retry_delay, stop)) {
            diag::err("Download cancelled.");
            return std::nullopt;
        }
    }
    diag::err("Error: Downloaded file not found at expected path after " +
              std::to_string(max_retries) + " retries: " + expected_path);
    return std::nullopt;
}

} // namespace

std::vector<std::string> yt_dlp_command(const std::string& url, const std::string& output_path,
                                        const std::optional<std::string>& cookies_from_browser) {
    std::vector<std::string> command{
        "yt-dlp",   "--format",      std::string(yt_dlp_format_selector),
        "--output", output_path,     "--no-playlist",
        "--quiet",  "--no-warnings", "--force-overwrites"};
    if (cookies_from_browser && !cookies_from_browser->empty() && *cookies_from_browser != "none")
        command.insert(command.end(), {"--cookies-from-browser", *cookies_from_browser});
    command.insert(command.end(), {"--", url});
    return command;
}

std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop) {
    // The one error that is not handled here: the working directory cannot
    // be read.
    const std::string folder = output_dir ? *output_dir : paths::current_dir();
    if (!paths::is_directory(folder)) {
        diag::err("Error: Output directory '" + folder +
                  "' for download does not exist or is not a directory.");
        return std::nullopt;
    }
    const std::string expected_path = paths::join(folder, download_filename);

    try {
        const std::string stem = run_stem(folder);
        const std::string downloaded_path =
            paths::join(folder, stem + paths::split_extension(download_filename).second);
        const proc::Command command = yt_dlp_command(url, downloaded_path, cookies_from_browser);
        const std::optional<NameSet> partial_before = partial_downloads_in(folder, stem);
        try {
            proc::run_captured(command, stop);
        } catch (...) {
            // Whatever a stopped run ends with (the exit failure of the
            // killed yt-dlp, a stop before it started, output cut off in the
            // middle of a character), it is the cancellation.
            if (!stop.stop_requested())
                throw;
            remove_partial_downloads(folder, stem, partial_before);
            return std::nullopt;
        }
        if (stop.stop_requested()) {
            // yt-dlp finished before it could be stopped; its file stays.
            diag::err("Download cancelled.");
            return std::nullopt;
        }
        return await_download(downloaded_path, expected_path, stop);
    } catch (const proc::LaunchFailure&) {
        diag::err("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } catch (const proc::ExitFailure& failure) {
        diag::err(std::string("Error running yt-dlp: ") + failure.what());
        diag::err("yt-dlp Stderr: " + failure.stderr_text());
    } catch (const std::exception& e) {
        diag::err(std::string("An unexpected error occurred during download: ") + e.what());
    }
    return std::nullopt;
}
