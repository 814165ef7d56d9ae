#include "job/batch_progress.h"

#include "job/time_left.h"

#include <algorithm>

BatchProgress::BatchProgress(JobReport& report, std::size_t files)
    : report_(report), durations_(files) {}

void BatchProgress::learn_duration(std::size_t index, std::optional<double> duration) {
    std::lock_guard lock(mutex_);
    if (duration && *duration > 0)
        durations_.at(index) = duration;
}

void BatchProgress::begin_file(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        current_ = index;
    }
    bar_value(0);
}

void BatchProgress::finish() {
    std::lock_guard lock(mutex_);
    if (told_)
        report_.time_left(std::nullopt);
    told_.reset();
}

double BatchProgress::weight(std::size_t index) const {
    if (durations_[index])
        return *durations_[index];
    double known = 0;
    std::size_t count = 0;
    for (const std::optional<double>& duration : durations_)
        if (duration) {
            known += *duration;
            ++count;
        }
    return count == 0 ? 1.0 : known / static_cast<double>(count);
}

double BatchProgress::batch_fraction(std::size_t index, double fraction) const {
    double done = 0;
    double total = 0;
    for (std::size_t i = 0; i < durations_.size(); ++i) {
        const double share = weight(i);
        total += share;
        if (i < index)
            done += share;
        else if (i == index)
            done += share * std::clamp(fraction, 0.0, 1.0);
    }
    return total > 0 ? done / total : 0;
}

void BatchProgress::bar_value(double value) {
    std::lock_guard lock(mutex_);
    const double fraction = std::max(shown_, batch_fraction(current_, value));
    if (fraction != shown_ || !first_) {
        shown_ = fraction;
        report_.bar_value(fraction);
    }
    const Clock::time_point now = Clock::now();
    if (!first_)
        first_.emplace(now, fraction);
    const std::optional<std::chrono::seconds> left =
        ::time_left(first_->second, fraction, now - first_->first);
    if (left != told_) {
        told_ = left;
        report_.time_left(left);
    }
}

void BatchProgress::bar_mode(BarMode /*mode*/) {}

void BatchProgress::time_left(std::optional<std::chrono::seconds> /*left*/) {}

void BatchProgress::status(const std::string& text) {
    report_.status(text);
}

void BatchProgress::message(MessageKind kind, const std::string& title, const std::string& text,
                            std::stop_token interrupt) {
    report_.message(kind, title, text, std::move(interrupt));
}

void BatchProgress::success_message(const std::string& title, const std::string& text,
                                    const std::vector<std::string>& output_paths,
                                    const std::string& details, std::stop_token interrupt) {
    report_.success_message(title, text, output_paths, details, std::move(interrupt));
}

void BatchProgress::ended(JobOutcome outcome) {
    report_.ended(outcome);
}
