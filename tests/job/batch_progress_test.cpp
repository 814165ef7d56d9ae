// The bar of a job that converts several files: each file's share is its
// duration, an unknown one counts as the average of those known, and the
// bar never moves back when a later file's duration changes the whole.

#include "job/batch_progress.h"
#include "recording_report.h"

#include <gtest/gtest.h>

namespace {

struct ShareCase {
    const char* name;
    std::vector<std::optional<double>> durations;
    std::size_t file;
    double fraction;
    double expected;
};

void PrintTo(const ShareCase& c, std::ostream* out) {
    *out << c.name;
}

class Shares : public ::testing::TestWithParam<ShareCase> {};

TEST_P(Shares, FollowTheDurations) {
    const ShareCase& c = GetParam();
    RecordingReport report;
    BatchProgress batch(report, c.durations.size());
    for (std::size_t i = 0; i < c.durations.size(); ++i)
        batch.learn_duration(i, c.durations[i]);
    EXPECT_NEAR(batch.batch_fraction(c.file, c.fraction), c.expected, 1e-9);
}

constexpr std::optional<double> unknown;

INSTANTIATE_TEST_SUITE_P(
    Batches, Shares,
    ::testing::Values(
        ShareCase{"EqualFilesHalfOfTheSecond", {10.0, 10.0, 10.0, 10.0}, 1, 0.5, 1.5 / 4},
        ShareCase{"ALongFileWeighsMore", {10.0, 30.0}, 1, 0.5, (10 + 15) / 40.0},
        ShareCase{"TheShortFileFirst", {10.0, 30.0}, 0, 1.0, 10 / 40.0},
        ShareCase{"UnknownCountsAsTheAverage", {10.0, unknown, 30.0}, 2, 0.0, (10 + 20) / 60.0},
        ShareCase{"NothingKnownCountsEqually", {unknown, unknown}, 1, 0.5, 0.75},
        ShareCase{"AZeroDurationIsUnknown", {0.0, 20.0}, 1, 0.0, 0.5},
        ShareCase{"TheLastFileDone", {5.0, 7.0}, 1, 1.0, 1.0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BatchBar, NeverMovesBackAndTellsTheWholeBatchOnly) {
    RecordingReport report;
    BatchProgress batch(report, 3);
    batch.learn_duration(0, 10.0);
    batch.begin_file(0);
    batch.bar_mode(BarMode::indeterminate);
    batch.bar_value(1.0);
    // The second file turns out long: the whole grows, but what is shown
    // stays where it was until the work passes it.
    batch.learn_duration(1, 100.0);
    batch.begin_file(1);
    batch.bar_value(0.5);
    batch.time_left(std::chrono::seconds(3));

    const std::vector<double> values = report.values();
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i], values[i - 1]);
    EXPECT_NEAR(values.back(), (10 + 50) / 165.0, 1e-9);
    // The second file's start would have put the bar back to 10/165.
    EXPECT_EQ(report.bar(), (std::vector<std::string>{"0.000000", "0.333333", "0.363636"}));
    for (const std::string& shown : report.bar())
        EXPECT_NE(shown, "indeterminate") << "a file's own mode is not the batch's";
    EXPECT_TRUE(report.times_left().empty()) << "a file's own time left is not the batch's";
}

} // namespace
