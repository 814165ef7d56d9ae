#pragma once
// The bar and the time left of a job's files, one or several converting at
// once. Each file's share of the bar is its duration (a file whose duration
// is unknown counts as the average of those known), a file that ended
// counts as done whether it was converted or not, and the bar never moves
// back. The time left is the whole batch's, at its pace since its first
// progress. One file's bar is that file's own, which shows that work goes
// on when its duration is unknown.

#include "job/job_report.h"
#include "job/time_left.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The share of the whole that the files' `done` fractions (0..1, one per
// file) amount to, each file weighing its duration in `durations`.
double batch_fraction(const std::vector<std::optional<double>>& durations,
                      const std::vector<double>& done);

class BatchProgress {
public:
    // `report` must outlive this object.
    BatchProgress(JobReport& report, std::size_t files);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // File `index` (from 0) has `duration` seconds, when known.
    void learn_duration(std::size_t index, std::optional<double> duration);
    // File `index` begins.
    void begin_file(std::size_t index);
    // `fraction` of file `index` is done.
    void file_value(std::size_t index, double fraction);
    // File `index` has ended, converted or not: its share is done.
    void end_file(std::size_t index);
    // The work has ended: a time left told is taken back.
    void finish();

    // What file `index`'s conversion tells its progress to: its bar values
    // become file_value(); its other reports are not the batch's.
    JobReport& file_bar(std::size_t index);

private:
    class FileBar;
    // Shows the batch's fraction when it grew, and the time left; `mutex_`
    // is held.
    void show();

    JobReport& report_;
    std::mutex mutex_;
    std::vector<std::optional<double>> durations_;
    std::vector<double> done_;
    std::optional<double> shown_;
    bool progressed_ = false; // a conversion has reported progress
    TimeLeftTeller time_left_{report_};
    std::vector<std::unique_ptr<FileBar>> file_bars_;
};
