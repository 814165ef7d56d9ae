#pragma once
// How a job's steps end it early: a failure with a text of the job's own,
// or a stop asked for between two steps.

#include "platform/child_process.h"

#include <stdexcept>
#include <stop_token>

class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Between two steps: a stop asked for means no further step starts.
inline void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw proc::Stopped();
}
