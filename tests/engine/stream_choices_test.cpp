// What the conversion keeps of a source's depth, sound and timing, from
// probe documents shaped as ffprobe 5.1 and 7.1 print them.

#include "engine/config.h"
#include "engine/stream_choices.h"

#include <gtest/gtest.h>

namespace {

// ---- Picture depth

struct BitsCase {
    std::string name;
    nlohmann::json stream;
    int bits;
    friend void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }
};

class PictureBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(PictureBits, FollowFromTheRawSampleSizeOrThePixelFormat) {
    EXPECT_EQ(picture_bits(GetParam().stream), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PictureBits,
    ::testing::Values(
        BitsCase{"h264_8_bit", {{"pix_fmt", "yuv420p"}, {"bits_per_raw_sample", "8"}}, 8},
        BitsCase{"full_range_mjpeg", {{"pix_fmt", "yuvj422p"}}, 8},
        BitsCase{"semi_planar_8_bit", {{"pix_fmt", "nv12"}}, 8},
        BitsCase{"packed_rgb", {{"pix_fmt", "rgb24"}}, 8},
        BitsCase{"nothing_stated", nlohmann::json::object(), 8},
        // HEVC states no raw sample size: the pixel format tells.
        BitsCase{"hevc_main_10", {{"pix_fmt", "yuv420p10le"}}, 10},
        BitsCase{"prores_422", {{"pix_fmt", "yuv422p10le"}, {"bits_per_raw_sample", "10"}}, 10},
        BitsCase{"prores_4444", {{"pix_fmt", "yuv422p12le"}, {"bits_per_raw_sample", "12"}}, 12},
        BitsCase{"hardware_p010", {{"pix_fmt", "p010le"}}, 10},
        BitsCase{"grey_10", {{"pix_fmt", "gray10be"}}, 10},
        BitsCase{"png_16_bit", {{"pix_fmt", "rgb48be"}}, 16},
        BitsCase{"planar_rgb_12", {{"pix_fmt", "gbrp12le"}}, 12},
        BitsCase{"raw_size_above_the_format",
                 {{"pix_fmt", "yuv420p"}, {"bits_per_raw_sample", "10"}},
                 10}),
    [](const auto& p) { return p.param.name; });

struct DepthCase {
    std::string level;
    std::string resolution_key;
    int bits;
    std::string profile;
    std::string note = {}; // empty when none
    friend void PrintTo(const DepthCase& c, std::ostream* os) {
        *os << c.level << "/" << c.resolution_key << "/" << c.bits;
    }
};

class Depth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depth, ChoosesTheProfileAndTellsWhatWasLost) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(profile_for_depth(c.level, config::dnxhd_profile(c.level, c.resolution_key), c.bits),
              c.profile);
    EXPECT_EQ(depth_note(c.level, c.resolution_key, c.bits).value_or(""), c.note);
}

const std::string to_8_from_10 = " the picture was converted to 8 bits per component: the source "
                                 "has 10, which \"high\" and \"archive\" keep.";

INSTANTIATE_TEST_SUITE_P(
    LevelsAndHeights, Depth,
    ::testing::Values(
        // 8 bits: the table's profile, as always.
        DepthCase{"low", "1080p", 8, "dnxhr_lb"}, DepthCase{"medium", "1440p", 8, "dnxhr_hq"},
        DepthCase{"high", "1080p", 8, "dnxhr_hq"}, DepthCase{"archive", "1440p", 8, "dnxhr_444"},
        // 10 bits: HQX at "high" at every height; "archive" as it was.
        DepthCase{"high", "1080p", 10, "dnxhr_hqx"}, DepthCase{"high", "1440p", 10, "dnxhr_hqx"},
        DepthCase{"archive", "1080p", 10, "dnxhr_hqx"},
        DepthCase{"archive", "1440p", 10, "dnxhr_444"},
        // "low" and "medium" stay 8-bit, and say so; HQ is 8-bit too.
        DepthCase{"low", "1080p", 10, "dnxhr_lb", "At \"low\"" + to_8_from_10},
        DepthCase{"medium", "1080p", 10, "dnxhr_sq", "At \"medium\"" + to_8_from_10},
        DepthCase{"medium", "1440p", 10, "dnxhr_hq", "At \"medium\"" + to_8_from_10},
        // DNxHR holds 10 bits at most.
        DepthCase{"medium", "1080p", 12, "dnxhr_sq",
                  "At \"medium\" the picture was converted to 8 bits per component: the source "
                  "has 12, of which \"high\" and \"archive\" keep 10."},
        DepthCase{"high", "1080p", 12, "dnxhr_hqx"}));

