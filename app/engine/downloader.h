#pragma once
// Fetching the video behind a web address with yt-dlp.

#include "engine/failure_log.h"

#include <chrono>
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
// "none". The address comes last, after "--", so that no text can be taken
// for an option.
std::vector<std::string> yt_dlp_command(const std::string& url, const std::string& output_path,
                                        const std::optional<std::string>& cookies_from_browser);

// Downloads `url` with yt-dlp into `output_dir` (the working directory when
// absent) as download_filename and returns that path: relative when the
// folder is relative, absolute when no folder was given. Returns no result
// after a failure, which it reports on standard error; only a failure to read
// the working directory throws.
//
// yt-dlp is run once, writing under this run's own name in the folder; after
// it has exited with status 0 that file is looked for up to existence_tests
// times, with a pause of pause_after_a_miss after each miss, and once found it is
// renamed to download_filename, replacing an earlier download. After a
// failure, every file that this run began is removed again; an earlier
// download stays.
//
// When `stop` is requested, yt-dlp and whatever it started are stopped, the
// pauses end at once, every file that this run began is removed (each named
// on standard error) and proc::Stopped is thrown. The folder is then as it
// was before the call.
//
// After a failure, `failure_log` (when given) gets yt-dlp's standard error
// for a failed run, or else the line that was printed.
std::optional<std::string>
download_video(const std::string& url, std::optional<std::string> output_dir = std::nullopt,
               std::optional<std::string> cookies_from_browser = std::nullopt,
               std::stop_token stop = {}, FailureLog* failure_log = nullptr);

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
