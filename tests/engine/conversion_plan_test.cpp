// How conversions use the machine: the threads' options, the readers of
// the cores and the memory, the memory a conversion takes, and the rule
// that starts a batch's files side by side; and, with the real ffmpeg, that
// the thread counts leave the output as it was.

#include "engine/config.h"
#include "engine/conversion_plan.h"
#include "engine/converter.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>

namespace {
using namespace testing_support;

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;

const EncodedPicture hd{1920, 1080, "dnxhr_sq"};
const EncodedPicture uhd{3840, 2160, "dnxhr_hq"};

} // namespace

void PrintTo(const FfmpegThreads& threads, std::ostream* os) {
    *os << "{" << threads.decoder << ", " << threads.encoder << "}";
}

namespace {

NextConversion clip(const EncodedPicture& picture, double seconds, std::size_t files_after = 0) {
    return {picture, seconds, 30, files_after};
}

TEST(ThreadOptions, GoBeforeTheInputAndAfterTheCodecOnlyWhenSet) {
    EXPECT_TRUE(decoder_thread_options({}).empty());
    EXPECT_TRUE(encoder_thread_options({}).empty());
    const FfmpegThreads threads{3, 2};
    EXPECT_EQ(decoder_thread_options(threads), (std::vector<std::string>{"-threads", "3"}));
    EXPECT_EQ(encoder_thread_options(threads), (std::vector<std::string>{"-threads", "2"}));
    EXPECT_TRUE(encoder_thread_options({4, 0}).empty());
}

TEST(UsableCores, AreTheAffinityMasks) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    // As under `taskset -c <one CPU>`.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cores(), 1U);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

struct MeminfoCase {
    std::string text;
    std::optional<std::uint64_t> bytes;
};

class MemAvailable : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(MemAvailable, IsReadFromItsLineInKibibytes) {
    EXPECT_EQ(mem_available_in(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MemAvailable,
    ::testing::Values(MeminfoCase{"MemTotal:       24681124 kB\nMemFree:        22033264 kB\n"
                                  "MemAvailable:   23667428 kB\nBuffers:           40740 kB\n",
                                  23667428ULL * 1024},
                      // A kernel before 3.14 has no such line: nothing is known.
                      MeminfoCase{"MemTotal:       24681124 kB\nMemFree:        22033264 kB\n",
                                  std::nullopt},
                      MeminfoCase{"MemAvailable:   lots kB\n", std::nullopt},
                      MeminfoCase{"MemAvailable:   1024 MB\n", std::nullopt},
                      MeminfoCase{"", std::nullopt}));

TEST(MemAvailable, IsTheMachinesOwn) {
    const std::optional<std::uint64_t> available = available_memory();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 64 * mib);
}

struct PeakCase {
    EncodedPicture picture;
    FfmpegThreads threads;
    unsigned cores;
    std::uint64_t measured_mib; // the larger of ffmpeg 5.1's and 7.1's
};

void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.picture.profile << " " << c.picture.width << "x" << c.picture.height << ", threads "
        << c.threads.decoder << "/" << c.threads.encoder << " on " << c.cores << " cores";
}

class PeakMemory : public ::testing::TestWithParam<PeakCase> {};

// The estimate covers what ffmpeg took (bench/machine_use.md), without
// claiming so much more that it keeps conversions waiting for nothing.
TEST_P(PeakMemory, CoversWhatFfmpegTook) {
    const PeakCase& c = GetParam();
    const std::uint64_t estimate = estimated_peak_memory(c.picture, c.threads, c.cores);
    EXPECT_GE(estimate, c.measured_mib * mib);
    EXPECT_LE(estimate, c.measured_mib * mib * 8 / 5);
}

// Peak RSS of whole conversions of the phone-like clips, the larger of
// ffmpeg 5.1's and 7.1's.
const PeakCase measured_peaks[] = {
    {hd, {}, 2, 372},      {hd, {0, 1}, 2, 231},   {hd, {1, 1}, 2, 214}, {hd, {2, 2}, 2, 366},
    {hd, {2, 4}, 2, 508},  {hd, {}, 8, 843},       {hd, {0, 4}, 8, 557}, {uhd, {}, 2, 1277},
    {uhd, {0, 1}, 2, 720}, {uhd, {2, 2}, 2, 1257}, {uhd, {}, 8, 2887},   {uhd, {0, 4}, 8, 1752},
};

INSTANTIATE_TEST_SUITE_P(Measured, PeakMemory, ::testing::ValuesIn(measured_peaks));

// Each encoder thread beyond the first opens a context of its own, and the
// first of them one more: at 3840x2160 a quarter of a gigabyte each.
TEST(PeakMemory, GrowsWithTheEncodersContexts) {
    const auto peak = [](unsigned encoder) { return estimated_peak_memory(uhd, {1, encoder}, 8); };
    EXPECT_GT(peak(2) - peak(1), 2 * 256 * mib);
    EXPECT_GT(peak(3) - peak(2), 256 * mib);
    // Left to ffmpeg, one a core.
    EXPECT_EQ(estimated_peak_memory(uhd, {1, 0}, 8), peak(8));
    EXPECT_EQ(estimated_peak_memory(uhd, {1, 0}, 1), peak(1));
}
} // namespace

