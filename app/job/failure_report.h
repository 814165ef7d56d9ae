#pragma once
// What the user is told when a job fails: the failure itself and the last
// lines of what explains it, which belong to this job only.

#include "engine/failure_log.h"

#include <optional>
#include <string>

// The message of the "Error" dialog for a job that failed with
// `failure_text`. It ends with the last 10 lines of what explains the
// failure (each line keeps its end): the failing tool's words in
// `failure_log.lines`; else, when ffmpeg ran in the job, the ffmpeg log at
// `log_path` (or a note that it is missing or cannot be read); else the
// missing-log note, since an earlier run's log says nothing about this job.
// The cause in the user's words (`failure_log.summary`, when there is one)
// and then `last_line`, when given, follow on lines of their own.
std::string failure_report(const std::string& failure_text, const FailureLog& failure_log,
                           const std::string& log_path,
                           const std::optional<std::string>& last_line = std::nullopt);

// The same message's part after the failure's text: what explains it.
// Read at once, while the log is still this failure's.
std::string failure_explanation(const FailureLog& failure_log, const std::string& log_path,
                                const std::optional<std::string>& last_line = std::nullopt);
