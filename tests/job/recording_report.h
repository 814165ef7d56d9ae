/*
 * Turns the calls a job makes on its report into lists that a test can compare afterwards. The
 * calls append under one mutex, and the getters return copies made under the same mutex, so a test
 * may look while the job still runs. Messages take one more step: once stored, they go to the
 * test's callback, with the mutex released. A helper at the end waits a limited time for a job to
 * end.
 */
#pragma once
// A job report that records what a job told it, for the tests that drive
// jobs without a window. Messages are dismissed at once, after `on_message`
// has run.

#include "job/conversion_job.h"
#include "job/job_report.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct RecordedMessage {
    MessageKind kind;
    std::string title;
    std::string text;
    std::vector<std::string> output_paths; // a success message's only
    std::string details;                   // the same
};

class RecordingReport final : public JobReport {
public:
    void status(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(text);
    }
    void bar_mode(BarMode mode) override {
        std::lock_guard lock(mutex_);
        // Modes and values go into one list, so that a test also sees their order relative to each
        // other.
        bar_.push_back(mode == BarMode::indeterminate ? "indeterminate" : "determinate");
    }
    void bar_value(double value) override {
        std::lock_guard lock(mutex_);
        bar_.push_back(std::to_string(value));
        // Kept as a number too, because std::to_string rounds to six decimals: a third becomes
        // "0.333333".
        values_.push_back(value);
    }
    void time_left(std::optional<std::chrono::seconds> left) override {
        std::lock_guard lock(mutex_);
        // An empty time is stored like any other, so taking a time back shows up as an entry of
        // its own.
        times_left_.push_back(left);
    }
    void message(MessageKind kind, const std::string& title, const std::string& text,
                 std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({kind, title, text, {}, {}});
        }
        // The lock is released by now: a callback that called messages() under it would lock the
        // same non-recursive mutex twice.
        if (on_message)
            on_message(messages_.back());
    }
    void success_message(const std::string& title, const std::string& text,
                         const std::vector<std::string>& output_paths, const std::string& details,
                         std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({MessageKind::info, title, text, output_paths, details});
        }
        if (on_message)
            on_message(messages_.back());
    }
    void file_state(std::size_t file, const FileState& state) override {
        std::lock_guard lock(mutex_);
        file_states_.emplace_back(file, state);
    }
    void ended(JobOutcome outcome) override {
        std::lock_guard lock(mutex_);
        ended_.push_back(outcome);
    }

    std::vector<std::string> statuses() const { return locked(statuses_); }
    // The bar's modes and values, in order ("indeterminate", "0.250000").
    std::vector<std::string> bar() const { return locked(bar_); }
    std::vector<double> values() const { return locked(values_); }
    std::vector<std::optional<std::chrono::seconds>> times_left() const {
        return locked(times_left_);
    }
    std::vector<RecordedMessage> messages() const { return locked(messages_); }
    std::vector<JobOutcome> ends() const { return locked(ended_); }
    // Each file's states in the order told.
    std::vector<std::pair<std::size_t, FileState>> file_states() const {
        return locked(file_states_);
    }

    // Runs on the job's thread while a message is "open".
    std::function<void(const RecordedMessage&)> on_message;

private:
    // The argument comes by reference and is copied only under the lock; the return value is
    // complete before the guard's destructor releases it.
    template <class T> T locked(const T& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> bar_;
    std::vector<double> values_;
    std::vector<std::optional<std::chrono::seconds>> times_left_;
    std::vector<RecordedMessage> messages_;
    std::vector<JobOutcome> ended_;
    std::vector<std::pair<std::size_t, FileState>> file_states_;
};

inline bool ended_within(const ConversionJob& job, std::chrono::seconds limit) {
    // A deadline on the steady clock is not moved by changes to the wall clock.
    return job.wait_ended_until(std::chrono::steady_clock::now() + limit);
}
