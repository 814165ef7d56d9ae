#pragma once
// How a job ended, decided in one place from what its steps ended with.

#include "job/file_ends.h"
#include "job/job_report.h"

#include <exception>
#include <vector>

struct JobEnd {
    JobOutcome outcome;
    // Each file's end, in the job's order; an error that the steps threw
    // stands as the failure of the job's one file, with its text.
    std::vector<FileEnd> ends;
};

// `ends` are how the job's files ended, `error` what its steps threw
// instead of ending (only what nobody expected, and a stop at the job's
// edge), `stop_requested` whether the job was asked to stop. A stop decides,
// whatever the stopped steps ended with: a stopped child's exit status says
// nothing about the source, and files converted before it are kept but do
// not make the job a success. This is the one place that decides so: the
// steps below only report that they were stopped. Without a stop, an error
// or a failed file fails the job, and every file converted succeeds it.
JobEnd end_of(const std::exception_ptr& error, std::vector<FileEnd> ends, bool stop_requested);
