#include "engine/downloader.h"

#include "engine/config.h"
#include "engine/part_file.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/file_stamp.h"
#include "platform/path_rules.h"
#include "platform/stoppable_pause.h"
#include "platform/text_reading.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The entries of `folder` that this run began: every name that starts with
// the run's stem (the format pieces "<stem>.f0.mp4", the merge's
// "<stem>.temp.mp4", ".part", ".ytdl" and "-Frag" pieces, and the finished
// file), since no name in the folder started with it before the run. The
// run's lock file goes by itself at the end.
std::vector<std::string> leftovers_of(const std::string& folder, std::string_view stem) {
    std::vector<std::string> names;
    const std::string lock_name = std::string(stem) + std::string(DownloadLock::suffix);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(stem) && name != lock_name)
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
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about `"." + s`
    // at -O3.
    static const std::string base = [] {
        std::string text(1, '.');
        text += paths::split_extension(download_filename).first;
        text += '.';
        return text;
    }();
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

using Ending = DownloadResult::Ending;

// A failure told by `line`, which is also what explains it.
DownloadResult failure_told(const std::string& line) {
    diag::err(line);
    DownloadResult result;
    result.failure.lines = line;
    return result;
}

// The existence tests after a successful run of yt-dlp. A stop ends the
// pause at once with proc::Stopped.
DownloadResult await_download(const std::string& downloaded_path, const std::string& expected_path,
                              const std::stop_token& stop) {
    for (int attempt = 0; attempt < existence_tests; ++attempt) {
        if (paths::entry_exists(downloaded_path)) {
            put_in_place(downloaded_path, expected_path);
            return {Ending::downloaded, expected_path, {}};
        }
        if (!timing::pause_for(pause_after_a_miss, stop))
            throw proc::Stopped();
    }
    return failure_told("Error: Downloaded file not found at expected path after " +
                        std::to_string(existence_tests) + " retries: " + expected_path);
}

// yt-dlp takes its output as a template, in which "%(...)s" names a field
// of the video: a "%" of the folder's own name must stand for itself.
std::string output_template(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        escaped.push_back(c);
        if (c == '%')
            escaped.push_back('%');
    }
    return escaped;
}

// What the download adds to yt-dlp's fixed arguments: its progress, and
// the JavaScript runtime it is to use.
std::vector<std::string> yt_dlp_options(const DownloadOptions& options) {
    std::vector<std::string> added = yt_dlp_progress_arguments();
    if (options.js_runtime)
        added.insert(added.end(), {"--js-runtimes", *options.js_runtime});
    return added;
}

// The release date in a yt-dlp version "YYYY.MM.DD" or "YYYY.MM.DD.N".
std::optional<std::chrono::sys_days> release_date(std::string_view version) {
    std::vector<std::optional<int>> parts;
    for (size_t start = 0; start <= version.size();) {
        const size_t dot = std::min(version.find('.', start), version.size());
        parts.push_back(text::exact_number<int>(version.substr(start, dot - start)));
        start = dot + 1;
    }
    if (parts.size() < 3 || parts.size() > 4 ||
        !std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p.has_value(); }))
        return std::nullopt;
    const std::chrono::year_month_day released{std::chrono::year(*parts[0]),
                                               std::chrono::month(static_cast<unsigned>(*parts[1])),
                                               std::chrono::day(static_cast<unsigned>(*parts[2]))};
    if (!released.ok() || *parts[1] < 1 || *parts[2] < 1)
        return std::nullopt;
    return std::chrono::sys_days(released);
}

// A program file as it stands, by its path: another one, or the same one
// replaced, compares unequal.
struct ProgramFile {
    std::string path;
    FileStamp stamp;
    bool operator==(const ProgramFile&) const = default;
};

std::optional<ProgramFile> program_file(const std::string& path) {
    const std::optional<FileStamp> stamp = regular_file_stamp(path);
    if (!stamp)
        return std::nullopt;
    return ProgramFile{path, *stamp};
}

// Where one download writes: the run's own name, and the fixed name.
struct DownloadPaths {
    std::string downloaded;
    std::string expected;
};

// yt-dlp's run and the wait for its file; a stop ends it with proc::Stopped.
// Whatever a run ends with while a stop is asked for (the exit failure of
// the killed yt-dlp, output cut off in the middle of a character, a run
// that finished just before it could be stopped) is the stop's doing.
DownloadResult run_yt_dlp(const proc::Command& command, const DownloadPaths& where,
                          const std::stop_token& stop, const DownloadOptions& options) {
    DownloadProgress progress;
    const proc::LineReader read_progress = [&](std::string_view line) {
        if (progress.take(line) && options.on_progress)
            options.on_progress(progress.state());
    };
    try {
        proc::run_reading_lines(command, read_progress, stop);
    } catch (...) {
        if (stop.stop_requested())
            throw proc::Stopped();
        throw;
    }
    if (stop.stop_requested())
        throw proc::Stopped();
    return await_download(where.downloaded, where.expected, stop);
}

