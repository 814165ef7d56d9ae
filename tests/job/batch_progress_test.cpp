// The bar of a job that converts several files: each file's share is its
// duration, an unknown one counts as the average of those known, and the
// bar never moves back when a later file's duration changes the whole.

#include "job/batch_progress.h"
#include "recording_report.h"
#include "support/test_support.h"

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

// `file` at `fraction`, the files before it done.
TEST_P(Shares, FollowTheDurations) {
    const ShareCase& c = GetParam();
    std::vector<double> done(c.durations.size(), 0.0);
    for (std::size_t i = 0; i < c.file; ++i)
        done[i] = 1.0;
    done[c.file] = c.fraction;
    EXPECT_NEAR(batch_fraction(c.durations, done), c.expected, 1e-9);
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
    BatchProgress batch(report, {0, 1, 2});
    batch.learn_duration(0, 10.0);
    batch.begin_file(0);
    JobReport& first = batch.file_bar(0);
    first.bar_mode(BarMode::indeterminate);
    first.bar_value(1.0);
    first.time_left(std::chrono::seconds(3));
    batch.end_file(0);
    // The second file turns out long: the whole grows, but what is shown
    // stays where it was until the work passes it.
    batch.learn_duration(1, 100.0);
    batch.begin_file(1);
    batch.file_bar(1).bar_value(0.5);

    const std::vector<double> values = report.values();
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i], values[i - 1]);
    EXPECT_NEAR(values.back(), (10 + 50) / 165.0, 1e-9);
    // The second file's start would have put the bar back to 10/165.
    EXPECT_EQ(report.bar(),
              (std::vector<std::string>{"determinate", "0.000000", "0.333333", "0.363636"}));
    EXPECT_TRUE(report.times_left().empty()) << "a file's own time left is not the batch's";
}

// Several files converting at once move the bar together, each by its
// share.
TEST(BatchBar, FilesSideBySideAddTheirShares) {
    RecordingReport report;
    BatchProgress batch(report, {0, 1, 2});
    for (std::size_t i = 0; i < 3; ++i) {
        batch.learn_duration(i, 10.0 * static_cast<double>(i + 1));
        batch.begin_file(i);
    }
    batch.file_value(2, 0.5);
    batch.file_value(0, 1.0);
    batch.end_file(0);
    batch.file_value(1, 0.25);
    EXPECT_NEAR(report.values().back(), (15 + 10 + 5) / 60.0, 1e-9);
}

// One file of unknown length shows that work goes on; one of known length
// starts from an empty bar.
TEST(BatchBar, OneFileShowsItsOwnMode) {
    RecordingReport untimed;
    BatchProgress alone(untimed, {0});
    alone.begin_file(0);
    EXPECT_EQ(untimed.bar(), std::vector<std::string>{"indeterminate"});

    RecordingReport known;
    BatchProgress timed(known, {0});
    timed.learn_duration(0, 4.0);
    timed.begin_file(0);
    timed.file_value(0, 0.5);
    EXPECT_EQ(known.bar(), (std::vector<std::string>{"determinate", "0.000000", "0.500000"}));
}

// The time left is the batch's, at its pace since its first progress, and
// goes when the batch ends.
TEST(BatchBar, TellsTheWholeBatchsTimeLeftAndTakesItBack) {
    RecordingReport report;
    BatchProgress batch(report, {0, 1});
    batch.learn_duration(0, 10.0);
    batch.learn_duration(1, 10.0);
    batch.begin_file(0);
    batch.begin_file(1);
    EXPECT_TRUE(report.times_left().empty()) << "no pace before any progress";
    double done = 0;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            done += 0.0001;
            batch.file_value(0, done);
            batch.file_value(1, done);
            return !report.times_left().empty();
        },
        std::chrono::seconds(10)));
    batch.finish();
    EXPECT_EQ(report.times_left().back(), std::nullopt);
}

} // namespace
