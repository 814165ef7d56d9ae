#include "engine/source_probes.h"

#include "engine/media_probe.h"
#include "engine/stream_choices.h"
#include "platform/child_process.h"

#include <future>

namespace {

// How one probe ended, beyond its result.
struct ProbeEnd {
    std::exception_ptr error;
    bool stopped = false;
};

// Runs `probe` with this thread's lines going into `held`; what it throws
// is caught and told.
template <typename Probe> ProbeEnd run_held(diag::HeldLines& held, Probe probe) {
    const diag::LinesInto into(held);
    try {
        probe();
    } catch (const proc::Stopped&) {
        return {nullptr, true};
    } catch (...) {
        return {std::current_exception(), false};
    }
    return {};
}

// Whether the first stream of the video probe's `document` needs its
// frames' timestamps to tell whether it is steady. A document of the wrong
// shape needs none: the conversion refuses it.
bool may_vary(const std::optional<nlohmann::json>& document) {
    if (!document || !document->is_object())
        return false;
    const auto streams = document->find("streams");
    return streams != document->end() && streams->is_array() && !streams->empty() &&
           streams->at(0).is_object() && needs_frame_times(streams->at(0));
}

void take_end(SourceProbes& probes, const ProbeEnd& end) {
    probes.stopped = probes.stopped || end.stopped;
    if (!probes.error)
        probes.error = end.error;
}

// A holder for each probe's lines, each let into `into`.
struct ProbeLines {
    diag::HeldLines duration, video, audio;
    explicit ProbeLines(diag::HeldLines* into) : duration(into), video(into), audio(into) {}
};

// Lets the probes' lines into `probes.lines` in the order of one probe
// after the other, and takes their ends in that order.
void take_in_order(SourceProbes& probes, ProbeLines& lines, const std::string& input_path,
                   const ProbeEnd& video, const ProbeEnd& audio) {
    lines.duration.release();
    {
        const diag::LinesInto into(*probes.lines);
        diag::out("Analyzing input file: " + input_path);
    }
    lines.video.release();
    take_end(probes, video);
    if (video.error || video.stopped) {
        lines.audio.discard();
    } else {
        lines.audio.release();
        take_end(probes, audio);
    }
}

// The probes of `input_path`, the duration probe with them when
// `with_duration`. Each probe prints into a holder of its own.
SourceProbes probe_all(const std::string& input_path, const std::stop_token& stop,
                       bool with_duration, diag::HeldLines* lines_into) {
    SourceProbes probes;
    probes.lines = std::make_unique<diag::HeldLines>(lines_into);
    ProbeLines lines(probes.lines.get());
    std::future<ProbeEnd> duration;
    if (with_duration)
        duration = std::async(std::launch::async, [&] {
            return run_held(lines.duration,
                            [&] { probes.duration = get_video_duration(input_path, stop); });
        });
    std::future<ProbeEnd> audio = std::async(std::launch::async, [&] {
        return run_held(lines.audio, [&] { probes.audio = get_audio_info(input_path, stop); });
    });
    const ProbeEnd video = run_held(lines.video, [&] {
        probes.video = get_video_info(input_path, stop, &probes.video_failure);
        if (may_vary(probes.video))
            probes.frame_times = get_frame_times(input_path, frame_times_count, stop);
    });
    if (duration.valid())
        take_end(probes, duration.get());
    const ProbeEnd audio_end = audio.get();
    take_in_order(probes, lines, input_path, video, audio_end);
    return probes;
}

} // namespace

void SourceProbes::release_lines() {
    if (lines)
        lines->release();
}

SourceProbes probe_source(const std::string& input_path, std::stop_token stop,
                          diag::HeldLines* lines_into) {
    return probe_all(input_path, stop, true, lines_into);
}

SourceProbes probe_streams(const std::string& input_path, std::stop_token stop) {
    return probe_all(input_path, stop, false, nullptr);
}