// ---- Sound depth

struct TrackCase {
    std::string name;
    nlohmann::json track;
    bool deep;
    friend void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }
};

class TrackDepth : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackDepth, IsOver16BitsOnlyForPcmAndLosslessTracks) {
    EXPECT_EQ(carries_more_than_16_bits(GetParam().track), GetParam().deep);
}

nlohmann::json track(const std::string& codec, const std::string& sample_fmt, int bits_per_sample,
                     std::optional<int> raw) {
    nlohmann::json t{
        {"codec_name", codec}, {"sample_fmt", sample_fmt}, {"bits_per_sample", bits_per_sample}};
    if (raw)
        t["bits_per_raw_sample"] = std::to_string(*raw);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TrackDepth,
    ::testing::Values(TrackCase{"pcm_s16le", track("pcm_s16le", "s16", 16, {}), false},
                      TrackCase{"pcm_s24le", track("pcm_s24le", "s32", 24, 24), true},
                      TrackCase{"pcm_s24be", track("pcm_s24be", "s32", 24, 24), true},
                      TrackCase{"pcm_s32le", track("pcm_s32le", "s32", 32, 32), true},
                      TrackCase{"pcm_f32le", track("pcm_f32le", "flt", 32, {}), true},
                      TrackCase{"pcm_mulaw", track("pcm_mulaw", "s16", 8, {}), false},
                      TrackCase{"flac_16", track("flac", "s16", 0, 16), false},
                      TrackCase{"flac_24", track("flac", "s32", 0, 24), true},
                      TrackCase{"alac_24", track("alac", "s32p", 0, 24), true},
                      // Lossy codecs decode to float, which is no depth of
                      // the recording.
                      TrackCase{"aac", track("aac", "fltp", 0, {}), false},
                      TrackCase{"opus", track("opus", "fltp", 0, {}), false},
                      TrackCase{"mp3", track("mp3", "fltp", 0, {}), false},
                      TrackCase{"ac3", track("ac3", "fltp", 0, {}), false},
                      TrackCase{"not_an_object", nlohmann::json::array(), false}),
    [](const auto& p) { return p.param.name; });

TEST(AudioCodecs, EachTrackIsJudgedByItself) {
    const nlohmann::json document{{"streams",
                                   {track("pcm_s24le", "s32", 24, 24), track("aac", "fltp", 0, {}),
                                    track("flac", "s32", 0, 24)}}};
    EXPECT_EQ(audio_codecs(document, "pcm_s16le"),
              (std::vector<std::string>{"pcm_s24le", "pcm_s16le", "pcm_s24le"}));
    EXPECT_EQ(audio_codecs(nlohmann::json{{"streams", nlohmann::json::array()}}, "pcm_s16le"),
              std::vector<std::string>{});
}

TEST(AudioCodecs, ShareOneOptionWhenAllTracksShareTheCodec) {
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(audio_codec_arguments({}), Arguments{});
    EXPECT_EQ(audio_codec_arguments({"pcm_s16le"}), (Arguments{"-c:a", "pcm_s16le"}));
    EXPECT_EQ(audio_codec_arguments({"pcm_s16le", "pcm_s16le"}), (Arguments{"-c:a", "pcm_s16le"}));
    EXPECT_EQ(audio_codec_arguments({"pcm_s24le"}), (Arguments{"-c:a", "pcm_s24le"}));
    EXPECT_EQ(audio_codec_arguments({"pcm_s16le", "pcm_s24le", "pcm_s16le"}),
              (Arguments{"-c:a:0", "pcm_s16le", "-c:a:1", "pcm_s24le", "-c:a:2", "pcm_s16le"}));
}