namespace {

struct AloneCase {
    std::string name;
    unsigned cores;
    NextConversion next;
    FfmpegThreads threads;
};

void PrintTo(const AloneCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadsAlone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(ThreadsAlone, AreFfmpegsOwnUnlessFewerStartSooner) {
    const AloneCase& c = GetParam();
    EXPECT_EQ(threads_alone(c.cores, c.next), c.threads);
    // The same for the first file of a batch of one.
    EXPECT_EQ(start_now({c.cores, 0, 0}, {}, c.next), c.threads);
}

const AloneCase alone_cases[] = {
    // ffmpeg's own counts on one core are one of each.
    {"OneCore", 1, clip(hd, 10), {}},
    // On two cores ffmpeg's own counts keep both busy at any length.
    {"TwoCoresShort", 2, clip(hd, 10), {}},
    {"TwoCoresLong", 2, clip(uhd, 600), {}},
    // On eight, a short clip's encoder starts a second sooner with four
    // threads than with eight, and the four keep up with the rest of
    // ffmpeg; a longer clip gains more from eight than their start.
    {"EightCoresShort", 8, clip(hd, 10), {0, 4}},
    {"EightCores4kShort", 8, clip(uhd, 5), {0, 4}},
    {"EightCoresMinute", 8, clip(hd, 60), {}},
    // A clip at 60 frames a second has twice the frames of its length.
    {"EightCoresShortAt60", 8, {hd, 10, 60, 0}, {}},
    // A clip of unknown length is converted as ffmpeg would.
    {"UnknownLength", 8, clip(hd, 0), {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadsAlone, ::testing::ValuesIn(alone_cases),
                         [](const auto& p) { return p.param.name; });

// A batch of `files` clips `seconds` long on `cores`, each started while the others
// run, until the rule says to wait.
std::vector<FfmpegThreads> started_side_by_side(unsigned cores, std::size_t files,
                                                double seconds = 10,
                                                const EncodedPicture& picture = hd,
                                                std::optional<std::uint64_t> memory = 16 * gib) {
    std::vector<RunningConversion> running;
    std::vector<FfmpegThreads> started;
    for (std::size_t i = 0; i < files; ++i) {
        const std::optional<FfmpegThreads> threads =
            start_now({cores, memory, memory}, running, clip(picture, seconds, files - i - 1));
        if (!threads)
            break;
        started.push_back(*threads);
        running.push_back({picture, *threads});
    }
    return started;
}

// One conversion a core, each with two threads of each kind, whatever its
// length.
TEST(SideBySide, OneConversionACoreWithTwoThreadsOfEachKind) {
    for (const unsigned cores : {2U, 4U, 8U})
        for (const double seconds : {10.0, 60.0})
            EXPECT_EQ(started_side_by_side(cores, 12, seconds),
                      std::vector<FfmpegThreads>(cores, FfmpegThreads{2, 2}))
                << cores << " cores, " << seconds << " s";
}

// Fewer files than cores share them out: two files on eight cores run
// each as if it had four to itself.
TEST(SideBySide, FewerFilesThanCoresShareThem) {
    const std::vector<FfmpegThreads> started = started_side_by_side(8, 2);
    EXPECT_EQ(started, (std::vector<FfmpegThreads>{{5, 4}, {5, 4}}));
    // Four cores each for a minute: ffmpeg's count on four.
    EXPECT_EQ(start_now({8, 16 * gib, 16 * gib}, {}, clip(hd, 60, 1)), (FfmpegThreads{5, 4}));
    EXPECT_EQ(started_side_by_side(8, 3), (std::vector<FfmpegThreads>(3, {3, 2})));
}

TEST(SideBySide, OneCoreConvertsOneFileAtATime) {
    EXPECT_EQ(started_side_by_side(1, 4), std::vector<FfmpegThreads>{FfmpegThreads{}});
}

// A file that joins running ones when one of them ends gets what the cores
// left give it.
TEST(SideBySide, AFileThatJoinsTakesTheCoreThatWasFreed) {
    const std::vector<RunningConversion> seven(7, {hd, {2, 2}});
    EXPECT_EQ(start_now({8, 16 * gib, 16 * gib}, seven, clip(hd, 10, 5)), (FfmpegThreads{2, 2}));
    // The last file, joining three that still run, has two cores' share.
    const std::vector<RunningConversion> three(3, {hd, {2, 2}});
    EXPECT_EQ(start_now({8, 16 * gib, 16 * gib}, three, clip(hd, 10, 0)), (FfmpegThreads{3, 2}));
    const std::vector<RunningConversion> eight(8, {hd, {2, 2}});
    EXPECT_EQ(start_now({8, 16 * gib, 16 * gib}, eight, clip(hd, 10, 5)), std::nullopt);
}

struct MemoryCase {
    std::string name;
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> now;
    std::size_t started;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class SideBySideMemory : public ::testing::TestWithParam<MemoryCase> {};

// 4K conversions take up to a gigabyte each: the memory, not the cores,
// decides how many run at once. The first always starts, as a single file
// does.
TEST_P(SideBySideMemory, NeverTakesTheMachineBelowItsReserve) {
    const MemoryCase& c = GetParam();
    std::vector<RunningConversion> running;
    std::size_t started = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::optional<FfmpegThreads> threads =
            start_now({8, c.before, c.now}, running, clip(uhd, 5, 7 - i));
        if (!threads)
            break;
        running.push_back({uhd, *threads});
        ++started;
    }
    EXPECT_EQ(started, c.started);
    if (c.before) {
        std::uint64_t taken = memory_reserve;
        for (const RunningConversion& conversion : running)
            taken += estimated_peak_memory(conversion.picture, conversion.threads, 8);
        EXPECT_TRUE(started == 1 || taken <= *c.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SideBySideMemory,
                         ::testing::Values(MemoryCase{"Plenty", 32 * gib, 32 * gib, 8},
                                           MemoryCase{"FourGigabytes", 4 * gib, 4 * gib, 2},
                                           MemoryCase{"TooLittleForTwo", gib, gib, 1},
                                           // Another program took memory since the batch began.
                                           MemoryCase{"TakenSince", 32 * gib, gib, 1},
                                           MemoryCase{"Unknown", std::nullopt, std::nullopt, 8}),
                         [](const auto& p) { return p.param.name; });

// A conversion that would get two threads of each kind still starts with
// one of each when only that fits.
TEST(SideBySideMemory, FallsBackToOneThreadOfEachKindWhenOnlyThatFits) {
    const std::vector<FfmpegThreads> started = started_side_by_side(8, 8, 60, uhd, 9 * gib / 2);
    EXPECT_EQ(started, (std::vector<FfmpegThreads>{{2, 2}, {2, 2}, {1, 1}}));
}

} // namespace

namespace {

// ffmpeg's command for `profile` with `threads`, as the program gives it.
proc::Command command_with(const std::string& profile, const FfmpegThreads& threads,
                           const std::string& output) {
    return ffmpeg_command({.input_path = "source.mp4",
                           .profile = profile,
                           .audio_codecs = {config::DEFAULT_AUDIO_CODEC},
                           .output_path = output,
                           .threads = threads});
}

// Every frame's and every sample block's checksum, decoded or as written.
std::string framemd5(const std::string& path, bool packets) {
    proc::Command command{config::FFMPEG_PATH, "-nostdin", "-v", "error", "-i", path, "-map", "0"};
    if (packets)
        command.insert(command.end(), {"-c", "copy"});
    command.insert(command.end(), {"-f", "framemd5", "-"});
    return proc::run_captured(command).out;
}

struct SameCase {
    std::string profile;
    FfmpegThreads threads;
};

void PrintTo(const SameCase& c, std::ostream* os) {
    *os << c.profile << " " << c.threads.decoder << "/" << c.threads.encoder;
}

class ThreadCounts : public InTempDir, public ::testing::WithParamInterface<SameCase> {};

TEST_P(ThreadCounts, LeaveTheFramesAndSamplesAsTheyWere) {
    const SameCase& c = GetParam();
    make_clip("source.mp4", {.width = 640, .height = 360, .seconds = 2, .rate = 30});
    proc::run_captured(command_with(c.profile, {}, "own.mov"));
    proc::run_captured(command_with(c.profile, c.threads, "chosen.mov"));
    EXPECT_EQ(framemd5("chosen.mov", false), framemd5("own.mov", false));
    EXPECT_EQ(framemd5("chosen.mov", true), framemd5("own.mov", true));
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadCounts,
                         ::testing::Values(SameCase{"dnxhr_sq", {1, 1}},
                                           SameCase{"dnxhr_sq", {3, 2}},
                                           SameCase{"dnxhr_hqx", {2, 4}},
                                           SameCase{"dnxhr_444", {1, 3}}));

} // namespace
