/*
 * Defines the engine's settings and the lookups that lead from a quality level to an encoder
 * profile and on to its pixel format. The tables and strings are built in the order they stand
 * here, before main runs, so a constant that uses another must come after it. Both lookups scan
 * their table from the top and return references into these constants.
 */
#include "engine/config.h"

#include <cstdlib>
#include <stdexcept>

namespace config {
namespace {

// Only an absent variable gives the default; a variable set to the empty
// text names the empty program.
std::string from_environment(const char* name, const char* fallback) {
    // getenv gives null for an absent variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

} // namespace

const std::string DEFAULT_VIDEO_CODEC = "dnxhd";
// Each level's 1440p profile is the next level's 1080p one: "medium" gives dnxhr_hq for a taller
// source, as "high" does at 1080p.
const std::vector<ProfileRow> DNXHD_PROFILES = {
    {"low", "dnxhr_lb", "dnxhr_sq"},
    {"medium", "dnxhr_sq", "dnxhr_hq"},
    {"high", "dnxhr_hq", "dnxhr_hqx"},
    {"archive", "dnxhr_hqx", "dnxhr_444"},
};
// Must equal the level of a row above, or dnxhd_profile throws for it.
const std::string DEFAULT_QUALITY_LEVEL = "medium";
const std::string DEFAULT_VIDEO_PIX_FMT = "yuv422p";
const std::string DEFAULT_CONTAINER = ".mov";
const std::string DEFAULT_AUDIO_CODEC = "pcm_s16le";
const std::string DEEP_AUDIO_CODEC = "pcm_s24le";
const std::vector<std::string> FFMPEG_GLOBAL_OPTIONS = {"-hide_banner", "-loglevel", "info"};
const std::vector<std::string> FFPROBE_GLOBAL_OPTIONS = {"-v", "error"};
const std::string FFMPEG_PATH = from_environment("FFMPEG_PATH", "ffmpeg");
const std::string FFPROBE_PATH = from_environment("FFPROBE_PATH", "ffprobe");
const std::string FFMPEG_LOG_FILE_PATH = "ffmpeg_output.log";
const std::string OUTPUT_SUFFIX = "_DR_compatible";
const std::string OUTPUT_PREFIX = "recoded_";

// A 10-bit profile left out here would silently get the 8-bit default from pix_fmt_for_profile.
const std::vector<std::pair<std::string, std::string>> PROFILE_PIX_FMTS = {
    {"dnxhr_lb", "yuv422p"},      {"dnxhr_sq", "yuv422p"},      {"dnxhr_hq", "yuv422p"},
    {"dnxhr_hqx", "yuv422p10le"}, {"dnxhr_444", "yuv444p10le"},
};

const std::vector<std::pair<std::string, std::string>> DEEP_PICTURE_PROFILES = {
    {"high", "dnxhr_hqx"},
};

const std::string FFMPEG_PROGRESS_FILE_PATH = "ffmpeg_progress.log";

std::vector<std::string> quality_levels() {
    std::vector<std::string> levels;
    for (const ProfileRow& row : DNXHD_PROFILES)
        levels.push_back(row.level);
    return levels;
}

// Stands before COOKIES_BROWSERS, which copies it while being built.
const std::string NO_COOKIES_BROWSER = "none";
const std::vector<std::string> COOKIES_BROWSERS = {
    NO_COOKIES_BROWSER, "brave", "chrome", "chromium", "edge",
    "firefox",          "opera", "safari", "vivaldi",  "whale"};

const std::string& dnxhd_profile(const std::string& quality_level,
                                 const std::string& resolution_key) {
    for (const ProfileRow& row : DNXHD_PROFILES) {
        if (row.level != quality_level)
            continue;
        if (resolution_key == "1080p")
            return row.profile_1080p;
        if (resolution_key == "1440p")
            return row.profile_1440p;
        // Reached only once the level has matched, so when both arguments are unknown the error
        // names the level.
        throw std::out_of_range("Unknown resolution key '" + resolution_key + "'");
    }
    throw std::out_of_range("Unknown quality level '" + quality_level + "'");
}

const std::string& pix_fmt_for_profile(const std::string& profile) {
    // Bound by reference: with a copied pair, the returned pix_fmt would dangle.
    for (const auto& [name, pix_fmt] : PROFILE_PIX_FMTS)
        if (name == profile)
            return pix_fmt;
    return DEFAULT_VIDEO_PIX_FMT;
}

} // namespace config
