#include "engine/stream_choices.h"

#include "engine/config.h"
#include "engine/output_size.h"
#include "platform/text_reading.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace {

// A text entry of a probe document's object; empty when missing or not a
// text.
std::string text_of(const nlohmann::json& object, const char* member) {
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number that ffprobe writes as a text ("bits_per_raw_sample":
// "10") or as a number ("bits_per_sample": 24); 0 when it is neither.
long long whole_number(const nlohmann::json& object, const char* member) {
    const auto it = object.find(member);
    if (it == object.end())
        return 0;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_string())
        return text::exact_number<long long>(it->get_ref<const std::string&>()).value_or(0);
    return 0;
}

// ---- Picture depth

// The pixel formats whose names do not end in their bits per component:
// packed and semi-planar ones, as ffmpeg 5.1 and 7.1 name them.
struct PackedFormat {
    std::string_view name; // without "le" or "be"
    int bits;
};
constexpr std::array<PackedFormat, 26> packed_formats{{
    {"p010", 10},    {"p012", 12},  {"p016", 16},  {"p210", 10},   {"p212", 12},   {"p216", 16},
    {"p410", 10},    {"p412", 12},  {"p416", 16},  {"nv20", 10},   {"y210", 10},   {"y212", 12},
    {"y216", 16},    {"xv30", 10},  {"xv36", 12},  {"xv48", 16},   {"v30x", 10},   {"x2rgb10", 10},
    {"x2bgr10", 10}, {"rgb48", 16}, {"bgr48", 16}, {"rgba64", 16}, {"bgra64", 16}, {"ayuv64", 16},
    {"xyz12", 12},   {"v210", 10},
}};

// The bits per component that the pixel format `name` holds: the number at
// the end of a planar format's name ("yuv420p10le", "gbrap12be"), a grey
// one's ("gray10le", "ya16le") or a float one's ("grayf32le"), or the
// table's; 8 for every other ("yuv420p", "nv12", "rgb24").
int pix_fmt_bits(std::string_view name) {
    if (name.ends_with("le") || name.ends_with("be"))
        name.remove_suffix(2);
    for (const PackedFormat& format : packed_formats)
        if (format.name == name)
            return format.bits;
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0)
        --digits;
    const std::string_view base = name.substr(0, digits);
    if (digits == name.size() || base.empty())
        return 8;
    if (base.ends_with('p') || base.ends_with('f') || base == "gray" || base == "ya")
        return text::exact_number<int>(name.substr(digits)).value_or(8);
    return 8;
}

// The quality levels named as the window offers them: "\"high\" and
// \"archive\"".
std::string named_levels(const std::vector<std::string>& levels) {
    std::string named;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i > 0)
            named += i + 1 == levels.size() ? " and " : ", ";
        named += "\"" + levels[i] + "\"";
    }
    return named;
}

// The words of the depth note: the source's `bits`, of which `keeping`
// keep `kept`.
std::string depth_note_text(const std::string& quality_level, int bits, int kept,
                            const std::vector<std::string>& keeping) {
    const std::string which = named_levels(keeping);
    const std::string kept_text = kept >= bits
                                      ? "which " + which + " keep"
                                      : "of which " + which + " keep " + std::to_string(kept);
    return "At \"" + quality_level +
           "\" the picture was converted to 8 bits per component: the source has " +
           std::to_string(bits) + ", " + kept_text + ".";
}

// ---- Sound depth

// Codecs that store samples as they were recorded, however deep.
constexpr std::array<std::string_view, 8> lossless_audio_codecs{"flac", "alac",   "wavpack", "tta",
                                                                "mlp",  "truehd", "ape",     "tak"};

// ---- Frame rate

