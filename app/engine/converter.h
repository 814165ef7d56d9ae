#pragma once
// Turning one local video into a DNxHR file in a QuickTime container.

#include "engine/config.h"
#include "engine/conversion_plan.h"
#include "engine/failure_log.h"
#include "engine/output_size.h"
#include "engine/source_probes.h"
#include "engine/stream_choices.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The settings of one conversion, each at its default unless chosen.
struct ConversionSettings {
    std::string quality_level = config::DEFAULT_QUALITY_LEVEL;
    std::string video_codec = config::DEFAULT_VIDEO_CODEC;
    std::string audio_codec = config::DEFAULT_AUDIO_CODEC;
    std::string output_suffix = config::OUTPUT_SUFFIX;
    std::string output_prefix = config::OUTPUT_PREFIX;
    std::string output_ext = config::DEFAULT_CONTAINER;
    // Where ffmpeg writes its messages and its progress report: the
    // working directory's files, unless the run has files of its own.
    std::string log_path = config::FFMPEG_LOG_FILE_PATH;
    std::string progress_path = config::FFMPEG_PROGRESS_FILE_PATH;
    FfmpegThreads threads = {};
    // Called once the output's name and its room are held, just before
    // ffmpeg starts, so that a caller who starts conversions side by side
    // can start the next one only then: names and room then go in the
    // callers' order.
    std::function<void()> on_claimed = {};
    // Told once, on the converting thread, when putting the finished file on
    // the disk has taken longer than `finishing_told_after` (a large file,
    // a slow disk); never for a quick one. See engine/output_commit.h.
    std::function<void()> on_finishing = {};
    std::chrono::milliseconds finishing_told_after{300};
};

// How a conversion ended, and what it leaves to know.
struct ConversionResult {
    enum class Ending { converted, failed, stopped };
    Ending ending = Ending::failed;
    // After `converted`: the file written, the first free name, which may
    // carry a number ("_1") that the first choice lacked.
    std::string output_path;
    // After `converted`: what the user may want to know of what was done to
    // the picture (its fields, its depth, its rate), one line each; empty
    // when it passed through as it is.
    std::vector<std::string> notes;
    // After `failed`: what explains the failure.
    FailureLog failure;
};

// Converts `input_file_path`, which `probes` describe (see
// engine/source_probes.h; their lines are the caller's to let out): picks
// the DNxHR profile from `settings.quality_level` and the source's height,
// finds a free output name in `output_dir` and runs ffmpeg with both of its
// output streams in the ffmpeg log. `failed` comes after a failure that it
// reports on standard error; what it does not expect (an error that the
// probes hold, a probe document of the wrong shape, an unknown quality
// level, ...) throws, before anything is written.
//
// With the source's duration in `probes`, the output's size is estimated
// before ffmpeg starts, and a file that cannot fit in `output_dir` (too
// little free space beside what the conversions running at the same time
// still write there, or over FAT's largest file) is refused: `failed`, with
// the reason in `failure.reason`, nothing written and the ffmpeg log
// untouched. A file that fits holds its room until it is written (see
// claim_room).
//
// The output name is claimed (engine/output_naming.h) before ffmpeg
// starts, after what killed runs left in `output_dir` is removed
// (engine/part_file.h). ffmpeg writes into a hidden part file of this run;
// once it has exited with status 0 and the file is whole (it has its
// index), the file goes on the disk and then to its name, which never
// replaces a file: a name that another program took meanwhile gives the
// next free one (engine/output_commit.h). `output_path` names where it
// went. `stopped` tells that `stop` cut the conversion short: during the
// probes silently; during ffmpeg's run or while the file goes on the disk,
// ffmpeg is stopped, "Conversion cancelled." printed and the part file
// removed. What a failed run left there is removed too, so nothing is left
// behind by a conversion that did not end `converted`, and nothing is ever
// at a final name but a finished file. A stop that comes once the file has
// its name leaves it, `converted`.
//
// The picture is deinterlaced when the source is interlaced, and its colour
// description completed when the source states it in part (see
// engine/picture_handling.h). A picture of more than 8 bits keeps 10 of
// them at "high", each audio track of more than 16 bits keeps 24, and a
// source whose frame rate varies is made steady at a standard rate (see
// engine/stream_choices.h). The notes tell the deinterlacing, the 8 bits
// that "low" and "medium" make of a deeper picture, and the steady rate.
// After ffmpeg failed on a picture smaller than DNxHR takes,
// `failure.summary` says so.
ConversionResult convert_probed(const std::string& input_file_path, const SourceProbes& probes,
                                const std::string& output_dir,
                                const ConversionSettings& settings = {}, std::stop_token stop = {});

// What decides how much a conversion costs: its picture, its length and
// the profile it is converted with.
struct ConversionLoad {
    int width = 0;
    int height = 0;
    std::optional<double> duration;
    std::string profile;
    double frame_rate = 0; // frames a second; 0 when unknown
};

// The load of converting the source that `probes` describe at
// `quality_level`, as convert_probed would convert it; nothing when the
// probes do not tell the picture (the conversion fails before ffmpeg).
std::optional<ConversionLoad> conversion_load(const SourceProbes& probes,
                                              const std::string& quality_level);

// The argument vector that convert_probed would give ffmpeg for
// `input_file_path`, which `probes` describe, with `settings`, writing
// `output_path` in place of the run's part file: for tools that run ffmpeg
// as the program does. Nothing when the probes tell no picture; what
// convert_probed throws, this throws.
std::optional<std::vector<std::string>> planned_ffmpeg_command(const std::string& input_file_path,
                                                               const SourceProbes& probes,
                                                               const std::string& output_path,
                                                               const ConversionSettings& settings);

// Probes `input_file_path` with the video and the audio probe (its lines
// straight out, "Analyzing input file: <path>" first) and converts it as
// convert_probed does, without a size check.
ConversionResult convert_file(const std::string& input_file_path, const std::string& output_dir,
                              const ConversionSettings& settings = {}, std::stop_token stop = {});

// convert_file with these settings: true when converted, false after a
// failure it reports on standard error; what it does not expect throws.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER);

// What decides the size of the output of the source that the video probe
// `video_stream` and the audio probe `audio_info` describe, converted with
// `profile`, `duration` seconds long, at the constant `rate` when it is
// made steady. Every audio track counts, each with the sample size of the
// PCM that the default codecs write for it (engine/stream_choices.h).
OutputShape output_shape(const nlohmann::json& video_stream,
                         const std::optional<nlohmann::json>& audio_info,
                         const std::string& profile, double duration,
                         const std::optional<SteadyRate>& rate = std::nullopt);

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

// What one ffmpeg run converts, and how: the parts of its argument vector.
struct FfmpegArguments {
    std::string input_path;
    std::string video_codec = config::DEFAULT_VIDEO_CODEC;
    std::string profile;
    // A codec for each audio track, in the source's order; none for a
    // source without audio, which gives a video-only file.
    std::vector<std::string> audio_codecs = {};
    std::string output_path;
    std::string video_filters = {}; // the video's filter chain, if any
    // The options that make a varying rate steady (see rate_arguments in
    // engine/stream_choices.h).
    std::vector<std::string> rate_arguments = {};
    // Where ffmpeg writes its progress report.
    std::string progress_path = config::FFMPEG_PROGRESS_FILE_PATH;
    FfmpegThreads threads = {};
};

// ffmpeg's argument vector for one conversion: the first video stream and
// every audio stream, each with its codec, as `run` says.
std::vector<std::string> ffmpeg_command(const FfmpegArguments& run);
