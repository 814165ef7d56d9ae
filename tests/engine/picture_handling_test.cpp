#include "engine/picture_handling.h"

#include <gtest/gtest.h>

namespace {

struct HandlingCase {
    std::string name;
    // The first video stream as the video probe gives it.
    nlohmann::json stream;
    // ffmpeg's "-vf" chain: empty when the picture passes as it always has.
    std::string filters = {};
    std::string too_small = {}; // the user's line; empty when the picture fits
    std::string note = {};      // the Success message's line; empty when none
    friend void PrintTo(const HandlingCase& c, std::ostream* os) { *os << c.name; }
};

nlohmann::json stream(int width, int height, nlohmann::json more = nlohmann::json::object()) {
    more["width"] = width;
    more["height"] = height;
    if (!more.contains("pix_fmt"))
        more["pix_fmt"] = "yuv420p";
    return more;
}

const std::string deinterlaced_tff =
    "The picture was deinterlaced: the source is interlaced (top field first), the output is "
    "progressive at the source's frame rate.";
const std::string deinterlaced_bff =
    "The picture was deinterlaced: the source is interlaced (bottom field first), the output is "
    "progressive at the source's frame rate.";

class Handling : public ::testing::TestWithParam<HandlingCase> {};

TEST_P(Handling, FollowsFromTheProbedStreamAlone) {
    const HandlingCase& c = GetParam();
    const PictureHandling picture = picture_handling(c.stream);
    EXPECT_EQ(video_filters(picture), c.filters);
    EXPECT_EQ(too_small_for_dnxhr(picture).value_or(""), c.too_small);
    const std::vector<std::string> notes = picture_notes(picture);
    EXPECT_EQ(notes.empty() ? "" : notes.at(0), c.note);
    EXPECT_LE(notes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Handling,
    ::testing::Values(
        // Nothing stated, progressive: untouched, as it always was.
        HandlingCase{"untagged_progressive", stream(1920, 1080, {{"field_order", "progressive"}}),
                     ""},
        HandlingCase{"unknown_everything",
                     stream(1920, 1080,
                            {{"color_space", "unknown"},
                             {"color_primaries", "unknown"},
                             {"color_transfer", "unknown"},
                             {"color_range", "unknown"},
                             {"field_order", "unknown"}}),
                     ""},
        // Stated whole and in limited range: ffmpeg keeps it.
        HandlingCase{"bt709_whole",
                     stream(1280, 720,
                            {{"color_space", "bt709"},
                             {"color_primaries", "bt709"},
                             {"color_transfer", "bt709"},
                             {"color_range", "tv"}}),
                     ""},
        HandlingCase{"hlg_whole",
                     stream(3840, 2160,
                            {{"pix_fmt", "yuv420p10le"},
                             {"color_space", "bt2020nc"},
                             {"color_primaries", "bt2020"},
                             {"color_transfer", "arib-std-b67"},
                             {"color_range", "tv"}}),
                     ""},
        // A webcam's MJPEG: the matrix alone, full range. HD: BT.709
        // primaries and transfer, the matrix kept.
        HandlingCase{"mjpeg_hd_matrix_only",
                     stream(1920, 1080,
                            {{"pix_fmt", "yuvj422p"},
                             {"color_space", "bt470bg"},
                             {"color_range", "pc"},
                             {"field_order", "progressive"}}),
                     "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt470bg"},
        // SD: the primaries of the picture's TV system.
        HandlingCase{"pal_sd_matrix_only", stream(720, 576, {{"color_space", "bt470bg"}}),
                     "setparams=color_primaries=bt470bg:color_trc=bt709:colorspace=bt470bg"},
        HandlingCase{"ntsc_sd_matrix_only", stream(720, 480, {{"color_space", "smpte170m"}}),
                     "setparams=color_primaries=smpte170m:color_trc=bt709:colorspace=smpte170m"},
        // Primaries and transfer without the matrix: the size's matrix.
        HandlingCase{
            "hd_without_matrix",
            stream(1920, 1080, {{"color_primaries", "bt709"}, {"color_transfer", "bt709"}}),
            "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"},
        // A BT.2020 matrix goes with BT.2020 primaries.
        HandlingCase{
            "bt2020_matrix_and_pq",
            stream(3840, 2160, {{"color_space", "bt2020nc"}, {"color_transfer", "smpte2084"}}),
            "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc"},
        // Whole but full range: written again, as a full-range picture is
        // converted to the profile's limited range.
        HandlingCase{"full_range_whole",
                     stream(1280, 720,
                            {{"pix_fmt", "yuvj420p"},
                             {"color_space", "bt709"},
                             {"color_primaries", "bt709"},
                             {"color_transfer", "bt709"},
                             {"color_range", "pc"}}),
                     "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"},
        // Names that are not ffmpeg's own never reach the filter chain.
        HandlingCase{"foreign_names",
                     stream(1920, 1080,
                            {{"color_space", "bt709,drawtext=text=x"},
                             {"color_primaries", "reserved"},
                             {"color_transfer", 7},
                             {"color_range", 1},
                             {"field_order", false}}),
                     ""},
        HandlingCase{"rgb_source", stream(1280, 720, {{"pix_fmt", "gbrp"}, {"color_space", "gbr"}}),
                     ""},
        // Interlaced: bwdif with the field shown first.
        HandlingCase{"camcorder_1080i_tff", stream(1920, 1080, {{"field_order", "tt"}}),
                     "bwdif=mode=send_frame:parity=tff:deint=all", "", deinterlaced_tff},
        HandlingCase{"dv_bff", stream(720, 576, {{"field_order", "bb"}}),
                     "bwdif=mode=send_frame:parity=bff:deint=all", "", deinterlaced_bff},
        HandlingCase{"top_coded_bottom_shown", stream(720, 480, {{"field_order", "tb"}}),
                     "bwdif=mode=send_frame:parity=bff:deint=all", "", deinterlaced_bff},
        HandlingCase{"bottom_coded_top_shown", stream(720, 480, {{"field_order", "bt"}}),
                     "bwdif=mode=send_frame:parity=tff:deint=all", "", deinterlaced_tff},
        // Both at once: the fields first, then the description.
        HandlingCase{"interlaced_matrix_only",
                     stream(1920, 1080, {{"field_order", "tt"}, {"color_space", "bt470bg"}}),
                     "bwdif=mode=send_frame:parity=tff:deint=all,"
                     "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt470bg",
                     "", deinterlaced_tff},
        // Too small, as shown: a quarter turn swaps the sides.
        HandlingCase{"portrait_320x240",
                     stream(320, 240, {{"side_data_list", {{{"rotation", 90}}}}}), "",
                     "The picture is 240x320 pixels; DNxHR needs at least 256x120."},
        HandlingCase{"portrait_other_way",
                     stream(320, 240, {{"side_data_list", {{{"rotation", -270}}}}}), "",
                     "The picture is 240x320 pixels; DNxHR needs at least 256x120."},
        HandlingCase{"upside_down_fits",
                     stream(320, 240, {{"side_data_list", {{{"rotation", 180}}}}}), ""},
        HandlingCase{"icon_64", stream(64, 64), "",
                     "The picture is 64x64 pixels; DNxHR needs at least 256x120."},
        HandlingCase{"smallest_that_fits", stream(256, 120), ""},
        HandlingCase{"one_line_short", stream(256, 119), "",
                     "The picture is 256x119 pixels; DNxHR needs at least 256x120."},
        HandlingCase{"size_not_known", nlohmann::json{{"height", "tall"}}, ""}),
    [](const auto& p) { return p.param.name; });

} // namespace