// A rate as ffprobe writes it, as a fraction in lowest terms.
struct Fraction {
    long long num = 0;
    long long den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

std::optional<Fraction> fraction_of(const std::string& rate) {
    const size_t slash = rate.find('/');
    const std::string_view text(rate);
    const std::optional<long long> num = text::exact_number<long long>(text.substr(0, slash));
    const std::optional<long long> den =
        slash == std::string::npos ? 1LL : text::exact_number<long long>(text.substr(slash + 1));
    if (!num || !den || *num <= 0 || *den <= 0)
        return std::nullopt;
    const long long divisor = std::gcd(*num, *den);
    return Fraction{*num / divisor, *den / divisor};
}

// Above this a base rate is a clock's ticks, not frames.
constexpr double highest_camera_rate = 120;

// A base rate a camera records at: whole ("30/1"), a half ("25/2") or one
// of NTSC's ("30000/1001"). Others are what a clock's ticks between two
// frames make of it (90000/2999).
bool is_camera_rate(const Fraction& rate) {
    return rate.value() <= highest_camera_rate &&
           (rate.den == 1 || rate.den == 2 || rate.den == 1001);
}

// The average rate that agrees with the base rate: the same to 0.1 %, as
// every container states a steady stream's.
bool agrees(double average, double base) {
    return std::abs(average / base - 1) <= 0.001;
}

struct StandardRate {
    const char* ffmpeg_rate;
    const char* shown;
    double value;
    bool ntsc;
};
constexpr std::array<StandardRate, 12> standard_rates{{
    {"24000/1001", "23.976", 24000.0 / 1001, true},
    {"24", "24", 24, false},
    {"25", "25", 25, false},
    {"30000/1001", "29.97", 30000.0 / 1001, true},
    {"30", "30", 30, false},
    {"48", "48", 48, false},
    {"50", "50", 50, false},
    {"60000/1001", "59.94", 60000.0 / 1001, true},
    {"60", "60", 60, false},
    {"100", "100", 100, false},
    {"120000/1001", "119.88", 120000.0 / 1001, true},
    {"120", "120", 120, false},
}};

// How the first frames of a stream come, from their timestamps.
struct FrameTiming {
    bool uniform = false; // at one spacing, to a tick
    double rate = 0;      // frames a second over them
    double tick = 0;      // seconds of one unit of their timestamps
    double shortest = 0;  // seconds between the two closest
};

// The timestamps of get_frame_times' document, in presentation order. A
// frame whose packet comes after the last one read may be shown before
// frames read: with frames reordered (B-frames, at most 16 deep) only the
// last 16 presentation times can lack one before them, and they go, unless
// the stream ended before the probe's count.
std::vector<long long> presentation_times(const nlohmann::json& document) {
    std::vector<long long> times;
    const nlohmann::json packets = document.value("packets", nlohmann::json::array());
    if (!packets.is_array())
        return times;
    for (const nlohmann::json& packet : packets) {
        const nlohmann::json pts =
            packet.is_object() ? packet.value("pts", nlohmann::json()) : nlohmann::json();
        if (pts.is_number_integer())
            times.push_back(pts.get<long long>());
    }
    std::sort(times.begin(), times.end());
    constexpr size_t reorder_depth = 16;
    if (packets.size() >= static_cast<size_t>(frame_times_count) && times.size() > reorder_depth)
        times.resize(times.size() - reorder_depth);
    return times;
}

std::optional<FrameTiming> frame_timing(const nlohmann::json& document) {
    if (!document.is_object())
        return std::nullopt;
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_array() || streams->empty() ||
        !streams->at(0).is_object())
        return std::nullopt;
    const std::optional<Fraction> time_base = fraction_of(text_of(streams->at(0), "time_base"));
    const std::vector<long long> times = presentation_times(document);
    if (!time_base || times.size() < 3)
        return std::nullopt;
    const double spacing =
        static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
    if (!(spacing > 0))
        return std::nullopt;
    FrameTiming timing;
    timing.tick = time_base->value();
    timing.rate = 1 / (spacing * timing.tick);
    // A millisecond clock (Matroska's) writes 29.97 frames a second 33 and
    // 34 ms apart: one tick either way is still one spacing.
    const double allowed = 1 + spacing * 0.002;
    std::vector<long long> spacings;
    for (size_t i = 1; i < times.size(); ++i)
        spacings.push_back(times[i] - times[i - 1]);
    timing.uniform = std::all_of(spacings.begin(), spacings.end(), [&](long long between) {
        return std::abs(static_cast<double>(between) - spacing) <= allowed;
    });
    timing.shortest =
        static_cast<double>(*std::min_element(spacings.begin(), spacings.end())) * timing.tick;
    return timing;
}