// The download's run, with every failure that it handles told.
DownloadResult attempt_download(const proc::Command& command, const DownloadPaths& where,
                                const std::stop_token& stop, const DownloadOptions& options) {
    try {
        return run_yt_dlp(command, where, stop, options);
    } catch (const proc::Stopped&) {
        return {Ending::stopped, {}, {}};
    } catch (const proc::LaunchFailure&) {
        return failure_told(
            "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } catch (const proc::ExitFailure& failure) {
        diag::err(std::string("Error running yt-dlp: ") + failure.what());
        diag::err("yt-dlp Stderr: " + failure.stderr_text());
        DownloadResult result;
        result.failure.lines = failure.stderr_text();
        return result;
    } catch (const std::exception& e) {
        return failure_told(std::string("An unexpected error occurred during download: ") +
                            e.what());
    }
}

} // namespace

std::vector<std::string> yt_dlp_command(const std::string& url, const std::string& output_path,
                                        const std::optional<std::string>& cookies_from_browser,
                                        const std::vector<std::string>& options) {
    std::vector<std::string> command{"yt-dlp",
                                     "--format",
                                     std::string(yt_dlp_format_selector),
                                     "--output",
                                     output_template(output_path),
                                     "--no-playlist",
                                     "--quiet",
                                     "--no-warnings",
                                     "--force-overwrites"};
    command.insert(command.end(), options.begin(), options.end());
    if (cookies_from_browser && !cookies_from_browser->empty() &&
        *cookies_from_browser != config::NO_COOKIES_BROWSER)
        command.insert(command.end(), {"--cookies-from-browser", *cookies_from_browser});
    command.insert(command.end(), {"--", url});
    return command;
}

DownloadResult fetch_video(const std::string& url, const std::optional<std::string>& output_dir,
                           const std::optional<std::string>& cookies_from_browser,
                           std::stop_token stop, const DownloadOptions& options) {
    // The one error that is not handled here: the working directory cannot
    // be read.
    const std::string folder = output_dir ? *output_dir : paths::current_dir();
    if (!paths::is_directory(folder))
        return failure_told("Error: Output directory '" + folder +
                            "' for download does not exist or is not a directory.");
    // Listing the folder cannot fail in a way that matters here: a folder
    // that cannot be listed makes yt-dlp fail too. What killed runs left
    // goes first; this run's pieces are locked against the same while it
    // runs (engine/part_file.h).
    remove_leftovers(folder, config::DEFAULT_CONTAINER);
    const std::string stem = run_stem(folder);
    const DownloadLock lock(folder, stem);
    const DownloadPaths where{
        paths::join(folder, stem + paths::split_extension(download_filename).second),
        paths::join(folder, download_filename)};
    DownloadResult result = attempt_download(
        yt_dlp_command(url, where.downloaded, cookies_from_browser, yt_dlp_options(options)), where,
        stop, options);
    if (result.ending == Ending::stopped)
        remove_cancelled_download(folder, stem);
    else if (result.ending == Ending::failed)
        remove_failed_download(folder, stem);
    return result;
}

std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser) {
    DownloadResult result = fetch_video(url, output_dir, cookies_from_browser);
    if (result.ending != Ending::downloaded)
        return std::nullopt;
    return std::move(result.path);
}

std::optional<std::string> yt_dlp_version(std::stop_token stop) {
    try {
        const std::string out = proc::run_captured({"yt-dlp", "--version"}, stop).out;
        const std::string first_line(text::trim(out.substr(0, out.find('\n'))));
        if (first_line.empty())
            return std::nullopt;
        return first_line;
    } catch (const std::exception&) {
        return std::nullopt; // not there, not runnable, failed or stopped
    }
}

bool yt_dlp_is_outdated(std::string_view version, std::chrono::sys_days today) {
    const std::optional<std::chrono::sys_days> released = release_date(version);
    return released && today - *released > yt_dlp_outdated_after;
}

bool yt_dlp_takes_js_runtimes(std::string_view version) {
    const std::optional<std::chrono::sys_days> released = release_date(version);
    return released && released >= release_date(yt_dlp_js_runtimes_since);
}

std::optional<std::string> js_runtime_for_yt_dlp(std::stop_token stop) {
    if (!paths::find_in_search_path("node"))
        return std::nullopt;
    const std::optional<std::string> yt_dlp = paths::find_in_search_path("yt-dlp");
    const std::optional<ProgramFile> program = yt_dlp ? program_file(*yt_dlp) : std::nullopt;
    if (!program)
        return std::nullopt;
    // yt-dlp takes a good part of a second to say its version: it is asked
    // once for each program file.
    static std::mutex mutex;
    static std::optional<std::pair<ProgramFile, bool>> known;
    {
        std::lock_guard lock(mutex);
        if (known && known->first == *program)
            return known->second ? std::optional<std::string>("node") : std::nullopt;
    }
    const std::optional<std::string> version = yt_dlp_version(stop);
    if (stop.stop_requested())
        return std::nullopt;
    const bool takes = version && yt_dlp_takes_js_runtimes(*version);
    {
        std::lock_guard lock(mutex);
        known.emplace(*program, takes);
    }
    return takes ? std::optional<std::string>("node") : std::nullopt;
}

bool yt_dlp_lacked_js_runtime(std::string_view yt_dlp_says) {
    // What yt-dlp 2025.11.12 and later print when YouTube's challenges
    // could not be solved: no runtime found, or the solver script skipped
    // because it may not be fetched.
    for (const std::string_view sign :
         {"JavaScript runtime", "--js-runtimes", "challenge solving failed", "challenge solver",
          "--remote-components", "Remote components"})
        if (yt_dlp_says.find(sign) != std::string_view::npos)
            return true;
    return false;
}
