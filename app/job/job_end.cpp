#include "job/job_end.h"

#include "job/job_texts.h"

namespace {

std::string text_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

JobEnd end_of(const std::exception_ptr& error, std::vector<FileEnd> ends, bool stop_requested) {
    if (stop_requested)
        return {JobOutcome::cancelled, std::move(ends)};
    if (error)
        // No tool's words explain what nobody expected.
        return {JobOutcome::failed, {failed_file({}, text_of(error), job_texts::no_log)}};
    if (ends.empty())
        return {JobOutcome::failed, {failed_file({}, job_texts::no_source, job_texts::no_log)}};
    if (count_of(ends, FileEnd::Kind::failed) > 0)
        return {JobOutcome::failed, std::move(ends)};
    // A file stopped or never started without a stop asked for cannot be
    // told as a success.
    if (count_of(ends, FileEnd::Kind::succeeded) < ends.size())
        return {JobOutcome::cancelled, std::move(ends)};
    return {JobOutcome::succeeded, std::move(ends)};
}
