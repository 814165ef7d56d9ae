// The size of a converted file, known before ffmpeg starts: ffmpeg's DNxHR
// frame sizes, and the estimate of a whole file against what the real
// ffmpeg writes.

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/media_probe.h"
#include "engine/output_size.h"
#include "engine/source_probes.h"
#include "engine/stream_choices.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
using namespace testing_support;

struct FrameCase {
    std::string profile;
    int width;
    int height;
    std::uint64_t bytes;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// FrameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.profile << " at " << c.width << "x" << c.height;
}

class FrameBytes : public ::testing::TestWithParam<FrameCase> {};

// ffmpeg's table over 255 macroblocks, rounded to 4 KiB, at least 8 KiB.
TEST_P(FrameBytes, AreFfmpegsForTheProfileAndPictureSize) {
    const FrameCase& c = GetParam();
    // The function returns an optional, so an unknown size fails the comparison instead of being
    // read as a number.
    EXPECT_EQ(dnxhr_frame_bytes(c.profile, c.width, c.height), c.bytes);
}

// Worked through for dnxhr_hq: 1920x1080 is 120 x 68 = 8160 macroblocks, or 32 times 255, and 32 x
// 28672 = 917504, already a multiple of 4096. At 3840x2160 there are 240 x 135 = 32400
// macroblocks, which gives about 3643030 bytes. The nearest multiple is 889 x 4096 = 3641344, so
// the rounding can go down as well as up.
INSTANTIATE_TEST_SUITE_P(
    ProfilesAndSizes, FrameBytes,
    ::testing::Values(
        FrameCase{"dnxhr_lb", 1920, 1080, 188416}, FrameCase{"dnxhr_sq", 1920, 1080, 606208},
        FrameCase{"dnxhr_hq", 1920, 1080, 917504}, FrameCase{"dnxhr_hqx", 1920, 1080, 917504},
        FrameCase{"dnxhr_444", 1920, 1080, 1835008}, FrameCase{"dnxhr_lb", 640, 360, 20480},
        // A picture this small is still 8 KiB a frame.
        FrameCase{"dnxhr_lb", 256, 120, 8192},
        // A partial macroblock counts whole: 1081 lines are 68 rows as 1088 are.
        FrameCase{"dnxhr_hq", 1920, 1081, 917504}, FrameCase{"dnxhr_hq", 3840, 2160, 3641344}));

// An unknown profile has to give nothing rather than a size, since the estimate of a whole file is
// built on this answer.
TEST(FrameBytes, AreUnknownForAnotherCodecsProfile) {
    EXPECT_EQ(dnxhr_frame_bytes("dnxhd", 1920, 1080), std::nullopt);
    EXPECT_EQ(dnxhr_frame_bytes("", 1920, 1080), std::nullopt);
}

TEST(OutputEstimate, NeedsARateADurationAndAKnownProfile) {
    // The fields are profile, width, height, frames a second and seconds, then the sound tracks as
    // channels, sample rate and bytes per sample.
    const OutputShape shape{"dnxhr_hq", 1920, 1080, 25, 10, {{2, 48000, 2}}};
    EXPECT_NE(estimated_output_bytes(shape), std::nullopt);
    // Each copy spoils one field of a shape that was just shown to work, so a failure points to
    // that field. Zero is how a missing rate or duration is given.
    OutputShape no_rate = shape;
    no_rate.frame_rate = 0;
    OutputShape no_duration = shape;
    no_duration.duration = 0;
    OutputShape other_profile = shape;
    other_profile.profile = "prores";
    for (const OutputShape& unknown : {no_rate, no_duration, other_profile})
        EXPECT_EQ(estimated_output_bytes(unknown), std::nullopt) << unknown.profile;
    // 20 minutes of HQ 1080p at 30 fps: about 1.6 GB a minute.
    const auto twenty_minutes =
        estimated_output_bytes({"dnxhr_hq", 1920, 1080, 30, 1200, {{2, 48000, 2}}});
    ASSERT_TRUE(twenty_minutes);
    // The picture is 30 x 1200 = 36000 frames of 917504 bytes, about 33.03 GB. The sound adds 1200
    // x 192000 bytes, about 0.23 GB, which makes 33.26 GB.
    EXPECT_NEAR(static_cast<double>(*twenty_minutes) / 1e9, 33.3, 0.2);
}