// Whether a stream whose first frames come steadily at `timing` keeps that
// rate to its end: its average differs from it by less than one frame over
// the stream's length (one frame that lasts five, a phone's last, does
// not). Without the stream's length, to 0.5 %.
bool keeps_its_spacing(const nlohmann::json& stream, const FrameTiming& timing, double average) {
    const long long duration_ts = whole_number(stream, "duration_ts");
    if (duration_ts > 0)
        return static_cast<double>(duration_ts) * timing.tick * std::abs(timing.rate - average) <=
               1;
    return std::abs(average / timing.rate - 1) <= 0.005;
}

// The rate a stream whose frames come at `timing` was recorded at: its
// base rate where that is a camera's, else its average.
double recorded_rate(const nlohmann::json& stream, const FrameTiming& timing) {
    const std::optional<Fraction> base = fraction_of(text_of(stream, "r_frame_rate"));
    const std::optional<double> average = parse_frame_rate(text_of(stream, "avg_frame_rate"));
    if (!base || base->value() > highest_camera_rate)
        return average.value_or(timing.rate);
    // Of an H.264 or HEVC stream whose frames' times fit no rate, ffprobe
    // 7.1 gives the rate of fields as the base rate, twice what 5.1 gives.
    // Frames at the base rate come, now and then, as close as it allows;
    // where none comes within a fifth more than that, it counts fields.
    if (timing.shortest * base->value() >= 1.2)
        return base->value() / 2;
    return base->value();
}

std::string two_decimals(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

} // namespace

int picture_bits(const nlohmann::json& stream) {
    const auto raw = static_cast<int>(whole_number(stream, "bits_per_raw_sample"));
    return std::max({8, raw, pix_fmt_bits(text_of(stream, "pix_fmt"))});
}

std::string profile_for_depth(const std::string& quality_level, const std::string& table_profile,
                              int bits) {
    if (bits <= 8)
        return table_profile;
    for (const auto& [level, profile] : config::DEEP_PICTURE_PROFILES)
        if (level == quality_level)
            return profile;
    return table_profile;
}

int profile_bits(const std::string& profile) {
    return pix_fmt_bits(config::pix_fmt_for_profile(profile));
}

std::optional<std::string> depth_note(const std::string& quality_level,
                                      const std::string& resolution_key, int bits) {
    const auto profile_at = [&](const std::string& level) {
        return profile_for_depth(level, config::dnxhd_profile(level, resolution_key), bits);
    };
    if (bits <= 8 || profile_bits(profile_at(quality_level)) > 8)
        return std::nullopt;
    std::vector<std::string> keeping;
    int kept = 8;
    for (const config::ProfileRow& row : config::DNXHD_PROFILES) {
        const int row_bits = profile_bits(profile_at(row.level));
        if (row_bits > 8)
            keeping.push_back(row.level);
        kept = std::max(kept, std::min(row_bits, bits));
    }
    return depth_note_text(quality_level, bits, kept, keeping);
}

bool carries_more_than_16_bits(const nlohmann::json& track) {
    if (!track.is_object())
        return false;
    const std::string codec = text_of(track, "codec_name");
    const bool lossless = codec.starts_with("pcm_") ||
                          std::find(lossless_audio_codecs.begin(), lossless_audio_codecs.end(),
                                    codec) != lossless_audio_codecs.end();
    return lossless && std::max(whole_number(track, "bits_per_raw_sample"),
                                whole_number(track, "bits_per_sample")) > 16;
}

