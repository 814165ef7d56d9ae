#pragma once
// The progress monitor of a conversion: it turns ffmpeg's progress file into
// bar values for the job's report while ffmpeg runs. The time left is told
// by whoever shows the bar (see job/batch_progress.h).

#include "job/job_report.h"

#include <optional>
#include <stop_token>
#include <string>

// Follows the progress file at `progress_path` until `stop` and
// reports each time reached as a bar value against `duration` (only a
// positive one moves the bar). An error other than a missing or unusable
// file ends only the monitor, with its description on standard error.
void monitor_progress(const std::string& progress_path, std::optional<double> duration,
                      std::stop_token stop, JobReport& report);