TEST(OutputEstimate, CountsEachTracksSampleSize) {
    const OutputShape video_only{"dnxhr_lb", 1920, 1080, 25, 10, {}};
    OutputShape with_tracks = video_only;
    // Three bytes a sample stand for 24-bit sound and two for 16-bit. The tracks differ in
    // channels and rate too, so mixing up two of the factors would change the sum.
    with_tracks.audio_tracks = {{2, 48000, 3}, {2, 48000, 2}, {6, 44100, 2}};
    const auto silent = estimated_output_bytes(video_only);
    const auto sound = estimated_output_bytes(with_tracks);
    ASSERT_TRUE(silent && sound);
    // Taking the silent estimate away leaves the tracks alone, so the check can be exact. A second
    // of a track counts as channels x sample bytes x rate, plus 32 bytes: 288032 + 192032 + 529232
    // = 1009296, and ten seconds give 10092960.
    EXPECT_EQ(*sound - *silent,
              10 * (2 * 3 * 48000 + 32 + 2 * 2 * 48000 + 32 + 6 * 2 * 44100 + 32));
}

struct TextCase {
    std::string text;
    std::optional<double> rate;
};

TEST(FrameRate, IsReadAsFfprobeWritesIt) {
    // The rates are compared exactly, which works for 30000/1001 because the same two numbers are
    // divided as doubles on both sides. A zero on either side of the slash, a negative rate and
    // text that is no number all give nothing, so no caller divides by zero or counts frames at a
    // rate of 0.
    const std::vector<TextCase> cases{{"30000/1001", 30000.0 / 1001},
                                      {"25/1", 25},
                                      {"25", 25},
                                      {"0/0", std::nullopt},
                                      {"0/1", std::nullopt},
                                      {"25/0", std::nullopt},
                                      {"", std::nullopt},
                                      {"N/A", std::nullopt},
                                      {"-25/1", std::nullopt}};
    for (const TextCase& c : cases)
        EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text;
}

