#include "engine/output_size.h"

#include "platform/text_reading.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// ffmpeg's DNxHR table: the bytes of 255 macroblocks (16x16 pixels) of a
// frame for each profile. A frame's size is its macroblocks' share of that,
// rounded to whole 4 KiB, and never under 8 KiB.
struct ProfileScale {
    std::string_view profile;
    std::uint64_t bytes_per_255_macroblocks;
};
constexpr std::array<ProfileScale, 5> profile_scales{{
    {"dnxhr_lb", 5888},
    {"dnxhr_sq", 18944},
    {"dnxhr_hq", 28672},
    {"dnxhr_hqx", 28672},
    {"dnxhr_444", 57344},
}};

// The atoms of a QuickTime file that do not grow with its length, and what
// its sample tables hold for each video frame and each second of audio.
constexpr double container_bytes = 4096;
constexpr double table_bytes_per_frame = 8;
constexpr double table_bytes_per_audio_second = 32;

} // namespace

std::optional<std::uint64_t> dnxhr_frame_bytes(std::string_view profile, int width, int height) {
    for (const ProfileScale& scale : profile_scales) {
        if (scale.profile != profile)
            continue;
        const auto macroblocks = static_cast<std::uint64_t>((width + 15) / 16) *
                                 static_cast<std::uint64_t>((height + 15) / 16);
        const std::uint64_t bytes = macroblocks * scale.bytes_per_255_macroblocks / 255;
        const std::uint64_t rounded = (bytes + 2048) / 4096 * 4096;
        return rounded < 8192 ? 8192 : rounded;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> estimated_output_bytes(const OutputShape& shape) {
    const std::optional<std::uint64_t> frame =
        dnxhr_frame_bytes(shape.profile, shape.width, shape.height);
    if (!frame || !(shape.frame_rate > 0) || !(shape.duration > 0) ||
        !std::isfinite(shape.frame_rate * shape.duration))
        return std::nullopt;
    const double frames = std::round(shape.duration * shape.frame_rate);
    const double video = frames * (static_cast<double>(*frame) + table_bytes_per_frame);
    double audio = 0;
    for (const AudioShape& track : shape.audio_tracks)
        audio += shape.duration *
                 (static_cast<double>(track.channels) * track.sample_bytes * track.sample_rate +
                  (track.channels > 0 ? table_bytes_per_audio_second : 0));
    return static_cast<std::uint64_t>(video + audio + container_bytes);
}

std::optional<double> parse_frame_rate(std::string_view rate) {
    const size_t slash = rate.find('/');
    const std::optional<double> numerator = text::exact_number<double>(rate.substr(0, slash));
    const std::optional<double> denominator =
        slash == std::string_view::npos ? 1.0 : text::exact_number<double>(rate.substr(slash + 1));
    if (!numerator || !denominator || !(*denominator > 0) || !(*numerator > 0))
        return std::nullopt;
    const double value = *numerator / *denominator;
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::string decimal_size(std::uint64_t bytes) {
    constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // 999.96 MB would show as "1000.0 MB": it is 1.0 GB.
    while (value >= 999.95 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}
