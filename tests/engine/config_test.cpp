/*
 * Pins the tables that turn a quality level and a resolution key into a DNxHR profile, and a
 * profile into a pixel format, together with the tool names taken from the environment. The tests
 * call the config functions directly and start no program. One of them sets FFPROBE_PATH, which
 * stays set for whatever runs later in the same process.
 */
#include "engine/config.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(Config, ProfileLadderByLevelAndResolution) {
    // The 1440p column is the 1080p column moved up one level: low at 1440p gives dnxhr_sq, as
    // medium does at 1080p.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"low", "dnxhr_lb", "dnxhr_sq"},
        {"medium", "dnxhr_sq", "dnxhr_hq"},
        {"high", "dnxhr_hq", "dnxhr_hqx"},
        {"archive", "dnxhr_hqx", "dnxhr_444"},
    };
    for (const auto& [level, p1080, p1440] : cases) {
        EXPECT_EQ(config::dnxhd_profile(level, "1080p"), p1080);
        EXPECT_EQ(config::dnxhd_profile(level, "1440p"), p1440);
    }
}

TEST(Config, AnUnknownLevelIsAnErrorNamingIt) {
    try {
        config::dnxhd_profile("ultra", "1080p");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("'ultra'"), std::string::npos);
    }
    // Levels match by exact case.
    EXPECT_THROW(config::dnxhd_profile("Medium", "1080p"), std::out_of_range);
}

TEST(Config, PixelFormatFollowsTheProfile) {
    EXPECT_EQ(config::DEFAULT_VIDEO_PIX_FMT, "yuv422p");
    EXPECT_EQ(config::pix_fmt_for_profile("dnxhr_lb"), "yuv422p");
    EXPECT_EQ(config::pix_fmt_for_profile("dnxhr_sq"), "yuv422p");
    EXPECT_EQ(config::pix_fmt_for_profile("dnxhr_hq"), "yuv422p");
    EXPECT_EQ(config::pix_fmt_for_profile("dnxhr_hqx"), "yuv422p10le");
    EXPECT_EQ(config::pix_fmt_for_profile("dnxhr_444"), "yuv444p10le");
}

// The program names come from the environment as it was at start: ctest
// starts this program with FFMPEG_PATH set to the empty text and
// FFPROBE_PATH unset (see tests/CMakeLists.txt).
TEST(Config, ProgramNamesAreReadOnceAtStart) {
    EXPECT_EQ(config::FFMPEG_PATH, "");
    EXPECT_EQ(config::FFPROBE_PATH, "ffprobe");
    ::setenv("FFPROBE_PATH", "/elsewhere/ffprobe", 1);
    EXPECT_EQ(config::FFPROBE_PATH, "ffprobe");
}

} // namespace