TEST(AudioCodecs, WriteTheirSampleSize) {
    EXPECT_EQ(pcm_sample_bytes("pcm_s16le"), 2);
    EXPECT_EQ(pcm_sample_bytes("pcm_s24le"), 3);
    EXPECT_EQ(pcm_sample_bytes("pcm_s32le"), 4);
    EXPECT_EQ(pcm_sample_bytes("aac"), 2);
}

// ---- Frame rate

TEST(StandardRate, IsTheNearestOneTheCameraWouldRecordAt) {
    const std::vector<std::pair<double, std::string>> cases{
        {30.01, "30"},           {29.83, "30"},      {24.8, "25"},
        {27.02, "25"},           {28.0, "30"},       {30000.0 / 1001, "29.97"},
        {2997.0 / 100, "29.97"}, {23.976, "23.976"}, {24000.0 / 1001, "23.976"},
        {59.94, "59.94"},        {60.3, "60"},       {47.0, "48"},
        {119.88, "119.88"},      {100.4, "100"},     {240.0, "120"}};
    for (const auto& [rate, shown] : cases)
        EXPECT_EQ(nearest_standard_rate(rate).shown, shown) << rate;
    EXPECT_EQ(nearest_standard_rate(29.97).ffmpeg_rate, "30000/1001");
    EXPECT_EQ(nearest_standard_rate(30.01).ffmpeg_rate, "30");
}

// A video probe's first stream with these rates, and its length in ticks of
// a 1/90000 clock when known.
nlohmann::json rates(const std::string& base, const std::string& average,
                     std::optional<long long> duration_ts = {}) {
    nlohmann::json stream{{"r_frame_rate", base}, {"avg_frame_rate", average}};
    if (duration_ts)
        stream["duration_ts"] = *duration_ts;
    return stream;
}

// get_frame_times' document for packets with these timestamps, in this
// order, in ticks of `time_base`.
nlohmann::json packets(const std::vector<long long>& pts,
                       const std::string& time_base = "1/90000") {
    nlohmann::json document{{"packets", nlohmann::json::array()},
                            {"streams", {{{"time_base", time_base}}}}};
    for (const long long t : pts)
        document["packets"].push_back({{"pts", t}});
    return document;
}

// `count` timestamps `spacing` apart, the n-th moved by `jitter(n)`.
std::vector<long long> spaced(
    int count, long long spacing, long long (*jitter)(int) = [](int) { return 0LL; }) {
    std::vector<long long> pts;
    for (int n = 0; n < count; ++n)
        pts.push_back(n * spacing + jitter(n));
    return pts;
}

long long phone_jitter(int n) {
    return (n * 37 % 11 - 5) * 90; // up to 5 ms either way
}

const nlohmann::json phone_clip = rates("90000/2999", "4050000/148156", 44 * 2999 + 16200);
const long long long_phone_ticks = 35999LL * 2999 + 16200;
const nlohmann::json long_phone_clip =
    rates("90000/2999", std::to_string(36000LL * 90000) + "/" + std::to_string(long_phone_ticks),
          long_phone_ticks);

struct RateCase {
    std::string name;
    nlohmann::json stream;
    bool probes_frames;
    std::optional<nlohmann::json> frame_times;
    std::string steady = {}; // the rate shown; empty when the source keeps its own
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
};

