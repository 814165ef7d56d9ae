#include "job/batch_progress.h"

#include <algorithm>

namespace {

bool known_length(const std::optional<double>& duration) {
    return duration && *duration > 0;
}

// A file's share: its duration, or the average of those known.
double weight(const std::vector<std::optional<double>>& durations, std::size_t index) {
    if (known_length(durations[index]))
        return *durations[index];
    double known = 0;
    std::size_t count = 0;
    for (const std::optional<double>& duration : durations)
        if (known_length(duration)) {
            known += *duration;
            ++count;
        }
    return count == 0 ? 1.0 : known / static_cast<double>(count);
}

} // namespace

double batch_fraction(const std::vector<std::optional<double>>& durations,
                      const std::vector<double>& done) {
    double reached = 0;
    double total = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const double share = weight(durations, i);
        total += share;
        reached += share * std::clamp(i < done.size() ? done[i] : 0.0, 0.0, 1.0);
    }
    return total > 0 ? reached / total : 0;
}

class BatchProgress::FileBar final : public JobReport {
public:
    FileBar(BatchProgress& batch, std::size_t index) : batch_(batch), index_(index) {}
    void bar_value(double value) override { batch_.file_value(index_, value); }
    void status(const std::string&) override {}
    void bar_mode(BarMode) override {}
    void time_left(std::optional<std::chrono::seconds>) override {}
    void message(MessageKind, const std::string&, const std::string&, std::stop_token) override {}
    void success_message(const std::string&, const std::string&, const std::vector<std::string>&,
                         const std::string&, std::stop_token) override {}
    void ended(JobOutcome) override {}

private:
    BatchProgress& batch_;
    const std::size_t index_;
};

BatchProgress::BatchProgress(JobReport& report, std::size_t files)
    : report_(report), durations_(files), done_(files, 0.0) {
    for (std::size_t i = 0; i < files; ++i)
        file_bars_.push_back(std::make_unique<FileBar>(*this, i));
}

BatchProgress::~BatchProgress() = default;

void BatchProgress::learn_duration(std::size_t index, std::optional<double> duration) {
    const std::lock_guard lock(mutex_);
    if (known_length(duration))
        durations_.at(index) = duration;
}

void BatchProgress::begin_file(std::size_t index) {
    const std::lock_guard lock(mutex_);
    if (durations_.size() == 1 && !durations_[index]) {
        // One file of unknown length: the bar shows that work goes on.
        report_.bar_mode(BarMode::indeterminate);
        return;
    }
    if (!shown_)
        report_.bar_mode(BarMode::determinate);
    show();
}

void BatchProgress::file_value(std::size_t index, double fraction) {
    const std::lock_guard lock(mutex_);
    done_.at(index) = std::max(done_[index], fraction);
    progressed_ = true;
    show();
}

void BatchProgress::end_file(std::size_t index) {
    const std::lock_guard lock(mutex_);
    done_.at(index) = 1.0;
}

void BatchProgress::finish() {
    const std::lock_guard lock(mutex_);
    time_left_.take_back();
}

JobReport& BatchProgress::file_bar(std::size_t index) {
    return *file_bars_.at(index);
}

void BatchProgress::show() {
    const double fraction = std::max(shown_.value_or(0.0), batch_fraction(durations_, done_));
    if (fraction != shown_) {
        shown_ = fraction;
        report_.bar_value(fraction);
    }
    // The pace counts from the first progress, so that the first ffmpeg's
    // start and the probes before it do not count.
    if (progressed_)
        time_left_.progress(fraction);
}
