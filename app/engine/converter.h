#pragma once
// Turning one local video into a DNxHR file in a QuickTime container.

#include "engine/config.h"
#include "engine/failure_log.h"
#include "engine/output_size.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Probes `input_file_path`, picks the DNxHR profile from `quality_level` and
// the source's height, finds a free output name in `output_dir` and runs
// ffmpeg with both of its output streams in the ffmpeg log. Returns true when
// ffmpeg exited with status 0 and false after a failure it reports on
// standard error; what it does not expect (a probe document that does not
// parse, an unknown quality level, ...) throws.
//
// After a false result, `failure_log` (when given) tells whether ffmpeg's
// log explains the failure or holds the words that do. After a true result,
// `output_path` (when given) holds the path of the file written: the first
// free name, which may carry a number ("_1") that the first choice lacked.
//
// With `duration` (a call that gives the source's duration in seconds, or
// nothing when it is unknown), the output's size is estimated before ffmpeg
// starts, and a file that cannot fit in `output_dir` (too little free
// space, or over FAT's largest file) is refused: false, with the reason in
// `failure_log->reason`, the name's reservation removed and the ffmpeg log
// untouched.
//
// The output name is reserved by creating its file exclusively before
// ffmpeg starts. When `stop` is requested while ffmpeg runs, ffmpeg is
// stopped and the output file it had begun is removed; so is what a failed
// ffmpeg run left there, so a result is never left behind by a conversion
// that returns false. A stop throws proc::Stopped: during the probes
// silently, during ffmpeg's run after the line "Conversion cancelled.". A
// stop that comes after ffmpeg exited 0 leaves the finished output and the
// result true. Only the reserved file goes: a file that another
// program put at that name meanwhile stays.
//
// The picture is deinterlaced when the source is interlaced, and its colour
// description completed when the source states it in part (see
// engine/picture_handling.h). After a true result, `notes` (when given)
// holds what the user may want to know of that, one line each (empty when
// the picture passed through as it is). After ffmpeg failed on a picture
// smaller than DNxHR takes, `failure_log` says so in its summary.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER,
                   std::stop_token stop = {}, FailureLog* failure_log = nullptr,
                   std::string* output_path = nullptr, std::vector<std::string>* notes = nullptr,
                   const std::function<std::optional<double>()>& duration = {});

// The same with every other setting at its default.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, std::stop_token stop,
                   FailureLog* failure_log = nullptr, std::string* output_path = nullptr,
                   std::vector<std::string>* notes = nullptr,
                   const std::function<std::optional<double>()>& duration = {});

// What decides the size of the output of the source that the video probe
// `video_stream` and the audio probe `audio_info` describe, converted with
// `profile`, `duration` seconds long. The audio is the first track's, the
// one that the audio probe describes.
OutputShape output_shape(const nlohmann::json& video_stream,
                         const std::optional<nlohmann::json>& audio_info,
                         const std::string& profile, double duration);

// The lines of an ffmpeg log that tell of trouble with the source (a
// component's warnings and errors: "partial file", "File ended
// prematurely", "Invalid NAL unit size"), the last 10 of them, each with its
// line end; empty when the log tells of none.
std::string ffmpeg_log_complaints(std::string_view log);

// The last 10 lines of an ffmpeg log that say something of their own, for
// the user to see why ffmpeg failed.
std::vector<std::string_view> ffmpeg_log_tail(std::string_view log);

// The resolution key of the profile table for a source `height` lines high.
std::string resolution_key(double height);

// ffmpeg's argument vector for one conversion: the first video stream and
// every audio stream, or the video alone when `audio_codec` is absent (a
// source without audio). `video_filters`, when not empty, is the video's
// filter chain.
std::vector<std::string> ffmpeg_command(const std::string& input_file_path,
                                        const std::string& video_codec, const std::string& profile,
                                        const std::optional<std::string>& audio_codec,
                                        const std::string& output_path,
                                        const std::string& video_filters = {});
