#include "engine/downloader.h"

#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "platform/stoppable_pause.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The entries of `folder` that this run began: every name that starts with
// the run's stem (the format pieces "<stem>.f0.mp4", the merge's
// "<stem>.temp.mp4", ".part", ".ytdl" and "-Frag" pieces, and the finished
// file), since no name in the folder started with it before the run.
std::vector<std::string> leftovers_of(const std::string& folder, std::string_view stem) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(stem))
            names.push_back(paths::join(folder, name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes `path`; the reason when that fails, nothing when it is gone.
std::optional<std::string> remove_entry(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return ec.message();
    return std::nullopt;
}

// After a stop: leaves the folder as it was before the run, saying what it
// removed.
void remove_cancelled_download(const std::string& folder, std::string_view stem) {
    bool removed_any = false;
    for (const std::string& path : leftovers_of(folder, stem)) {
        if (const std::optional<std::string> reason = remove_entry(path))
            diag::err("Download cancelled; could not remove incomplete file '" + path +
                      "': " + *reason);
        else
            diag::err("Download cancelled; removed incomplete file '" + path + "'.");
        removed_any = true;
    }
    if (!removed_any)
        diag::err("Download cancelled.");
}

// After a failure: the run's pieces go quietly, after the lines that explain
// the failure; only a piece that cannot be removed is mentioned.
void remove_failed_download(const std::string& folder, std::string_view stem) {
    for (const std::string& path : leftovers_of(folder, stem))
        if (const std::optional<std::string> reason = remove_entry(path))
            diag::err("Warning: could not remove incomplete file '" + path + "': " + *reason);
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
// pause at once with proc::Stopped.
std::optional<std::string> await_download(const std::string& downloaded_path,
                                          const std::string& expected_path,
                                          const std::stop_token& stop) {
    for (int attempt = 0; attempt < max_retries; ++attempt) {
        if (paths::entry_exists(downloaded_path)) {
            put_in_place(downloaded_path, expected_path);
            return expected_path;
        }
        if (!timing::pause_for(retry_delay, stop))
            throw proc::Stopped();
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
    // Listing the folder cannot fail in a way that matters here: a folder
    // that cannot be listed makes yt-dlp fail too.
    const std::string stem = run_stem(folder);
    const std::string downloaded_path =
        paths::join(folder, stem + paths::split_extension(download_filename).second);

    try {
        const proc::Command command = yt_dlp_command(url, downloaded_path, cookies_from_browser);
        try {
            proc::run_captured(command, stop);
        } catch (...) {
            // Whatever a stopped run ends with (the exit failure of the
            // killed yt-dlp, a stop before it started, output cut off in the
            // middle of a character), it is the cancellation.
            if (stop.stop_requested())
                throw proc::Stopped();
            throw;
        }
        // yt-dlp may have finished just before it could be stopped: the
        // stop still wins, and its file goes with the rest.
        if (stop.stop_requested())
            throw proc::Stopped();
        if (std::optional<std::string> found = await_download(downloaded_path, expected_path, stop))
            return found;
    } catch (const proc::Stopped&) {
        remove_cancelled_download(folder, stem);
        throw;
    } catch (const proc::LaunchFailure&) {
        diag::err("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } catch (const proc::ExitFailure& failure) {
        diag::err(std::string("Error running yt-dlp: ") + failure.what());
        diag::err("yt-dlp Stderr: " + failure.stderr_text());
    } catch (const std::exception& e) {
        diag::err(std::string("An unexpected error occurred during download: ") + e.what());
    }
    remove_failed_download(folder, stem);
    return std::nullopt;
}
