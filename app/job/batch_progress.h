#pragma once
// The bar and the time left of a job's files, one or several converting at
// once, and each file's own fraction. Each file's share of the bar is its
// duration (a file whose duration is unknown counts as the average of those
// known), a file that ended counts as done whether it was converted or not,
// and the bar never moves back, also when files are added. The time left is
// the whole batch's, at its pace since its first progress. One file's bar
// is that file's own, which shows that work goes on when its duration is
// unknown.

#include "job/batch_queue.h"
#include "job/job_report.h"
#include "job/time_left.h"

#include <map>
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
    BatchProgress(JobReport& report, const std::vector<FileId>& files);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // The batch's files changed: added ones count from now on, removed
    // ones no longer.
    void set_files(const std::vector<FileId>& files);
    // File `file` has `duration` seconds, when known.
    void learn_duration(FileId file, std::optional<double> duration);
    // File `file` begins.
    void begin_file(FileId file);
    // `fraction` of file `file` is done; its own state is told at each
    // hundredth.
    void file_value(FileId file, double fraction);
    // File `file` has ended, converted or not: its share is done.
    void end_file(FileId file);
    // The work has ended: a time left told is taken back.
    void finish();

    // What file `file`'s conversion tells its progress to: its bar values
    // become file_value(); its other reports are not the batch's.
    JobReport& file_bar(FileId file);

private:
    class FileBar;
    struct File {
        FileId id;
        std::optional<double> duration = {};
        double done = 0;
        long told_hundredths = -1;
    };
    File* find(FileId file);
    // Shows the batch's fraction when it grew, and the time left; `mutex_`
    // is held.
    void show();

    JobReport& report_;
    std::mutex mutex_;
    std::vector<File> files_;
    bool alone_;
    std::optional<double> shown_;
    bool progressed_ = false; // a conversion has reported progress
    TimeLeftTeller time_left_{report_};
    std::map<FileId, std::unique_ptr<FileBar>> file_bars_;
};
