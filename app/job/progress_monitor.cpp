#include "job/progress_monitor.h"

#include "engine/config.h"
#include "engine/progress_file.h"

void monitor_progress(std::optional<double> duration, std::stop_token stop, JobReport& report) {
    progress::follow(config::FFMPEG_PROGRESS_FILE_PATH, duration, std::move(stop),
                     [&report](double value) { report.bar_value(value); });
}
