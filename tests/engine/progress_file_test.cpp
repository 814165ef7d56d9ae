/*
 * Checks the path from ffmpeg's progress log to a fraction handed to a callback. One line is
 * parsed into a count of microseconds, the count is divided by the duration and clamped, a reader
 * polls the file for its newest complete time, and a follower on its own thread repeats this until
 * it is stopped or reading fails. The order of constructing the reader and writing the file
 * matters: what is there at construction counts as an earlier run's until it changes.
 */
#include "engine/progress_file.h"
#include "support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;

namespace {
using namespace testing_support;

TEST(OutTimeLine, ReadsOnlyAWholeNumberBetweenTheFirstTwoEquals) {
    // Parsing stops at a second "=", so "12=34" gives 12. The twenty-digit number exceeds long
    // long and gives no value instead of a wrapped or clamped one.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"out_time_ms=1000000\n", 1000000},
        {"out_time_ms= 250 \n", 250},
        {"out_time_ms=-5", -5},
        {"out_time_ms=+7", 7},
        {"out_time_ms=12=34", 12},
        {"out_time_ms=N/A", std::nullopt},
        {"out_time_ms=1.5", std::nullopt},
        {"out_time_ms=", std::nullopt},
        {"out_time_ms", std::nullopt},
        {"out_time_us=1000000", std::nullopt},
        {"frame=12", std::nullopt},
        {"out_time_ms=99999999999999999999", std::nullopt},
    };
    for (const auto& [line, value] : cases) {
        EXPECT_EQ(progress::parse_out_time_line(line), value) << line;
    }
}

TEST(Fraction, IsTheShareOfTheDurationWithinZeroAndOne) {
    // Despite the key's "ms", the count is in microseconds: 1,000,000 of them are 1 s, and 1 s of
    // 4.0 s is 0.25.
    EXPECT_EQ(progress::fraction(1'000'000, 4.0), 0.25);
    EXPECT_EQ(progress::fraction(9'000'000, 4.0), 1.0);
    EXPECT_EQ(progress::fraction(-3, 4.0), 0.0);
    // A missing, zero or negative duration yields no fraction at all, which callers can tell apart
    // from 0.0.
    EXPECT_EQ(progress::fraction(1, std::nullopt), std::nullopt);
    EXPECT_EQ(progress::fraction(1, 0.0), std::nullopt);
    EXPECT_EQ(progress::fraction(1, -2.0), std::nullopt);
}

// The time is a string so that tests can pass "N/A" or "1.5". The "progress=" line closes the
// block, so the time is never on its last line.
std::string block(const std::string& out_time, const char* state = "continue") {
    return "frame=1\nfps=0.00\nout_time_us=" + out_time + "\nout_time_ms=" + out_time +
           "\nout_time=00:00:00.000000\nspeed=1x\nprogress=" + state + "\n";
}

// Inside these tests the plain name Reader means this fixture, hence the qualified
// progress::Reader.
class Reader : public InTempDir {};

TEST_F(Reader, TakesTheNewestBlockNotTheLastLine) {
    progress::Reader reader("p.log");
    EXPECT_EQ(reader.poll(), std::nullopt); // not created yet
    write_file("p.log", block("1000") + block("2000") + block("3000", "end"));
    EXPECT_EQ(reader.poll(), 3000);
}

TEST_F(Reader, PassesOverUnusableContentQuietly) {
    progress::Reader reader("p.log");
    // One reader serves all the cases in turn, so a value from one must not linger into the next.
    // An unusable newest time is not replaced by an older one: 500 followed by "1.5" gives
    // nothing.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"", std::nullopt},
        {block("N/A"), std::nullopt},
        {block("500") + block("1.5"), std::nullopt},
        {block("500") + "out_time_ms=9000", 500}, // the last line is still being written
        {"out_time_ms=\xff\xfe\n", std::nullopt},
        {"progress=continue\n", std::nullopt},
    };
    for (const auto& [content, value] : cases) {
        write_file("p.log", content);
        EXPECT_EQ(reader.poll(), value) << testing::PrintToString(content);
    }
}

