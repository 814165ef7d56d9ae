#pragma once
// The jobs started from one window, one at a time: a new job waits until
// every job started before it has ended. Used from one thread (the UI
// thread); the jobs themselves run on threads of their own.

#include "job/conversion_job.h"

#include <chrono>
#include <memory>
#include <vector>

class JobQueue {
public:
    JobQueue() = default;
    // Stops every job that still runs and waits for it.
    ~JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Starts a job reporting to `report`.
    std::shared_ptr<ConversionJob> start(JobParameters parameters,
                                         std::shared_ptr<JobReport> report);

    // The job started last; empty before the first.
    std::shared_ptr<ConversionJob> latest() const;

    // Asks the job started last to stop.
    void stop_latest();

    // For the end of the program: stops every job that still runs (and its
    // child processes) and waits up to `budget` for them to end. Children
    // normally end at SIGTERM; whatever is left after three quarters of the
    // budget is killed. True when every job has ended; otherwise the caller
    // must end the process without running destructors, since a job may
    // still report.
    bool shutdown(std::chrono::milliseconds budget);

private:
    void forget_ended();

    std::vector<std::shared_ptr<ConversionJob>> jobs_; // oldest first
};
