#pragma once
// What the user is told explains a failure: the last lines of the failing
// tool's words or of the log, which belong to this failure only.

#include "engine/failure_log.h"

#include <optional>
#include <string>

// What explains a failure, for the "Error" message after the failure's text
// (see job/end_message.h): the last 10 lines of what explains it (each line
// keeps its end): the failing tool's words in `failure_log.lines`; else,
// when ffmpeg ran, the ffmpeg log at `log_path` (or a note that it is
// missing or cannot be read); else the missing-log note, since an earlier
// run's log says nothing about this failure. The cause in the user's words
// (`failure_log.summary`, when there is one) and then `last_line`, when
// given, follow on lines of their own. Read at once, while the log is still
// this failure's.
std::string failure_explanation(const FailureLog& failure_log, const std::string& log_path,
                                const std::optional<std::string>& last_line = std::nullopt);