std::vector<std::string> audio_codecs(const nlohmann::json& document, const std::string& codec) {
    std::vector<std::string> codecs;
    const auto streams = document.find("streams");
    if (!document.is_object() || streams == document.end() || !streams->is_array())
        return codecs;
    for (const nlohmann::json& track : *streams)
        codecs.push_back(carries_more_than_16_bits(track) ? config::DEEP_AUDIO_CODEC : codec);
    return codecs;
}

std::vector<std::string> audio_codec_arguments(const std::vector<std::string>& codecs) {
    if (codecs.empty())
        return {};
    if (std::all_of(codecs.begin(), codecs.end(),
                    [&](const std::string& codec) { return codec == codecs.front(); }))
        return {"-c:a", codecs.front()};
    // Each track named once: where two options match a track, ffmpeg 7
    // warns that it takes the last.
    std::vector<std::string> arguments;
    for (size_t i = 0; i < codecs.size(); ++i)
        arguments.insert(arguments.end(), {"-c:a:" + std::to_string(i), codecs[i]});
    return arguments;
}

int pcm_sample_bytes(const std::string& codec) {
    for (const std::string_view kind : {"pcm_s", "pcm_u", "pcm_f"}) {
        if (!codec.starts_with(kind))
            continue;
        std::string_view bits = std::string_view(codec).substr(kind.size());
        bits = bits.substr(0, bits.find_first_not_of("0123456789"));
        const int value = text::exact_number<int>(bits).value_or(16);
        return value >= 8 ? value / 8 : 2;
    }
    return 2;
}

bool needs_frame_times(const nlohmann::json& stream) {
    const std::optional<Fraction> base = fraction_of(text_of(stream, "r_frame_rate"));
    const std::optional<double> average = parse_frame_rate(text_of(stream, "avg_frame_rate"));
    if (!base)
        return average.has_value();
    if (!is_camera_rate(*base))
        return true;
    return average && !agrees(*average, base->value());
}

std::optional<SteadyRate> steady_rate(const nlohmann::json& stream,
                                      const std::optional<nlohmann::json>& frame_times) {
    if (!stream.is_object() || !needs_frame_times(stream) || !frame_times)
        return std::nullopt;
    const std::optional<FrameTiming> timing = frame_timing(*frame_times);
    if (!timing)
        return std::nullopt;
    const std::optional<double> average = parse_frame_rate(text_of(stream, "avg_frame_rate"));
    const bool varies =
        !timing->uniform || (average && !keeps_its_spacing(stream, *timing, *average));
    if (!varies)
        return std::nullopt;
    SteadyRate rate = nearest_standard_rate(recorded_rate(stream, *timing));
    rate.source_average = average.value_or(timing->rate);
    return rate;
}

SteadyRate nearest_standard_rate(double rate) {
    const StandardRate* nearest = nullptr;
    for (const StandardRate& standard : standard_rates) {
        if (standard.ntsc && std::abs(rate / standard.value - 1) <= 0.0005)
            return {standard.ffmpeg_rate, standard.shown, standard.value, 0};
        if (!standard.ntsc && (nearest == nullptr ||
                               std::abs(standard.value - rate) < std::abs(nearest->value - rate)))
            nearest = &standard;
    }
    return {nearest->ffmpeg_rate, nearest->shown, nearest->value, 0};
}

std::vector<std::string> rate_arguments(const std::optional<SteadyRate>& rate) {
    if (!rate)
        return {};
    // ffmpeg's own output rate, not the fps filter: of a stream whose
    // packets state no durations (one without a rate of its own), ffmpeg
    // 5.1 tells the filter that the stream ends where its last frame
    // starts, and the filter drops that frame's time; the output rate
    // keeps it. QuickTime output is of constant rate by default in ffmpeg
    // 5.1 and 7.1 alike, so frames are repeated or dropped by their times.
    return {"-r", rate->ffmpeg_rate};
}

std::string rate_note(const SteadyRate& rate) {
    return "The frame rate was made steady at " + rate.shown +
           " frames a second for editing: the source's varies, " +
           two_decimals(rate.source_average) + " frames a second on average.";
}
