#include "job/progress_monitor.h"

#include "engine/config.h"
#include "engine/progress_file.h"
#include "job/time_left.h"

#include <chrono>

void monitor_progress(std::optional<double> duration, std::stop_token stop, JobReport& report) {
    using Clock = std::chrono::steady_clock;
    // The pace is counted from the first report, so that ffmpeg's start
    // and what it had done before that report do not count.
    struct Start {
        Clock::time_point at;
        double fraction;
    };
    std::optional<Start> first;
    std::optional<std::chrono::seconds> told;
    progress::follow(config::FFMPEG_PROGRESS_FILE_PATH, duration, std::move(stop),
                     [&](double value) {
                         report.bar_value(value);
                         const Clock::time_point now = Clock::now();
                         if (!first)
                             first = Start{now, value};
                         const std::optional<std::chrono::seconds> left =
                             time_left(first->fraction, value, now - first->at);
                         if (left != told) {
                             told = left;
                             report.time_left(left);
                         }
                     });
    // What the monitor told ends with it: the job's last reports follow.
    if (told)
        report.time_left(std::nullopt);
}
