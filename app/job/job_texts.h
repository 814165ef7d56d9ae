#pragma once
// What a job tells the user, in one place: its status lines, the titles
// and texts of its messages, and the lines that explain a failure.

#include <cstddef>
#include <string>
#include <string_view>

namespace job_texts {

inline const std::string downloading = "Downloading video...";
inline const std::string converting = "Converting video...";
// While a converted file goes to a slow disk, before it takes its name.
inline const std::string finishing = "Finishing...";
inline const std::string conversion_successful = "Conversion successful!";
inline const std::string success_title = "Success";
inline const std::string success_text = "Conversion completed successfully!";
inline const std::string converted_file = "Converted file: ";
inline const std::string downloaded_source = "Downloaded source: ";
// Before the paths of the files converted, in the "Error" message of a job
// of several files.
inline const std::string converted_files = "Converted files:";

inline const std::string error_title = "Error";
// Before the failure's text: on the status line, and in the "Error"
// message.
inline const std::string error_status = "Error: ";
inline const std::string an_error_occurred = "An error occurred: ";
inline const std::string conversion_failed = "Conversion failed. Check logs for details.";
inline const std::string download_failed = "Download failed.";
inline const std::string no_source = "Please select a file or enter a URL.";

// The "Error" message's part that tells what the log says.
inline const std::string log_heading = "Last 10 lines of log:\n";
inline const std::string no_log = "Could not find log file.";
inline const std::string unreadable_log = "Could not read log file: ";

inline const std::string needs_js_runtime =
    "YouTube needs a JavaScript runtime: install Node.js (the package nodejs). Then allow yt-dlp "
    "to fetch its challenge solver once, with the line \"--remote-components ejs:github\" in "
    "~/.config/yt-dlp/config.";

// "The source ended early: 0:04 of 0:10 were converted.", from the two
// times as the clock shows them.
std::string ended_early(std::string_view reached, std::string_view duration);
// A job of several files: "Converting video 2 of 5...".
std::string converting_one_of(std::size_t number, std::size_t files);
// "5 files converted."
std::string files_converted(std::size_t files);
// "2 of 5 files could not be converted."
std::string files_not_converted(std::size_t failed, std::size_t files);
// Where the part of a source that ended early went.
std::string readable_part(std::string_view output_path);
// That yt-dlp `version` is older than yt_dlp_outdated_after.
std::string outdated_yt_dlp(std::string_view version);

} // namespace job_texts
