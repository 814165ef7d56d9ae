#pragma once
// The progress monitor of a conversion: it turns ffmpeg's progress file into
// bar values for the job's report while ffmpeg runs, and into the time
// left once the pace of the conversion is known.

#include "job/job_report.h"

#include <optional>
#include <stop_token>

// Follows the progress file in the working directory until `stop` and
// reports each time reached as a bar value against `duration` (only a
// positive one moves the bar). From `time_left_warm_up` after the first
// value on, each change of the time left (in whole seconds) is reported
// too, and a time left told is taken back (nothing) when the monitor ends.
// An error other than a missing or unusable file ends only the monitor,
// with its description on standard error.
void monitor_progress(std::optional<double> duration, std::stop_token stop, JobReport& report);
