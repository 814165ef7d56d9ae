#pragma once
// The state one conversion job shares between the window, its worker thread
// and whoever waits for it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

class ConversionJob {
public:
    // Cancel, or the window closing, asks the job to stop here; the running
    // child process is stopped and no further step starts.
    std::stop_source stop;

    // The job started before this one, until this job's worker has waited
    // for it: two jobs never share the log and the progress file.
    std::shared_ptr<ConversionJob> previous;

    // Called by the worker as its very last act.
    void mark_ended();
    bool ended() const;

    // Waits until the worker has ended or `interrupt` is requested; true
    // when it has ended.
    bool wait_ended(std::stop_token interrupt) const;
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any ended_changed_;
    bool ended_ = false;
};

// A one-shot signal from the UI thread to a worker waiting for a dialog.
class Completion {
public:
    void set();
    // Waits until set() or `interrupt` is requested.
    void wait(std::stop_token interrupt);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool done_ = false;
};
