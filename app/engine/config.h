#pragma once
// The engine's fixed settings. All are fixed at build time except the two
// program names, which FFMPEG_PATH and FFPROBE_PATH in the environment
// override; the environment is read once, when the program starts.

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace config {

// One row of the DNxHR profile table: the profile for sources up to 1080
// lines ("1080p") and for taller ones ("1440p").
struct ProfileRow {
    std::string level;
    std::string profile_1080p;
    std::string profile_1440p;
};

extern const std::string DEFAULT_VIDEO_CODEC;
// Rows in the order "low", "medium", "high", "archive".
extern const std::vector<ProfileRow> DNXHD_PROFILES;
extern const std::string DEFAULT_QUALITY_LEVEL;
// The 8-bit pixel format of the profiles that take it.
extern const std::string DEFAULT_VIDEO_PIX_FMT;
extern const std::string DEFAULT_CONTAINER;
extern const std::string DEFAULT_AUDIO_CODEC;
// The audio codec of a track that carries more than 16 bits per sample.
extern const std::string DEEP_AUDIO_CODEC;
extern const std::vector<std::string> FFMPEG_GLOBAL_OPTIONS;
extern const std::vector<std::string> FFPROBE_GLOBAL_OPTIONS;
extern const std::string FFMPEG_PATH;
extern const std::string FFPROBE_PATH;
extern const std::string FFMPEG_LOG_FILE_PATH;
extern const std::string OUTPUT_SUFFIX;
extern const std::string OUTPUT_PREFIX;

// The pixel format each profile is encoded with. ffmpeg's DNxHR encoder
// takes 8-bit 4:2:2 only up to "dnxhr_hq"; "dnxhr_hqx" needs 10-bit 4:2:2 and
// "dnxhr_444" 10-bit 4:4:4.
extern const std::vector<std::pair<std::string, std::string>> PROFILE_PIX_FMTS;

// The profile that a level takes for a source of more than 8 bits per
// component, where it is not the table's: "high" keeps 10 bits in DNxHR HQX,
// whose frames are as large as HQ's, at every height.
extern const std::vector<std::pair<std::string, std::string>> DEEP_PICTURE_PROFILES;

// ffmpeg's progress report, written by ffmpeg itself during a conversion.
extern const std::string FFMPEG_PROGRESS_FILE_PATH;

// The quality levels in the order of DNXHD_PROFILES, as the user picks
// them.
std::vector<std::string> quality_levels();

// The browsers whose cookies yt-dlp can read, as the user picks them, after
// NO_COOKIES_BROWSER, which reads none.
extern const std::string NO_COOKIES_BROWSER;
extern const std::vector<std::string> COOKIES_BROWSERS;

// The profile for `quality_level` and a resolution key of "1080p" or
// "1440p". Throws std::out_of_range naming an unknown level or key.
const std::string& dnxhd_profile(const std::string& quality_level,
                                 const std::string& resolution_key);

// The pixel format for `profile`; DEFAULT_VIDEO_PIX_FMT for a profile the
// table does not list.
const std::string& pix_fmt_for_profile(const std::string& profile);

} // namespace config
