#pragma once
// Media probes with ffprobe: what the source's first video stream and its
// audio streams are, how long the whole file lasts, and, where it matters,
// when the first frames come.

#include "engine/failure_log.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The document ffprobe prints for a stream query of the first video stream,
// or nothing when ffprobe could not be run or failed (the reason is printed
// on standard error). Output that is not JSON or not text, and a program
// that exists but cannot be started, are not handled here: they throw. A
// probe that `stop` cuts short prints nothing and throws proc::Stopped; so
// do the other probes.
//
// After a failure, `failure_log` (when given) holds what explains it.
std::optional<nlohmann::json> get_video_info(const std::string& file_path,
                                             std::stop_token stop = {},
                                             FailureLog* failure_log = nullptr);

// The same for the audio streams, every track in the source's order: the
// first is "streams"[0].
std::optional<nlohmann::json> get_audio_info(const std::string& file_path,
                                             std::stop_token stop = {},
                                             FailureLog* failure_log = nullptr);

// The timestamps of the first `frames` frames of the first video stream,
// as the document ffprobe prints: "packets", each with its "pts" in the
// decoding order, and "streams"[0]["time_base"], the unit of those. Run
// only for a stream whose rates leave open whether its frames come
// steadily (engine/stream_choices.h). Fails and stops as the video probe
// does.
std::optional<nlohmann::json> get_frame_times(const std::string& file_path, int frames,
                                              std::stop_token stop = {});

// The duration of the whole file in seconds, whatever its value, or nothing
// when ffprobe could not be run, failed or printed no single number.
std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop = {},
                                         FailureLog* failure_log = nullptr);

// True when `document` is a probe document whose "streams" is present and
// not empty. Throws when the document is not a JSON object.
bool has_streams(const std::optional<nlohmann::json>& document);

// ffprobe's standard error without the lines of the platform's media-process
// noise ("mpp_soc", "mpp_platform"), joined by line feeds.
std::string filter_ffprobe_noise(std::string_view stderr_text);
