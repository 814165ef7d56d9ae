#include "job/job_end.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

namespace {

struct EndCase {
    const char* name;
    std::exception_ptr error;
    bool stop_requested;
    JobOutcome outcome;
    std::string failure_text;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class JobEnds : public ::testing::TestWithParam<EndCase> {};

// A stop decides whatever the stopped step ended with; without one, the
// error is the failure and its text what the user reads.
TEST_P(JobEnds, AStopWinsOverAnyFailure) {
    const EndCase& c = GetParam();
    const JobEnd end = end_of(c.error, c.stop_requested);
    EXPECT_EQ(end.outcome, c.outcome);
    EXPECT_EQ(end.failure_text, c.failure_text);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, JobEnds,
    ::testing::Values(EndCase{"Succeeded", nullptr, false, JobOutcome::succeeded, ""},
                      EndCase{"StopAfterTheLastStep", nullptr, true, JobOutcome::succeeded, ""},
                      EndCase{"Failed",
                              std::make_exception_ptr(std::runtime_error("Download failed.")),
                              false, JobOutcome::failed, "Download failed."},
                      EndCase{"FailedWhileStopping",
                              std::make_exception_ptr(std::runtime_error("Conversion failed.")),
                              true, JobOutcome::cancelled, ""},
                      EndCase{"Stopped", std::make_exception_ptr(proc::Stopped()), true,
                              JobOutcome::cancelled, ""},
                      EndCase{"NotAnException", std::make_exception_ptr(42), false,
                              JobOutcome::failed, "Unknown error"},
                      EndCase{"NotAnExceptionWhileStopping", std::make_exception_ptr(42), true,
                              JobOutcome::cancelled, ""}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
