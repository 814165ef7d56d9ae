#pragma once
// Fetching the video behind a web address with yt-dlp.

#include "engine/download_progress.h"
#include "engine/failure_log.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The fixed name of the downloaded file in the output folder. Every download
// into a folder ends up under it, so each successful one replaces the file of
// the one before; until it has succeeded, a download writes under a name of
// its own (a hidden name that begins with "." and this name's stem).
inline constexpr std::string_view download_filename = "yt_dlp_downloaded_video.mp4";

// How often the downloaded file is looked for after yt-dlp has exited, and
// the pause after each look that finds nothing.
inline constexpr int existence_tests = 5;
inline constexpr std::chrono::seconds pause_after_a_miss{1};

// yt-dlp's format selector: the best video and audio that are not WebM.
inline constexpr std::string_view yt_dlp_format_selector =
    "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]";

// yt-dlp's argument vector for downloading `url` to `output_path`, with the
// cookies of `cookies_from_browser` unless it is absent, empty or exactly
// "none". `options` come after the fixed ones, before the cookies. The
// address comes last, after "--", so that no text can be taken for an
// option.
std::vector<std::string> yt_dlp_command(const std::string& url, const std::string& output_path,
                                        const std::optional<std::string>& cookies_from_browser,
                                        const std::vector<std::string>& options = {});

// What a download does beyond fetching the file.
struct DownloadOptions {
    // Told each change of how far the download is, on the calling thread
    // while yt-dlp runs.
    std::function<void(const DownloadState&)> on_progress;
    // The JavaScript runtime that yt-dlp is told to use (see
    // js_runtime_for_yt_dlp), if any.
    std::optional<std::string> js_runtime;
};

// How a download ended, and what it leaves to know.
struct DownloadResult {
    enum class Ending { downloaded, failed, stopped };
    Ending ending = Ending::failed;
    // After `downloaded`: where the file is.
    std::string path;
    // After `failed`: yt-dlp's standard error for a failed run, or else the
    // line that was printed.
    FailureLog failure;
};

// Downloads `url` with yt-dlp into `output_dir` (the working directory when
// absent) as download_filename: `downloaded` with that path, relative when
// the folder is relative, absolute when no folder was given. `failed` comes
// after a failure, which it reports on standard error; only a failure to
// read the working directory throws.
//
// yt-dlp is run once, writing under this run's own name in the folder; after
// it has exited with status 0 that file is looked for up to existence_tests
// times, with a pause of pause_after_a_miss after each miss, and once found it is
// renamed to download_filename, replacing an earlier download. After a
// failure, every file that this run began is removed again; an earlier
// download stays.
//
// `stopped` tells that `stop` was requested while yt-dlp ran or the file
// was looked for: yt-dlp and whatever it started are stopped, the pauses end
// at once, and every file that this run began is removed (each named on
// standard error). The folder is then as it was before the call.
//
// yt-dlp prints its progress on its standard output (see
// download_progress.h), which is read line by line while it runs and told
// to `options.on_progress`; nothing else of its standard output is used.
DownloadResult fetch_video(const std::string& url, const std::optional<std::string>& output_dir,
                           const std::optional<std::string>& cookies_from_browser,
                           std::stop_token stop = {}, const DownloadOptions& options = {});

// fetch_video without a stop or options: the path after `downloaded`,
// nothing otherwise.
std::optional<std::string>
download_video(const std::string& url, std::optional<std::string> output_dir = std::nullopt,
               std::optional<std::string> cookies_from_browser = std::nullopt);

// The version that "yt-dlp --version" gives (its first line, trimmed), or
// nothing when yt-dlp cannot be run or says nothing; prints nothing.
std::optional<std::string> yt_dlp_version(std::stop_token stop = {});

// How old a yt-dlp release may be before the sites it downloads from have
// likely changed under it.
inline constexpr std::chrono::days yt_dlp_outdated_after{180};

// Whether yt-dlp `version`, its release date "YYYY.MM.DD" (maybe followed by
// ".N" for a further release that day), is more than yt_dlp_outdated_after
// older than `today`. A version that does not read as a date is not judged:
// false.
bool yt_dlp_is_outdated(std::string_view version, std::chrono::sys_days today);

// The first yt-dlp release that takes "--js-runtimes": from then on,
// YouTube needs a JavaScript runtime, and yt-dlp uses only Deno unless told
// otherwise.
inline constexpr std::string_view yt_dlp_js_runtimes_since = "2025.11.12";

// Whether yt-dlp `version` ("YYYY.MM.DD", maybe ".N") is that release or a
// later one. A version that does not read as a date is not judged: false.
bool yt_dlp_takes_js_runtimes(std::string_view version);

// "node" when Node.js ("node") is on the search path and the yt-dlp there
// takes "--js-runtimes"; nothing otherwise. yt-dlp is asked for its version
// only when node is there, and once for as long as the same yt-dlp program
// file stays in place. Prints nothing.
std::optional<std::string> js_runtime_for_yt_dlp(std::stop_token stop = {});

// Whether yt-dlp's standard error `yt_dlp_says` tells that it had no
// JavaScript runtime or no challenge solver script to run in it.
bool yt_dlp_lacked_js_runtime(std::string_view yt_dlp_says);
