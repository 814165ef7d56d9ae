#include "job/conversion_job.h"

void ConversionJob::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

bool ConversionJob::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool ConversionJob::wait_ended(std::stop_token interrupt) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait(lock, interrupt, [this] { return ended_; });
}

bool ConversionJob::wait_ended_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_until(lock, deadline, [this] { return ended_; });
}

void Completion::set() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

void Completion::wait(std::stop_token interrupt) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, interrupt, [this] { return done_; });
}
