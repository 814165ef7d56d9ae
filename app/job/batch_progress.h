#pragma once
// The bar and the time left of a job that converts several files one after
// the other. Each file's share of the bar is its duration (a file whose
// duration is unknown counts as the average of those known), and its time
// left is the whole batch's. The conversion of each file reports to this
// as it would to the job's own report; this passes on what concerns the
// whole batch.

#include "job/job_report.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

class BatchProgress final : public JobReport {
public:
    // `report` must outlive this object.
    BatchProgress(JobReport& report, std::size_t files);

    // File `index` (from 0) has `duration` seconds, when known.
    void learn_duration(std::size_t index, std::optional<double> duration);
    // File `index` begins: the files before it are done, failed or not.
    void begin_file(std::size_t index);
    // The batch has ended: the time left is taken back.
    void finish();

    // The share of the whole that `fraction` of file `index` amounts to.
    double batch_fraction(std::size_t index, double fraction) const;

    void status(const std::string& text) override;
    // The bar stays a fraction of the whole batch: a file's own mode is
    // not shown.
    void bar_mode(BarMode mode) override;
    // `value` of the current file, shown as the batch's; the bar never
    // moves back.
    void bar_value(double value) override;
    // The file's own time left is not the batch's: this tells its own.
    void time_left(std::optional<std::chrono::seconds> left) override;
    void message(MessageKind kind, const std::string& title, const std::string& text,
                 std::stop_token interrupt) override;
    void success_message(const std::string& title, const std::string& text,
                         const std::vector<std::string>& output_paths, const std::string& details,
                         std::stop_token interrupt) override;
    void ended(JobOutcome outcome) override;

private:
    using Clock = std::chrono::steady_clock;
    double weight(std::size_t index) const;

    JobReport& report_;
    mutable std::mutex mutex_;
    std::vector<std::optional<double>> durations_;
    std::size_t current_ = 0;
    double shown_ = 0;
    // The pace is counted from the batch's first value.
    std::optional<std::pair<Clock::time_point, double>> first_;
    std::optional<std::chrono::seconds> told_;
};