class Rate : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rate, IsMadeSteadyOnlyWhereItVaries) {
    const RateCase& c = GetParam();
    EXPECT_EQ(needs_frame_times(c.stream), c.probes_frames);
    const std::optional<SteadyRate> rate = steady_rate(c.stream, c.frame_times);
    EXPECT_EQ(rate ? rate->shown : "", c.steady);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Rate,
    ::testing::Values(
        // Steady clips say so in their rates, whatever their clock: no
        // probe of their frames.
        RateCase{"constant_30_on_a_90_khz_clock", rates("30/1", "30/1"), false, std::nullopt},
        RateCase{"constant_ntsc", rates("30000/1001", "30000/1001"), false, std::nullopt},
        RateCase{"odd_but_steady_12_5", rates("25/2", "25/2"), false, std::nullopt},
        RateCase{"odd_but_steady_15", rates("15/1", "15/1"), false, std::nullopt},
        RateCase{"no_average_stated", rates("25/1", "0/0"), false, std::nullopt},
        // Rates that leave it open, with frames that come steadily.
        RateCase{"clock_base_rate_steady_frames", rates("90000/1", "30/1"), true,
                 packets(spaced(120, 3000))},
        RateCase{"interlaced_field_rate", rates("50/1", "25/1"), true, packets(spaced(60, 3600))},
        RateCase{"steady_at_a_clocks_odd_rate", rates("90000/2999", "90000/2999", 359880), true,
                 packets(spaced(120, 2999))},
        // B-frames: the packets come in decoding order.
        RateCase{"reordered_frames", rates("90000/1", "25/1"), true,
                 packets({0, 10800, 3600, 7200, 21600, 14400, 18000, 25200})},
        // Matroska's millisecond clock at 29.97: 33 and 34 ms apart.
        RateCase{"millisecond_clock", rates("90000/1", "2997/100"), true,
                 packets({0, 33, 67, 100, 133, 167, 200, 234, 267, 300}, "1/1000")},
        // Frames that come at varying times.
        RateCase{"phone_near_30_on_a_clock", rates("90000/1", "2983/100"), true,
                 packets(spaced(120, 3017, phone_jitter)), "30"},
        RateCase{"phone_near_30", rates("30/1", "2983/100"), true,
                 packets(spaced(120, 3017, phone_jitter)), "30"},
        RateCase{"phone_near_25", rates("25/1", "124/5"), true,
                 packets(spaced(120, 3629, phone_jitter)), "25"},
        // ffprobe 7.1 gives such an H.264 stream's rate of fields.
        RateCase{"phone_near_30_with_its_field_rate", rates("60/1", "2983/100"), true,
                 packets(spaced(120, 3017, phone_jitter)), "30"},
        // A phone's 60 frames a second, some of them dropped: the base
        // rate stays.
        RateCase{"phone_at_60_dropping_frames", rates("60/1", "50/1"), true,
                 packets({0, 1500, 3000, 4500, 7500, 9000, 10500, 13500, 15000, 16500, 18000}),
                 "60"},
        // As an Android phone records: every frame 2999 ticks long but the
        // last, which lasts 0.18 s (16200 ticks), so that the average of
        // these 45 frames is 27.34.
        RateCase{"phone_with_a_long_last_frame", phone_clip, true, packets(spaced(45, 2999)), "30"},
        // Over 20 minutes the long last frame hardly moves the average
        // (30.006), but it is still time that the spacing does not account
        // for.
        RateCase{"long_phone_clip", long_phone_clip, true, packets(spaced(120, 2999)), "30"},
        // Nothing to tell by: kept as it is.
        RateCase{"frames_not_probed", rates("90000/1", "2983/100"), true, std::nullopt},
        RateCase{"frames_without_timestamps", rates("90000/1", "2983/100"), true,
                 nlohmann::json{{"packets", {{{"pts", "N/A"}}}},
                                {"streams", {{{"time_base", "1/90000"}}}}}}),
    [](const auto& p) { return p.param.name; });

TEST(Rate, TheNoteTellsTheRateAndTheSourcesAverage) {
    const std::optional<SteadyRate> rate = steady_rate(phone_clip, packets(spaced(45, 2999)));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->ffmpeg_rate, "30");
    EXPECT_EQ(rate_note(*rate), "The frame rate was made steady at 30 frames a second for "
                                "editing: the source's varies, 27.34 frames a second on average.");
}

TEST(Rate, IsFfmpegsOutputRate) {
    EXPECT_EQ(rate_arguments(nearest_standard_rate(29.97)),
              (std::vector<std::string>{"-r", "30000/1001"}));
    EXPECT_EQ(rate_arguments(std::nullopt), std::vector<std::string>{});
}

} // namespace
