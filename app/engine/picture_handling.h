#pragma once
// What the conversion does to the source's picture on its way to the DNxHR
// encoder, beyond the profile's pixel format: decided from the first video
// stream of the video probe alone, so that it can be told before ffmpeg
// runs and tested without it.
//
// - Colour. An editor reads the output's colour description (QuickTime's
//   "colr" atom: primaries, transfer and matrix, all three or none) to know
//   what its pixels are, and guesses from the picture size when there is
//   none. ffmpeg keeps a description that the source states whole; one that
//   it states in part (an MJPEG's matrix alone) is lost, so the editor's
//   guess (BT.709 for HD) would show a BT.601 picture in the wrong colours.
//   Such a description is completed with what an editor assumes for the
//   picture size and written with ffmpeg's setparams filter, which writes
//   the atom with every ffmpeg version (its output options do not with 7).
//   The range needs nothing: the profiles' pixel formats are limited range,
//   and ffmpeg converts a full-range source's pixels to it.
// - Fields. An interlaced source is made progressive with bwdif, one frame
//   for each frame, so that the frame count, the rate and the audio stay as
//   they are: DNxHR in QuickTime has no way to say that a picture is made of
//   two fields, and an editor would show woven fields with their combing.
//
// A progressive source whose description ffmpeg keeps gets no filter at all:
// its output stays what it always was, bit for bit.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct PictureHandling {
    // The colour description written into the output, in ffmpeg's names;
    // none when ffmpeg keeps the source's own (or the source states none,
    // and the editor's guess is the same for source and output).
    struct Colour {
        std::string primaries;
        std::string transfer;
        std::string matrix;
        bool operator==(const Colour&) const = default;
    };
    std::optional<Colour> colour;
    // The field shown first for bwdif ("tff" or "bff"); none for a
    // progressive source or one that does not say.
    std::optional<std::string> deinterlace_parity;
    // The picture as ffmpeg gives it to the encoder: turned upright when the
    // source's display matrix turns it a quarter. 0 when not known.
    int width = 0;
    int height = 0;

    bool operator==(const PictureHandling&) const = default;
};

// The handling of the probe document's first video stream `stream` (with
// the entries of the video probe). Values that ffprobe does not name as
// ffmpeg knows them count as not stated, so nothing from the file reaches
// the filter chain but names of a fixed list.
PictureHandling picture_handling(const nlohmann::json& stream);

// ffmpeg's video filter chain for "-vf", empty when the picture passes
// through untouched.
std::string video_filters(const PictureHandling& picture);

// The smallest picture that the DNxHR profiles take.
inline constexpr int dnxhr_min_width = 256;
inline constexpr int dnxhr_min_height = 120;

// In the user's words why DNxHR refuses a picture smaller than it takes
// ("The picture is 240x320 pixels; DNxHR needs at least 256x120."); none
// when the picture is large enough or its size is not known.
std::optional<std::string> too_small_for_dnxhr(const PictureHandling& picture);

// What the user may want to know of how the picture was changed, one line
// each, for the details of the Success message; empty when nothing was.
std::vector<std::string> picture_notes(const PictureHandling& picture);
