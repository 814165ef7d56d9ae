#pragma once
// How a job ended, decided in one place from what its steps ended with.

#include "job/job_report.h"

#include <exception>
#include <string>

struct JobEnd {
    JobOutcome outcome;
    std::string failure_text; // for a failed job: what the user is told went wrong
};

// `error` is what the job's steps threw (none when they ran to their end),
// `stop_requested` whether the job was asked to stop. A stop decides,
// whatever the stopped step ended with: a stopped child's exit status says
// nothing about the source. This is the one place that decides so: the
// engine only reports that it was stopped (an ending of its result), which
// the job's steps throw as proc::Stopped.
JobEnd end_of(const std::exception_ptr& error, bool stop_requested);