TEST_F(Reader, ReadsOnlyTheEndOfALongFile) {
    std::string content;
    for (int i = 0; content.size() < 4 * progress::Reader::tail_bytes; ++i)
        content += block(std::to_string(i * 1000));
    // Bytes that are not text early in the file do not matter any more.
    content = "\xff\xff\n" + content + block("123456789");
    write_file("p.log", content);
    // Constructed while "q.log" does not exist, so the long file renamed into place counts as new,
    // not stale.
    progress::Reader reader("q.log");
    ::rename("p.log", "q.log");
    EXPECT_EQ(reader.poll(), 123456789);
}

TEST_F(Reader, FindsTheTimeAboveALongBlock) {
    // Many streams make a block longer than the short tail.
    std::string padding;
    // The padding puts the newest time line beyond the short tail, so poll must look further back
    // to find 777.
    for (int i = 0; padding.size() < 3 * progress::Reader::short_tail_bytes; ++i)
        padding += "stream_0_" + std::to_string(i) + "_q=-1.0\n";
    std::string content;
    for (int i = 0; content.size() < 4 * progress::Reader::tail_bytes; ++i)
        content += block(std::to_string(i));
    progress::Reader reader("p.log");
    write_file("p.log", content + "out_time_ms=777\n" + padding + "progress=continue\n");
    EXPECT_EQ(reader.poll(), 777);
}

TEST_F(Reader, IgnoresAStaleFileUntilItChanges) {
    write_file("p.log", block("4000000", "end"));
    progress::Reader reader("p.log");
    EXPECT_EQ(reader.poll(), std::nullopt);
    // A second poll shows that the first did not turn the old content into news.
    EXPECT_EQ(reader.poll(), std::nullopt);
    write_file("p.log", block("1000")); // the new run empties and rewrites it
    EXPECT_EQ(reader.poll(), 1000);
    write_file("p.log", block("1000") + block("2000"));
    EXPECT_EQ(reader.poll(), 2000);
}

TEST_F(Reader, AFolderOfThatNameIsAnError) {
    ASSERT_EQ(::mkdir("p.log", 0755), 0);
    progress::Reader reader("p.log");
    try {
        // A folder that was already there holds no earlier run's progress.
        reader.poll();
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
        EXPECT_STREQ(e.what(), "Cannot read 'p.log': Is a directory");
    }
}

} // namespace

namespace {

TEST_F(Reader, FollowingHandsOverValuesUntilStopped) {
    std::vector<double> values;
    std::stop_source stop;
    std::thread follower([&] {
        // The vector needs no lock because it is read only after the join.
        progress::follow("p.log", 10.0, stop.get_token(), [&](double v) { values.push_back(v); });
    });
    std::string content;
    for (int second = 1; second <= 5; ++second) {
        content += block(std::to_string(second * 1'000'000));
        write_file("p.log", content);
        std::this_thread::sleep_for(250ms);
    }
    stop.request_stop();
    follower.join();
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GT(values.front(), 0.0);
    // The last block says 5,000,000 microseconds, half of 10 s. How many values arrive before it
    // depends on timing, so their number is not checked.
    EXPECT_EQ(values.back(), 0.5);
}

TEST_F(Reader, FollowingEndsOnAnErrorAndSaysWhy) {
    ASSERT_EQ(::mkdir("p.log", 0755), 0);
    // Nobody requests a stop, so the join returns only if follow ends by itself on the error.
    std::stop_source never;
    CapturedStreams io;
    // Gone at the first poll, with no stop ever asked for.
    std::thread follower(
        [&] { progress::follow("p.log", 10.0, never.get_token(), [](double) {}); });
    follower.join();
    io.stop();
    EXPECT_EQ(io.err(), "Cannot read 'p.log': Is a directory\n");
}

TEST_F(Reader, WithoutAPositiveDurationNothingIsHandedOver) {
    write_file("p.log", "");
    for (const std::optional<double> duration :
         {std::optional<double>{}, std::optional<double>{0.0}}) {
        std::stop_source stop;
        int calls = 0;
        std::thread follower([&] {
            progress::follow("p.log", duration, stop.get_token(), [&](double) { ++calls; });
        });
        write_file("p.log", block("1000000"));
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
        follower.join();
        // The file holds a usable time, yet without a positive duration there is no fraction to
        // pass on.
        EXPECT_EQ(calls, 0);
    }
}

} // namespace
