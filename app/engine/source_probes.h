#pragma once
// The ffprobe probes of one source, run side by side: each costs mostly the
// start of an ffprobe process, so three at once cost about one. What they
// print is held back and comes out, when the caller lets it, in the order
// of one probe after the other.

#include "engine/failure_log.h"
#include "platform/diagnostics.h"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

struct SourceProbes {
    // The video and the audio probe's documents (see engine/media_probe.h).
    std::optional<nlohmann::json> video, audio;
    // The timestamps of the first frames (get_frame_times), probed after
    // the video probe only for a stream whose rates leave open whether it
    // is steady (needs_frame_times in engine/stream_choices.h).
    std::optional<nlohmann::json> frame_times;
    // The source's duration in seconds, when known.
    std::optional<double> duration;
    // What explains a failed video probe.
    FailureLog video_failure;
    // What a probe threw that travels up: the duration probe's first, then
    // the video probe's, then the audio probe's, as one after the other
    // would have met them. A stop is not an error: see `stopped`.
    std::exception_ptr error;
    // A stop came during the probes and cut at least one of them short.
    bool stopped = false;
    // The probes' lines, held until release_lines(); they then go straight
    // to standard output and standard error (or into the holder that the
    // probes were told to let them into), whatever the thread that made
    // them or the one that lets them out prints into. Null only in a
    // moved-from value.
    std::unique_ptr<diag::HeldLines> lines;

    // Prints what was held, in order; later lines, if any, go straight out.
    void release_lines();
};

// The duration probe (get_video_duration), the video probe (get_video_info)
// and the audio probe (get_audio_info) of `input_path`, side by side; returns
// once all three have ended. The lines held are the duration probe's, then
// "Analyzing input file: <input_path>", then the video probe's (with those
// of the frames' timestamps, when they are probed), then the audio probe's; when the video probe
// threw (an error or a stop), the audio probe would not have run one after the other, and its lines
// and its error are dropped.
//
// Any thread may call it, also while another thread's conversion prints:
// the two share no held lines. With `lines_into`, the lines released go
// into that holder instead of straight out.
SourceProbes probe_source(const std::string& input_path, std::stop_token stop = {},
                          diag::HeldLines* lines_into = nullptr);

// The same without the duration probe: the video and the audio probe, with
// "Analyzing input file: <input_path>" before their lines. `duration` stays
// empty.
SourceProbes probe_streams(const std::string& input_path, std::stop_token stop = {});
