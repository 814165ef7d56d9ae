#pragma once
// What the user is told when a job fails: the failure itself and the end of
// the ffmpeg log, which usually says why.

#include <string>

// The message of the "Error" dialog for a job that failed with
// `failure_text`, with the last 10 lines of the log at `log_path` (each line
// keeps its end), or a note that the log is missing or cannot be read.
std::string failure_report(const std::string& failure_text, const std::string& log_path);
