#include "engine/picture_handling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace {

// The names that ffprobe prints and setparams takes alike. "unknown",
// "reserved" and the RGB "matrix" ("gbr") are not among them: they state
// nothing that a YUV output could carry.
constexpr std::array<std::string_view, 12> primaries_names{
    "bt709",  "bt470m",   "bt470bg",  "smpte170m", "smpte240m", "film",
    "bt2020", "smpte428", "smpte431", "smpte432",  "jedec-p22", "ebu3213"};
constexpr std::array<std::string_view, 16> transfer_names{
    "bt709",     "bt470m",    "bt470bg",      "smpte170m",   "smpte240m",    "linear",
    "log100",    "log316",    "iec61966-2-4", "bt1361e",     "iec61966-2-1", "bt2020-10",
    "bt2020-12", "smpte2084", "smpte428",     "arib-std-b67"};
constexpr std::array<std::string_view, 11> matrix_names{
    "bt709",    "fcc",     "bt470bg",   "smpte170m",         "smpte240m",       "ycgco",
    "bt2020nc", "bt2020c", "smpte2085", "chroma-derived-nc", "chroma-derived-c"};

template <size_t N>
std::optional<std::string> stated(const nlohmann::json& stream, const char* member,
                                  const std::array<std::string_view, N>& names) {
    const auto it = stream.find(member);
    if (it == stream.end() || !it->is_string())
        return std::nullopt;
    const std::string& value = it->get_ref<const std::string&>();
    if (std::find(names.begin(), names.end(), value) == names.end())
        return std::nullopt;
    return value;
}

// A text entry of the stream; empty when missing or not a text.
std::string text_of(const nlohmann::json& stream, const char* member) {
    const auto it = stream.find(member);
    return it != stream.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int whole_number(const nlohmann::json& stream, const char* member) {
    const auto it = stream.find(member);
    if (it == stream.end() || !it->is_number())
        return 0;
    return static_cast<int>(it->get<double>());
}

// Whether the display matrix turns the picture a quarter, so that ffmpeg
// hands the encoder a picture with width and height swapped.
bool turned_a_quarter(const nlohmann::json& stream) {
    const auto list = stream.find("side_data_list");
    if (list == stream.end() || !list->is_array())
        return false;
    for (const nlohmann::json& side_data : *list) {
        if (!side_data.is_object())
            continue;
        const auto rotation = side_data.find("rotation");
        if (rotation != side_data.end() && rotation->is_number()) {
            const long degrees = std::lround(std::abs(rotation->get<double>()));
            return degrees % 180 == 90;
        }
    }
    return false;
}

// Where a source leaves them unstated, what an editor assumes for a picture
// of this size: BT.709 for HD; for SD the matrix and primaries of BT.601,
// those of 625-line PAL for 576 (or 288) lines and of 525-line NTSC for the
// rest, with BT.709's transfer, which BT.601's equals.
bool is_hd(int width, int height) {
    return width >= 1280 || height > 576;
}

std::string assumed_sd_system(int height) {
    return height == 576 || height == 288 ? "bt470bg" : "smpte170m";
}

std::optional<PictureHandling::Colour> colour_to_write(const nlohmann::json& stream, int width,
                                                       int height) {
    const std::optional<std::string> primaries = stated(stream, "color_primaries", primaries_names);
    const std::optional<std::string> transfer = stated(stream, "color_transfer", transfer_names);
    const std::optional<std::string> matrix = stated(stream, "color_space", matrix_names);
    const bool full_range =
        text_of(stream, "color_range") == "pc" || text_of(stream, "pix_fmt").starts_with("yuvj");
    // Nothing stated: the output states nothing either, and the editor
    // guesses the same for both. All three stated and no range to convert:
    // ffmpeg keeps them as they are.
    if (!primaries && !transfer && !matrix)
        return std::nullopt;
    if (primaries && transfer && matrix && !full_range)
        return std::nullopt;
    const bool hd = is_hd(width, height);
    const bool bt2020 = matrix && matrix->starts_with("bt2020");
    const std::string assumed = hd ? "bt709" : assumed_sd_system(height);
    return PictureHandling::Colour{
        primaries.value_or(bt2020 ? "bt2020" : assumed),
        transfer.value_or("bt709"),
        matrix.value_or(assumed),
    };
}

// bwdif's name for the field shown first, from ffprobe's field order: "tt"
// and "bt" show the top field first, "bb" and "tb" the bottom one.
std::optional<std::string> parity_of(const nlohmann::json& stream) {
    const std::string order = text_of(stream, "field_order");
    if (order == "tt" || order == "bt")
        return "tff";
    if (order == "bb" || order == "tb")
        return "bff";
    return std::nullopt;
}

} // namespace

PictureHandling picture_handling(const nlohmann::json& stream) {
    PictureHandling picture;
    picture.width = whole_number(stream, "width");
    picture.height = whole_number(stream, "height");
    if (turned_a_quarter(stream))
        std::swap(picture.width, picture.height);
    picture.colour = colour_to_write(stream, picture.width, picture.height);
    picture.deinterlace_parity = parity_of(stream);
    return picture;
}

std::string video_filters(const PictureHandling& picture) {
    std::vector<std::string> filters;
    // Every frame, whatever its own flag says: the stream says it is
    // interlaced, and a decoder does not always flag each frame.
    if (picture.deinterlace_parity)
        filters.push_back("bwdif=mode=send_frame:parity=" + *picture.deinterlace_parity +
                          ":deint=all");
    // After the fields are made one frame, before ffmpeg's own conversion
    // to the profile's pixel format, which keeps what it is told here. The
    // range stays the frame's own, so that the conversion knows it.
    if (picture.colour)
        filters.push_back("setparams=color_primaries=" + picture.colour->primaries + ":color_trc=" +
                          picture.colour->transfer + ":colorspace=" + picture.colour->matrix);
    std::string chain;
    for (const std::string& filter : filters)
        chain += (chain.empty() ? "" : ",") + filter;
    return chain;
}

std::optional<std::string> too_small_for_dnxhr(const PictureHandling& picture) {
    if (picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    if (picture.width >= dnxhr_min_width && picture.height >= dnxhr_min_height)
        return std::nullopt;
    return "The picture is " + std::to_string(picture.width) + "x" +
           std::to_string(picture.height) + " pixels; DNxHR needs at least " +
           std::to_string(dnxhr_min_width) + "x" + std::to_string(dnxhr_min_height) + ".";
}

std::vector<std::string> picture_notes(const PictureHandling& picture) {
    if (!picture.deinterlace_parity)
        return {};
    const std::string first = *picture.deinterlace_parity == "tff" ? "top" : "bottom";
    return {"The picture was deinterlaced: the source is interlaced (" + first +
            " field first), the output is progressive at the source's frame rate."};
}
