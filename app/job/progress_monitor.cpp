/*
 * Passes each value that progress::follow gives to the report, which is held by reference during
 * the call.
 */
#include "job/progress_monitor.h"

#include "engine/progress_file.h"

void monitor_progress(const std::string& progress_path, std::optional<double> duration,
                      std::stop_token stop, JobReport& report) {
    progress::follow(progress_path, duration, std::move(stop),
                     [&](double value) { report.bar_value(value); });
}