TEST(DecimalSize, IsWrittenAsFileManagersWriteIt) {
    // The unit is chosen with the rounding in mind: 999'960'000 is 999.96 MB, which would read
    // "1000.0 MB" at one decimal, so it moves up to "1.0 GB". Below 1000 the count is exact and
    // has no decimal.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{{0, "0 bytes"},
                                                                   {999, "999 bytes"},
                                                                   {1000, "1.0 KB"},
                                                                   {49'012'345, "49.0 MB"},
                                                                   {999'960'000, "1.0 GB"},
                                                                   {12'345'678'901, "12.3 GB"},
                                                                   {4'100'000'000, "4.1 GB"},
                                                                   {2'500'000'000'000, "2.5 TB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decimal_size(bytes), text) << bytes;
}

// The estimate against the file the real ffmpeg writes, for every profile
// at three picture sizes: a second of video with a second of sound,
// converted with the program's own ffmpeg command.
struct AccuracyCase {
    std::string profile;
    int width;
    int height;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
    *os << c.profile << " at " << c.width << "x" << c.height;
}

class EstimateAccuracy : public InTempDir, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(EstimateAccuracy, IsWithinFivePercentOfTheRealFile) {
    const AccuracyCase& c = GetParam();
    // 4K frames are slow to make: two of them weigh as much as ten smaller ones.
    const int rate = c.width >= 3840 ? 2 : 10;
    make_clip("clip.mkv", {.width = c.width, .height = c.height, .seconds = 1.0, .rate = rate});
    const std::string output = dir / "clip.mov";
    // The command is built directly instead of through convert_file, so the profile is the one of
    // the case and not one chosen for the source.
    proc::run_captured(ffmpeg_command({.input_path = "clip.mkv",
                                       .profile = c.profile,
                                       .audio_codecs = {config::DEFAULT_AUDIO_CODEC},
                                       .output_path = output}));

    const auto video = get_video_info("clip.mkv");
    ASSERT_TRUE(video);
    const std::optional<double> duration = get_video_duration("clip.mkv");
    ASSERT_TRUE(duration);
    // The estimate sees just the source's probes and the profile, as it would before a conversion.
    // The finished file is used for nothing but its size.
    const std::optional<std::uint64_t> estimate = estimated_output_bytes(
        output_shape(video->at("streams").at(0), get_audio_info("clip.mkv"), c.profile, *duration));
    ASSERT_TRUE(estimate);
    const auto real = static_cast<double>(std::filesystem::file_size(output));
    // The difference is relative, so one limit serves all sizes. It is hardest to keep for small
    // files: dnxhr_lb at 640x360 has 10 x 20480 = 204800 bytes of picture, so sound and container
    // weigh more there.
    EXPECT_NEAR(static_cast<double>(*estimate) / real, 1.0, 0.05)
        << "estimated " << *estimate << " bytes, written " << real;
}

// Five profiles at three sizes give 15 cases.
std::vector<AccuracyCase> every_profile_and_size() {
    std::vector<AccuracyCase> cases;
    for (const char* profile : {"dnxhr_lb", "dnxhr_sq", "dnxhr_hq", "dnxhr_hqx", "dnxhr_444"})
        for (const auto& [width, height] : {std::pair{640, 360}, {1920, 1080}, {3840, 2160}})
            cases.push_back({profile, width, height});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, EstimateAccuracy,
                         ::testing::ValuesIn(every_profile_and_size()), [](const auto& p) {
                             // This gives names such as dnxhr_lb_640x360. The size has to be part
                             // of the name, since GoogleTest refuses two cases of one suite with
                             // the same name.
                             return p.param.profile + "_" + std::to_string(p.param.width) + "x" +
                                    std::to_string(p.param.height);
                         });

// A phone's clip of varying rate (12 frames a second on average, made
// steady at 30) with a camera's 24-bit track beside a lossy one: the
// estimate counts the frames of the steady rate and each track's samples,
// as the conversion writes them.
TEST_F(InTempDir, TheEstimateFollowsWhatTheConversionKeeps) {
    ASSERT_EQ(::mkdir("out", 0755), 0);
    // The select filter keeps frames 0, 1, 2 and 6 of every ten, so 24 of the 60 frames made in
    // two seconds remain, with uneven gaps. The vfr mode leaves those gaps in place instead of
    // filling them with repeated frames.
    proc::run_captured(
        {"ffmpeg",    "-nostdin",  "-v",      "error",
         "-f",        "lavfi",     "-i",      "testsrc2=size=256x144:rate=30:duration=2",
         "-f",        "lavfi",     "-i",      "anoisesrc=duration=2:amplitude=0.5",
         "-f",        "lavfi",     "-i",      "sine=duration=2",
         "-map",      "0",         "-map",    "1",
         "-map",      "2",         "-vf",     "select='lt(mod(n\\,10)\\,3)+eq(mod(n\\,10)\\,6)'",
         "-fps_mode", "vfr",       "-c:v",    "libx264",
         "-c:a:0",    "pcm_s24le", "-ac:a:0", "2",
         "-c:a:1",    "aac",       "clip.mov"});
    SourceProbes probes = probe_source("clip.mov");
    ASSERT_TRUE(probes.duration && probes.video && probes.audio);
    const nlohmann::json& stream = probes.video->at("streams").at(0);
    const std::optional<SteadyRate> rate = steady_rate(stream, probes.frame_times);
    // Without a steady rate the rest would prove nothing: the estimate has to count 2 x 30 = 60
    // frames, where the average of 12 would give 24.
    ASSERT_TRUE(rate);
    CapturedStreams io;
    // The conversion gets the very probes that the estimate uses below, so the two cannot differ
    // over what the source holds.
    const ConversionResult result = convert_probed("clip.mov", probes, dir / "out");
    ASSERT_EQ(result.ending, ConversionResult::Ending::converted) << io.err();
    // The profile is written out here while the conversion above chooses its own, so the two have
    // to agree for the sizes to match.
    const std::optional<std::uint64_t> estimate = estimated_output_bytes(
        output_shape(stream, probes.audio, "dnxhr_sq", *probes.duration, rate));
    ASSERT_TRUE(estimate);
    const auto real = static_cast<double>(std::filesystem::file_size(result.output_path));
    EXPECT_NEAR(static_cast<double>(*estimate) / real, 1.0, 0.05)
        << "estimated " << *estimate << " bytes, written " << real;
}

} // namespace
