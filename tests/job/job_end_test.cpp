/*
 * Checks how end_of folds an error, the ends of the files and a stop request into one JobEnd. Each
 * row of the table at the bottom supplies those three inputs and the expected outcome, and the
 * single test body runs once per row. The rows share no changing state, so they can run in any
 * order.
 */
#include "job/job_end.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

namespace {

using Kind = FileEnd::Kind;

// Every end gets the same source, so rows differ only in the kinds they list.
FileEnd file(Kind kind) {
    FileEnd end;
    end.kind = kind;
    end.source = "clip.mp4";
    return end;
}

struct EndCase {
    const char* name;
    // Null when the steps threw nothing.
    std::exception_ptr error;
    std::vector<FileEnd> ends;
    bool stop_requested;
    JobOutcome outcome;
    // Empty skips the text check, as in OneOfTwoFailed, where the failure comes from a listed
    // file.
    std::string failure_text; // of the one file an error stands for
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in EndCase's namespace;
// without it a failing row would not print its name.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class JobEnds : public ::testing::TestWithParam<EndCase> {};

// A stop decides whatever the stopped steps ended with; without one, a
// failed file or an error fails the job, and the error's text is what the
// user reads.
TEST_P(JobEnds, AStopWinsOverAnyFailure) {
    const EndCase& c = GetParam();
    const JobEnd end = end_of(c.error, c.ends, c.stop_requested);
    EXPECT_EQ(end.outcome, c.outcome);
    // NothingToConvert comes here too: no error and no ends go in, yet one failed end must come
    // out. The size is asserted because ends[0] is read next.
    if (!c.failure_text.empty()) {
        ASSERT_EQ(end.ends.size(), 1u);
        EXPECT_EQ(end.ends[0].kind, Kind::failed);
        EXPECT_EQ(end.ends[0].failure_text, c.failure_text);
        EXPECT_EQ(end.ends[0].explanation, "Could not find log file.");
    } else if (!c.error) {
        // Without an error the count must be kept: StoppedMidway puts in three ends and gets three
        // back, StoppedWhileWaiting none. A row with both an error and a stop reaches neither
        // branch, so only its outcome is checked.
        EXPECT_EQ(end.ends.size(), c.ends.size());
    }
}

const auto oops = std::make_exception_ptr(std::runtime_error("Cannot create a folder"));

// The names become test names, so they must be unique and hold no spaces. NotAnException throws an
// int, which has no what() to read, hence the fixed text.
INSTANTIATE_TEST_SUITE_P(
    Mapping, JobEnds,
    ::testing::Values(
        EndCase{"Converted", nullptr, {file(Kind::succeeded)}, false, JobOutcome::succeeded, ""},
        EndCase{"AllConverted",
                nullptr,
                {file(Kind::succeeded), file(Kind::succeeded)},
                false,
                JobOutcome::succeeded,
                ""},
        EndCase{"OneOfTwoFailed",
                nullptr,
                {file(Kind::succeeded), file(Kind::failed)},
                false,
                JobOutcome::failed,
                ""},
        EndCase{"StopAfterTheLastFile",
                nullptr,
                {file(Kind::succeeded)},
                true,
                JobOutcome::cancelled,
                ""},
        EndCase{
            "FailedWhileStopping", nullptr, {file(Kind::failed)}, true, JobOutcome::cancelled, ""},
        EndCase{"StoppedMidway",
                nullptr,
                {file(Kind::succeeded), file(Kind::stopped), file(Kind::not_started)},
                true,
                JobOutcome::cancelled,
                ""},
        EndCase{"StoppedWhileWaiting", nullptr, {}, true, JobOutcome::cancelled, ""},
        EndCase{"NothingToConvert",
                nullptr,
                {},
                false,
                JobOutcome::failed,
                "Please select a file or enter a URL."},
        EndCase{"AnError", oops, {}, false, JobOutcome::failed, "Cannot create a folder"},
        EndCase{"AnErrorWhileStopping", oops, {}, true, JobOutcome::cancelled, ""},
        EndCase{"AStopAtTheEdge",
                std::make_exception_ptr(proc::Stopped()),
                {},
                true,
                JobOutcome::cancelled,
                ""},
        EndCase{"NotAnException",
                std::make_exception_ptr(42),
                {},
                false,
                JobOutcome::failed,
                "Unknown error"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
