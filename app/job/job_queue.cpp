#include "job/job_queue.h"

#include "platform/child_process.h"

std::shared_ptr<ConversionJob> JobQueue::start(JobParameters parameters,
                                               std::shared_ptr<JobReport> report) {
    forget_ended();
    // Every job still here has not ended, a stopped one included: the new
    // one waits for all of them, not only for the one before it, which may
    // itself have been stopped while it waited.
    jobs_.push_back(
        std::make_shared<ConversionJob>(std::move(parameters), std::move(report), jobs_));
    return jobs_.back();
}

std::shared_ptr<ConversionJob> JobQueue::latest() const {
    return jobs_.empty() ? nullptr : jobs_.back();
}

void JobQueue::stop_latest() {
    if (!jobs_.empty())
        jobs_.back()->request_stop();
}

void JobQueue::forget_ended() {
    std::erase_if(jobs_, [](const std::shared_ptr<ConversionJob>& job) { return job->ended(); });
}

bool JobQueue::shutdown(std::chrono::milliseconds budget) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + budget;
    for (const std::shared_ptr<ConversionJob>& job : jobs_)
        job->request_stop();

    const auto kill_at = deadline - budget / 4;
    bool all_ended = true;
    for (const std::shared_ptr<ConversionJob>& job : jobs_)
        all_ended = job->wait_ended_until(kill_at) && all_ended;
    if (!all_ended) {
        proc::kill_running_children();
        all_ended = true;
        for (const std::shared_ptr<ConversionJob>& job : jobs_)
            all_ended = job->wait_ended_until(deadline) && all_ended;
    }
    if (all_ended)
        jobs_.clear();
    return all_ended;
}
