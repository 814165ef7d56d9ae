#pragma once
// What the conversion keeps of what the camera recorded, decided from the
// probes alone so that it is known before ffmpeg runs and tested without it:
//
// - Picture depth. A source of more than 8 bits per component (a phone's
//   10-bit HDR, a camera's ProRes) keeps 10 of them at "high": DNxHR HQX
//   writes as many bytes a frame as HQ, so the file is no larger. "archive"
//   is 10-bit already; "low" and "medium" stay 8-bit, and the user is told
//   what they gave up.
// - Sound depth. Each audio track that carries more than 16 bits per sample
//   (PCM of 24 or 32 bits, integer or float, or a lossless codec at 24 bits)
//   comes out as 24-bit PCM; every other track, lossy ones included, as the
//   conversion's 16-bit codec.
// - Frame rate. An editor's timeline runs at one of a few standard rates,
//   so a source whose frames come at varying times (a phone's) is made
//   constant at the standard rate nearest the one it was recorded at;
//   ffmpeg repeats or drops frames to keep their timing, and the sound is
//   left alone. A steady source keeps its rate, odd or not.
//
// A source with none of these (8 bits, 16-bit or lossy sound, a steady
// rate) gets exactly the choices it always got.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Bits per component of the picture that the video probe's first stream
// `stream` describes: its "bits_per_raw_sample" or, where that is missing
// or lower, what its "pix_fmt" names ("yuv420p10le": 10). 8 when neither
// says more.
int picture_bits(const nlohmann::json& stream);

// The DNxHR profile at `quality_level` for a picture of `bits` per
// component, where the profile table gives `table_profile` (the 8-bit
// sources' profile at the source's height).
std::string profile_for_depth(const std::string& quality_level, const std::string& table_profile,
                              int bits);

// The bits per component that `profile` writes: 8 or 10.
int profile_bits(const std::string& profile);

// For the details of the Success message: that a picture of `bits` per
// component was converted to 8 bits at `quality_level` (a source of the
// profile table's `resolution_key`), and which qualities keep more; none
// when nothing was lost.
std::optional<std::string> depth_note(const std::string& quality_level,
                                      const std::string& resolution_key, int bits);

// Whether the audio probe's stream `track` carries more than 16 bits per
// sample: a PCM or lossless track whose "bits_per_raw_sample" or
// "bits_per_sample" is over 16. A lossy codec's decoded float samples
// carry nothing of the kind.
bool carries_more_than_16_bits(const nlohmann::json& track);

// The codec of each audio track of the audio probe's `document`, in order:
// the 24-bit PCM codec for a track of more than 16 bits, `codec` for the
// others. Empty for a document without streams.
std::vector<std::string> audio_codecs(const nlohmann::json& document, const std::string& codec);

// ffmpeg's audio codec options for `codecs`, one for each output audio
// track: "-c:a" and the codec when all tracks share it (what a source of
// 16-bit or lossy sound always got), else "-c:a:<n>" and its codec for each.
std::vector<std::string> audio_codec_arguments(const std::vector<std::string>& codecs);

// The bytes of one sample of one channel in the output written by the PCM
// codec `codec` ("pcm_s24le": 3); 2 for any other.
int pcm_sample_bytes(const std::string& codec);

// How many of a stream's first frames get_frame_times reads: four seconds
// of a phone's 30 frames a second, where a phone's rate moves most.
inline constexpr int frame_times_count = 120;

// Whether the video probe's first stream `stream` may have frames at
// varying times, which only their timestamps tell (get_frame_times): a
// base rate ("r_frame_rate") that is missing, a clock's (above 120) or not
// a camera's (90000/2999), or an average rate that differs from it. A
// steady clip, whatever its clock, says none of this and costs no probe.
bool needs_frame_times(const nlohmann::json& stream);

// The constant rate a source is converted at.
struct SteadyRate {
    std::string ffmpeg_rate; // as ffmpeg takes it: "30000/1001"
    std::string shown;       // as the user reads it: "29.97"
    double value = 0;        // frames a second
    double source_average = 0;
    bool operator==(const SteadyRate&) const = default;
};

// The constant rate for the video probe's first stream `stream`, whose
// first frames' timestamps `frame_times` holds (get_frame_times); none when
// its rate is steady, or when nothing tells that it varies. It varies when
// its first frames do not come at one spacing, or come at one that the
// whole stream does not keep (a frame that lasts longer than the others).
// The rate recorded at is the base rate, or the average where the base rate
// is a clock's, or half the base rate where that is twice the rate of most
// frames (a rate of fields); the standard rate nearest it is chosen.
std::optional<SteadyRate> steady_rate(const nlohmann::json& stream,
                                      const std::optional<nlohmann::json>& frame_times);

// The standard rate nearest `rate`: 23.976, 24, 25, 29.97, 30, 48, 50,
// 59.94, 60, 100, 119.88 or 120. The rates of 1000/1001 are the clocks of
// cameras made for NTSC, which a rate within 0.05 % of one of them shows;
// any other rate is nearest a whole one.
SteadyRate nearest_standard_rate(double rate);

// ffmpeg's output options that make the picture constant at `rate`; none
// without one.
std::vector<std::string> rate_arguments(const std::optional<SteadyRate>& rate);

// For the details of the Success message: that the rate was made steady,
// and to what.
std::string rate_note(const SteadyRate& rate);
