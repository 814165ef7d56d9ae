#include "job/job_end.h"

JobEnd end_of(const std::exception_ptr& error, bool stop_requested) {
    if (!error)
        return {JobOutcome::succeeded, {}};
    if (stop_requested)
        return {JobOutcome::cancelled, {}};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {JobOutcome::failed, e.what()};
    } catch (...) {
        return {JobOutcome::failed, "Unknown error"};
    }
}
