// The length of a converted file read from its movie header, against what
// ffprobe says of the same file.

#include "engine/converter.h"
#include "engine/mov_duration.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
using namespace testing_support;

// The name becomes the end of the test's name, so it may hold nothing but letters, digits and
// underscores and must differ from case to case.
struct LengthCase {
    std::string name;
    double picture_seconds;
    double sound_seconds;
};

class MovDuration : public InTempDir, public ::testing::WithParamInterface<LengthCase> {};

// The longest track decides, whichever it is.
TEST_P(MovDuration, IsTheLongestTracksAsFfprobeTellsIt) {
    const LengthCase& c = GetParam();
    run_ffmpeg({"-f", "lavfi", "-i",
                "testsrc2=size=256x120:rate=10:duration=" + std::to_string(c.picture_seconds), "-f",
                "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(c.sound_seconds),
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "source.mp4"});
    ASSERT_EQ(::mkdir("out", 0755), 0);
    const ConversionResult result =
        convert_file("source.mp4", dir / "out", {.quality_level = "low"});
    ASSERT_EQ(result.ending, ConversionResult::Ending::converted);
    const std::string& output = result.output_path;

    const std::optional<double> duration = mov_duration(output);
    ASSERT_TRUE(duration);
    // The slack of 0.05 s is for sound, which AAC stores in packets of 1024 samples: at 44100 Hz
    // that is about 23 ms, so a track seldom ends exactly on the second.
    EXPECT_NEAR(*duration, std::max(c.picture_seconds, c.sound_seconds), 0.05);
    // Both numbers come from the same file here, so the limit is far tighter than the one against
    // the lengths asked for. ffprobe gives the duration as a JSON string, hence stod.
    EXPECT_NEAR(*duration, std::stod(probe(output)["format"]["duration"].get<std::string>()),
                0.001);
}

INSTANTIATE_TEST_SUITE_P(Tracks, MovDuration,
                         ::testing::Values(LengthCase{"as_long", 1.0, 1.0},
                                           LengthCase{"sound_longer", 1.0, 2.0},
                                           LengthCase{"picture_longer", 2.0, 1.0}),
                         [](const auto& p) { return p.param.name; });

TEST(MovDurationOf, WhatIsNoMovieIsNothing) {
    TempDir dir;
    write_file(dir / "notes.txt", "not a video\n");
    // A box header that claims more than the file holds.
    write_file(dir / "short.mov", std::string("\0\0\1\0moov\0\0\0\x10mvhd", 16));
    write_file(dir / "empty.mov", "");
    // The last name is never written, so a file that cannot be opened has to end like one with the
    // wrong content.
    for (const char* name : {"notes.txt", "short.mov", "empty.mov", "missing.mov"})
        EXPECT_EQ(mov_duration(dir / name), std::nullopt) << name;
    // Linux lets a folder be opened for reading and fails at the read, so this reaches a different
    // failure from the missing file.
    EXPECT_EQ(mov_duration(dir.path()), std::nullopt);
}

} // namespace
