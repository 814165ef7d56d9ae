// The progress monitor of a job: the bar follows the newest progress block
// of ffmpeg's progress file, against the job's duration.

#include "job/progress_monitor.h"
#include "recording_report.h"
#include "support/test_support.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct MonitorCase {
    std::string name;
    std::string content;
    std::optional<double> duration;
    std::optional<double> bar; // the last value reported, if any
    friend void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }
};

// Only the parameter interface is added, since InTempDir already is a test fixture and
// TestWithParam would bring in a second ::testing::Test base.
class Monitor : public InTempDir, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(Monitor, SetsTheBarFromTheProgressFile) {
    const MonitorCase& c = GetParam();
    RecordingReport report;
    {
        // The inner scope ends the thread: the jthread's destructor requests the stop and joins,
        // so the values are read after the monitor has returned.
        std::jthread monitor([&](std::stop_token stop) {
            monitor_progress("ffmpeg_progress.log", c.duration, stop, report);
        });
        // The file has to appear after the monitor has started, as one that is already there
        // counts as stale and moves nothing.
        std::this_thread::sleep_for(50ms);
        write_file("ffmpeg_progress.log", c.content);
        std::this_thread::sleep_for(400ms);
    }
    const std::vector<double> values = report.values();
    // A case without a bar value expects no report at all, not a bar at 0.
    if (c.bar) {
        ASSERT_FALSE(values.empty());
        EXPECT_DOUBLE_EQ(values.back(), *c.bar);
    } else {
        EXPECT_TRUE(values.empty());
    }
}

const std::string continued = "frame=1\nout_time_ms=1000000\nprogress=continue\n";

// out_time_ms counts microseconds: 3000000 is 3 s, and 3 s of 4 s give 0.75, where the first block
// alone would give 0.25. Values out of range are clamped, 9 s of 4 s to 1.0 and -20 to 0.0.
INSTANTIATE_TEST_SUITE_P(
    Files, Monitor,
    ::testing::Values(
        MonitorCase{"newest_block", continued + "frame=2\nout_time_ms=3000000\nprogress=continue\n",
                    4.0, 0.75},
        MonitorCase{"not_available", "out_time_ms=N/A\nprogress=continue\n", 4.0, std::nullopt},
        MonitorCase{"decimal", "out_time_ms=1.5\nprogress=continue\n", 4.0, std::nullopt},
        MonitorCase{"negative", "out_time_ms=-20\nprogress=continue\n", 4.0, 0.0},
        MonitorCase{"beyond_the_duration", "out_time_ms=9000000\nprogress=end\n", 4.0, 1.0},
        MonitorCase{"no_duration", continued, std::nullopt, std::nullopt},
        MonitorCase{"zero_duration", continued, 0.0, std::nullopt}),
    [](const auto& p) { return p.param.name; });

TEST_F(InTempDir, AStaleProgressFileDoesNotMoveTheBar) {
    // Taken as progress, these 4 s of 8 s would set the bar to 0.5.
    write_file("ffmpeg_progress.log", "out_time_ms=4000000\nprogress=end\n");
    RecordingReport report;
    {
        std::jthread monitor([&](std::stop_token stop) {
            monitor_progress("ffmpeg_progress.log", 8.0, stop, report);
        });
        std::this_thread::sleep_for(400ms);
    }
    EXPECT_TRUE(report.values().empty());
}

TEST_F(InTempDir, AFolderInPlaceOfTheProgressFileEndsOnlyTheMonitor) {
    RecordingReport report;
    std::atomic<bool> returned{false};
    CapturedStreams io;
    // Declared last, so that it is stopped and joined before the report, the flag and the streams
    // go away, even when an assertion returns early.
    std::jthread monitor([&](std::stop_token stop) {
        monitor_progress("ffmpeg_progress.log", 4.0, stop, report);
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::mkdir("ffmpeg_progress.log", 0755), 0);
    // Waits at most 500 times 10 ms, 5 s, for the monitor to return with no stop requested.
    for (int i = 0; i < 500 && !returned; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(returned);
    io.stop();
    EXPECT_EQ(io.err(), "Cannot read 'ffmpeg_progress.log': Is a directory\n");
    EXPECT_TRUE(report.values().empty());
}

} // namespace
