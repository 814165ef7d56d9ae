// The time left of a conversion from its pace so far, and how a job tells
// it.

#include "job/time_left.h"
#include "recording_report.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct PaceCase {
    std::string name;
    double first_fraction;
    double fraction;
    std::chrono::duration<double> elapsed;
    std::optional<std::chrono::seconds> left;
    friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, GivesTheRestAtThePaceSoFar) {
    const PaceCase& c = GetParam();
    EXPECT_EQ(time_left(c.first_fraction, c.fraction, c.elapsed), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Paces, Pace,
    ::testing::Values(
        // A quarter in 4 s: three quarters more take 12 s.
        PaceCase{"quarter_done", 0.0, 0.25, 4s, 12s},
        // The pace counts only what was done since the first report.
        PaceCase{"counted_from_the_first_report", 0.25, 0.5, 4s, 8s},
        PaceCase{"rounded_up", 0.0, 0.3, 2.5s, 6s}, // 5.83 s
        PaceCase{"before_the_warm_up", 0.0, 0.5, 1.999s, std::nullopt},
        PaceCase{"right_at_the_warm_up", 0.0, 0.5, 2s, 2s},
        PaceCase{"nothing_done", 0.0, 0.0, 10s, std::nullopt},
        PaceCase{"nothing_done_since_the_first_report", 0.3, 0.3, 10s, std::nullopt},
        PaceCase{"a_value_below_the_first", 0.3, 0.2, 10s, std::nullopt},
        PaceCase{"near_the_end", 0.0, 0.999, 100s, 1s}, PaceCase{"all_done", 0.0, 1.0, 3s, 0s},
        PaceCase{"all_done_before_the_warm_up", 0.0, 1.0, 1s, std::nullopt},
        PaceCase{"over_an_hour", 0.0, 0.125, 900s, 6300s},
        PaceCase{"too_slow_to_tell", 0.0, 1e-9, 3s, std::nullopt},
        PaceCase{"just_under_the_longest", 0.0, 0.5, 100h, 100h},
        PaceCase{"not_a_number", 0.0, std::nan(""), 3s, std::nullopt}),
    [](const auto& p) { return p.param.name; });

// The teller counts the pace from the first value and tells each change
// once; a time left told is taken back once.
TEST(TimeLeftTeller, TellsChangesOnlyAndTakesTheTimeBack) {
    RecordingReport report;
    TimeLeftTeller teller(report);
    const auto start = std::chrono::steady_clock::now();
    teller.progress(0.25, start);
    teller.progress(0.25, start + 4s); // no progress since the first value
    teller.progress(0.5, start + 4s);  // a quarter in 4 s: the half left in 8 s
    teller.progress(0.5, start + 4s);
    teller.take_back();
    teller.take_back();
    EXPECT_EQ(report.times_left(),
              (std::vector<std::optional<std::chrono::seconds>>{8s, std::nullopt}));
}

} // namespace
