#include "engine/converter.h"

#include "engine/media_probe.h"
#include "engine/mov_duration.h"
#include "engine/output_commit.h"
#include "engine/output_naming.h"
#include "engine/output_room.h"
#include "engine/picture_handling.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "platform/text_reading.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

const char* const cancelled = "Conversion cancelled.";

// The last 10 lines of the ffmpeg log at `log_path`, after an exit failure
// of ffmpeg.
void print_log_tail(const std::string& log_path) {
    std::string log;
    try {
        log = text::read_file(log_path);
    } catch (const std::exception& e) {
        diag::err(std::string("Could not read FFmpeg log file: ") + e.what());
        return;
    }
    diag::err("Last 10 lines of FFmpeg log:");
    for (const std::string_view line : ffmpeg_log_tail(log))
        diag::err(text::trim(line));
}

// ffmpeg 7 runs each stream's filtering, encoding and muxing as tasks of
// their own, and after a failure prints for each task that it finished with
// the error and that its thread ends: lines that repeat what the line about
// the cause said, after it, so that they push it out of the last 10 lines.
// ffmpeg 5.1 prints no such lines; on both the rest is what explains.
bool repeats_a_task_failure(std::string_view line) {
    return line.find("] Task finished with error code: ") != std::string_view::npos ||
           line.find("] Terminating thread with return code ") != std::string_view::npos;
}

// The part file as the run leaves it when it did not end complete: a failed
// ffmpeg leaves an empty or unplayable file, which is no result. Only this
// run's own file goes. A failure is told by ffmpeg's lines; a stop says so
// here.
void remove_incomplete_output(const PartFile& output, bool announce) {
    if (output.remove_if_ours()) {
        if (announce)
            diag::err("Removed the incomplete output file '" + output.path() + "'.");
    } else if (errno != ENOENT)
        diag::err("Could not remove the incomplete output file '" + output.path() +
                  "': " + std::strerror(errno));
}

using Ending = ConversionResult::Ending;

// `line`, printed as what explains a failure.
std::string told(std::string line) {
    diag::err(line);
    return line;
}

// A failure told by `line`, which is also what explains it.
ConversionResult failure_told(const std::string& line) {
    ConversionResult result;
    result.failure.lines = told(line);
    return result;
}

// The ffmpeg log at `log_path`, created or emptied for this run.
UniqueFd open_ffmpeg_log(const std::string& log_path) {
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!log)
        throw std::system_error(errno, std::generic_category(), "Cannot open '" + log_path + "'");
    return log;
}

// ffmpeg has written the whole output; a log that fails to close loses at
// most some of ffmpeg's messages, not the result. The failure is reported,
// yet the conversion still succeeds: a failure would call a good, kept file
// a failure, and a failed conversion leaves no output behind.
void close_ffmpeg_log(UniqueFd& log, const std::string& log_path) {
    if (log.close() != 0)
        diag::err(
            std::string("An unexpected error occurred: ") +
            std::system_error(errno, std::generic_category(), "Cannot close '" + log_path + "'")
                .what());
}

// The log the user is sent to is the working directory's, which also
// gathers the logs that the runs of several files write apart.
void report_exit_failure(const proc::ExitFailure& failure, const std::string& log_path) {
    diag::err(std::string("Error during FFmpeg conversion: ") + failure.what());
    diag::err("Check " + config::FFMPEG_LOG_FILE_PATH + " for details.");
    print_log_tail(log_path);
}

// The part file that the run leaves behind unless it ends complete.
struct RemoveUnlessComplete {
    const PartFile& output;
    const std::stop_token& stop;
    bool complete = false;
    ~RemoveUnlessComplete() {
        if (!complete)
            remove_incomplete_output(output, stop.stop_requested());
    }
};

// Runs ffmpeg into the freshly emptied log: `converted` on exit status 0.
// An ffmpeg that fails while a stop is asked for was stopped: its log says
// nothing the user needs, and the run reports `stopped`. What a stop means
// for the job is its caller's to decide.
ConversionResult run_ffmpeg(const proc::Command& command, const PartFile& output,
                            const std::string& log_path, const std::stop_token& stop) {
    ConversionResult result;
    try {
        if (stop.stop_requested())
            throw proc::Stopped();
        UniqueFd log = open_ffmpeg_log(log_path);
        result.failure.ffmpeg_ran = true;
        {
            const EarlyWriteback writeback(output.fd());
            proc::run_logged(command, log.get(), stop);
        }
        close_ffmpeg_log(log, log_path);
        result.ending = Ending::converted;
    } catch (const proc::ExitFailure& failure) {
        if (!stop.stop_requested())
            report_exit_failure(failure, log_path);
        result.ending = stop.stop_requested() ? Ending::stopped : Ending::failed;
    } catch (const proc::Stopped&) {
        result.ending = Ending::stopped;
    } catch (const proc::LaunchFailure&) {
        result.failure.lines =
            told("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
    } catch (const std::exception& e) {
        result.failure.lines = told(std::string("An unexpected error occurred: ") + e.what());
    }
    if (result.ending == Ending::stopped)
        diag::err(cancelled);
    return result;
}

// A demuxer's or decoder's message ("[mov,mp4,m4a,3gp,3g2,mj2 @
// 0x55d4401e80c0] stream 1, offset 0x35f0c: partial file"), which at
// ffmpeg's "info" level are its warnings and errors, or one of ffmpeg's own
// lines about bad input. ffmpeg 7 writes its own parts' lines with such a
// prefix too, named with a "#" ("[out#0/mov @ 0x...] video:80KiB ..."):
// those count only by their words.
bool complains(std::string_view line) {
    if (repeats_a_task_failure(line))
        return false;
    if (line.starts_with('[')) {
        const size_t at = line.find(" @ 0x");
        if (at != std::string_view::npos && line.substr(0, at).find('#') == std::string_view::npos)
            return true;
    }
    for (const std::string_view word : {"rror", "corrupt", "nvalid", "prematurely", "partial file"})
        if (line.find(word) != std::string_view::npos)
            return true;
    return false;
}

// A number of a probe document that ffprobe writes as a number or as a
// text ("sample_rate": "48000"); 0 when it is neither.
double number_in(const nlohmann::json& stream, const char* member) {
    const auto found = stream.find(member);
    if (found == stream.end())
        return 0;
    if (found->is_number())
        return found->get<double>();
    if (found->is_string()) {
        const std::optional<double> value = parse_frame_rate(found->get<std::string>());
        return value ? *value : 0;
    }
    return 0;
}

// Whether the output can go into `output_dir` beside what is being written
// there, told before ffmpeg starts; the reason when it cannot, or else the
// room held for it in `claim`. Without a duration there is no estimate.
std::optional<std::string> refusal_of(const std::string& output_dir,
                                      const nlohmann::json& video_stream,
                                      const std::optional<nlohmann::json>& audio_info,
                                      const std::string& profile, std::optional<double> duration,
                                      const std::optional<SteadyRate>& rate,
                                      const std::string& written_path, RoomClaim& claim) {
    if (!duration)
        return std::nullopt;
    const std::optional<std::uint64_t> estimate =
        estimated_output_bytes(output_shape(video_stream, audio_info, profile, *duration, rate));
    if (!estimate)
        return std::nullopt;
    return claim_room(output_dir, *estimate, written_path, claim);
}

// The first stream of a video probe document with streams; one that is not
// a JSON object travels up.
const nlohmann::json& first_video_stream(const nlohmann::json& document) {
    const nlohmann::json& stream = document.at("streams").at(0);
    if (!stream.is_object())
        throw std::runtime_error(std::string("The first video stream is not a JSON object but ") +
                                 stream.type_name());
    return stream;
}

// The line that names the member of the picture's size that `stream` lacks
// (the width first); nothing when it has both.
std::optional<std::string> missing_size(const nlohmann::json& stream) {
    for (const char* member : {"width", "height"})
        if (!stream.contains(member))
            return std::string("Error parsing video stream info: missing member '") + member + "'";
    return std::nullopt;
}

// The resolution key of `stream`; a height that is not a number travels up.
std::string resolution_key_of(const nlohmann::json& stream) {
    const nlohmann::json& height = stream.at("height");
    if (!height.is_number())
        throw std::runtime_error("The video stream's height is not a number: " + height.dump());
    return resolution_key(height.get<double>());
}

// The DNxHR profile for `stream` at `quality_level`, by its height and its
// depth; a level without a row travels up.
std::string profile_for(const nlohmann::json& stream, const std::string& quality_level) {
    // A copy, though the profile lives in config's table: GCC 14 takes a
    // reference returned for a temporary argument for a dangling one
    // (-Wdangling-reference).
    const std::string table_profile =
        config::dnxhd_profile(quality_level, resolution_key_of(stream));
    return profile_for_depth(quality_level, table_profile, picture_bits(stream));
}

// What one ffmpeg run converts, and for which claimed name.
struct FfmpegRun {
    const std::string& input_file_path;
    const nlohmann::json& stream;
    const std::string& profile;
    const ConversionSettings& settings;
    OutputClaim& claim;
    // The constant rate a varying source is converted to; nothing for a
    // steady one.
    std::optional<SteadyRate> rate;
};

// The codec of each of the run's audio tracks, or none (with a warning) for
// a source without audio.
std::vector<std::string> audio_codecs_for(const FfmpegRun& run, const SourceProbes& probes) {
    if (has_streams(probes.audio))
        return audio_codecs(*probes.audio, run.settings.audio_codec);
    diag::err("Warning: No audio stream found or parsed. Output will be video-only.");
    return {};
}

// What the user may want to know of what the conversion did: to the
// picture, to its depth, to its rate.
std::vector<std::string> conversion_notes(const FfmpegRun& run, const PictureHandling& picture,
                                          const std::optional<SteadyRate>& rate) {
    std::vector<std::string> notes = picture_notes(picture);
    if (const std::optional<std::string> depth = depth_note(
            run.settings.quality_level, resolution_key_of(run.stream), picture_bits(run.stream)))
        notes.push_back(*depth);
    if (rate)
        notes.push_back(rate_note(*rate));
    return notes;
}

// ffmpeg has exited with status 0: the file, found whole, goes to its name
// (output_commit.h). A stop meanwhile ends the run `stopped`.
ConversionResult finish_output(PartFile& part, const FfmpegRun& run, const std::stop_token& stop) {
    if (!mov_duration(part.path()))
        return failure_told("Error: FFmpeg ended without finishing '" + run.claim.path() +
                            "': the file has no index.");
    const FinishingNotice notice{run.settings.on_finishing, run.settings.finishing_told_after};
    const FinishEnd end = put_in_place(part, run.claim, stop, notice);
    if (end.ending == FinishEnd::Ending::failed)
        return failure_told("An unexpected error occurred: " + end.failure);
    if (end.ending == FinishEnd::Ending::stopped) {
        diag::err(cancelled);
        return {Ending::stopped, {}, {}, {}};
    }
    return {Ending::converted, run.claim.path(), {}, {}};
}

// What ffmpeg is given for one conversion into `output_path`.
FfmpegArguments arguments_for(const std::string& input_file_path, const std::string& profile,
                              const ConversionSettings& settings,
                              const std::vector<std::string>& audio, const PictureHandling& picture,
                              const std::optional<SteadyRate>& rate,
                              const std::string& output_path) {
    return {.input_path = input_file_path,
            .video_codec = settings.video_codec,
            .profile = profile,
            .audio_codecs = audio,
            .output_path = output_path,
            .video_filters = video_filters(picture),
            .rate_arguments = rate_arguments(rate),
            .progress_path = settings.progress_path,
            .threads = settings.threads};
}

// ffmpeg into the part file, then the file to its name.
ConversionResult convert_to_part(const FfmpegRun& run, PartFile& part, const SourceProbes& probes,
                                 const std::stop_token& stop) {
    const std::vector<std::string> audio = audio_codecs_for(run, probes);
    const PictureHandling picture = picture_handling(run.stream);
    RemoveUnlessComplete cleanup{part, stop};
    ConversionResult result =
        run_ffmpeg(ffmpeg_command(arguments_for(run.input_file_path, run.profile, run.settings,
                                                audio, picture, run.rate, part.path())),
                   part, run.settings.log_path, stop);
    if (result.ending == Ending::converted) {
        result = finish_output(part, run, stop);
        result.failure.ffmpeg_ran = true;
    }
    if (result.ending == Ending::converted) {
        cleanup.complete = true;
        result.notes = conversion_notes(run, picture, run.rate);
    } else if (result.ending == Ending::failed && result.failure.lines.empty()) {
        // ffmpeg itself failed (no words of the conversion's own stand in
        // for its log): on too small a picture, for that reason.
        result.failure.summary = too_small_for_dnxhr(picture).value_or("");
    }
    return result;
}

// The conversion once its output name is claimed: the part file, the size
// check, then ffmpeg. A folder that takes no new file fails before the size
// is weighed, since no room would help.
ConversionResult convert_into(const FfmpegRun& run, const SourceProbes& probes,
                              const std::string& output_dir, const std::stop_token& stop) {
    std::optional<PartFile> part;
    try {
        part.emplace(run.claim.path());
    } catch (const std::system_error& e) {
        // A folder that takes no new file (read-only, gone, not a folder):
        // ffmpeg would only fail the same way.
        return failure_told(std::string("An unexpected error occurred: ") + e.what());
    }
    RoomClaim room;
    if (const std::optional<std::string> refusal =
            refusal_of(output_dir, run.stream, probes.audio, run.profile, probes.duration, run.rate,
                       part->path(), room)) {
        part->remove_if_ours();
        diag::err("Error: " + *refusal);
        ConversionResult result;
        result.failure.reason = *refusal;
        return result;
    }
    if (run.settings.on_claimed)
        run.settings.on_claimed();
    diag::out("Converting '" + run.input_file_path + "' to '" + run.claim.path() + "'");
    return convert_to_part(run, *part, probes, stop);
}

} // namespace

std::vector<std::string_view> ffmpeg_log_tail(std::string_view log) {
    std::vector<std::string_view> lines = text::split_lines(log);
    std::erase_if(lines, repeats_a_task_failure);
    return text::last_lines(std::move(lines));
}

std::string ffmpeg_log_complaints(std::string_view log) {
    std::vector<std::string_view> lines = text::split_lines(log);
    std::erase_if(lines, [](std::string_view line) { return !complains(text::trim(line)); });
    std::string joined;
    for (const std::string_view line : text::last_lines(std::move(lines))) {
        joined.append(line);
        if (!line.ends_with('\n'))
            joined.push_back('\n');
    }
    return joined;
}

OutputShape output_shape(const nlohmann::json& video_stream,
                         const std::optional<nlohmann::json>& audio_info,
                         const std::string& profile, double duration,
                         const std::optional<SteadyRate>& rate) {
    OutputShape shape;
    shape.profile = profile;
    shape.width = static_cast<int>(number_in(video_stream, "width"));
    shape.height = static_cast<int>(number_in(video_stream, "height"));
    shape.frame_rate = rate ? rate->value : number_in(video_stream, "avg_frame_rate");
    shape.duration = duration;
    if (!has_streams(audio_info))
        return shape;
    const nlohmann::json& tracks = audio_info->at("streams");
    const std::vector<std::string> codecs = audio_codecs(*audio_info, config::DEFAULT_AUDIO_CODEC);
    for (size_t i = 0; i < codecs.size(); ++i)
        if (tracks.at(i).is_object())
            shape.audio_tracks.push_back({static_cast<int>(number_in(tracks[i], "channels")),
                                          static_cast<int>(number_in(tracks[i], "sample_rate")),
                                          pcm_sample_bytes(codecs[i])});
    return shape;
}

std::string resolution_key(double height) {
    return height > 1080 ? "1440p" : "1080p";
}

std::vector<std::string> ffmpeg_command(const FfmpegArguments& run) {
    std::vector<std::string> command{config::FFMPEG_PATH};
    command.insert(command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(),
                   config::FFMPEG_GLOBAL_OPTIONS.end());
    // The output goes into the run's part file, created empty before the
    // run, which ffmpeg would otherwise refuse to overwrite.
    command.push_back("-y");
    command.insert(command.end(), {"-progress", run.progress_path});
    const std::vector<std::string> decoding = decoder_thread_options(run.threads);
    command.insert(command.end(), decoding.begin(), decoding.end());
    command.insert(command.end(), {"-i", run.input_path});
    // Left to itself ffmpeg keeps one stream of each kind, the "best" by its
    // own measure: one audio track of several, and possibly a cover picture
    // in place of the video. The first video stream is the one whose height
    // chose the profile; every audio track goes along, in the source's order
    // and with its tags. Subtitles, data and attached pictures stay behind.
    command.insert(command.end(), {"-map", "0:v:0"});
    if (!run.audio_codecs.empty())
        command.insert(command.end(), {"-map", "0:a"});
    if (!run.video_filters.empty())
        command.insert(command.end(), {"-vf", run.video_filters});
    command.insert(command.end(), run.rate_arguments.begin(), run.rate_arguments.end());
    command.insert(command.end(), {"-c:v", run.video_codec, "-profile:v", run.profile, "-pix_fmt",
                                   config::pix_fmt_for_profile(run.profile)});
    const std::vector<std::string> encoding = encoder_thread_options(run.threads);
    command.insert(command.end(), encoding.begin(), encoding.end());
    const std::vector<std::string> audio = audio_codec_arguments(run.audio_codecs);
    command.insert(command.end(), audio.begin(), audio.end());
    if (run.audio_codecs.empty())
        command.push_back("-an");
    command.push_back(run.output_path);
    return command;
}

ConversionResult convert_probed(const std::string& input_file_path, const SourceProbes& probes,
                                const std::string& output_dir, const ConversionSettings& settings,
                                std::stop_token stop) {
    if (probes.error)
        std::rethrow_exception(probes.error);
    if (probes.stopped)
        return {Ending::stopped, {}, {}, {}};
    if (!has_streams(probes.video)) {
        ConversionResult result = failure_told(
            "Error: Could not retrieve video stream information. Aborting conversion.");
        // A failed video probe explains itself (the audio probe of an
        // unreadable file only says the same again); a document without
        // streams has only this line.
        if (!probes.video)
            result.failure.lines = probes.video_failure.lines;
        return result;
    }
    const nlohmann::json& stream = first_video_stream(*probes.video);
    if (const std::optional<std::string> missing = missing_size(stream))
        return failure_told(*missing);
    const std::string profile = profile_for(stream, settings.quality_level);
    const std::string first_output_path =
        generate_output_path(input_file_path, output_dir, settings.output_suffix,
                             settings.output_prefix, settings.output_ext);
    // What a killed run left in the folder goes first, so that the free
    // names are those of finished files alone.
    remove_leftovers(output_dir, settings.output_ext);
    OutputClaim claim = claim_output_path(first_output_path);
    const FfmpegRun run{input_file_path, stream, profile,
                        settings,        claim,  steady_rate(stream, probes.frame_times)};
    return convert_into(run, probes, output_dir, stop);
}

std::optional<ConversionLoad> conversion_load(const SourceProbes& probes,
                                              const std::string& quality_level) {
    if (probes.error || probes.stopped || !has_streams(probes.video))
        return std::nullopt;
    try {
        const nlohmann::json& stream = first_video_stream(*probes.video);
        if (missing_size(stream))
            return std::nullopt;
        return ConversionLoad{static_cast<int>(number_in(stream, "width")),
                              static_cast<int>(number_in(stream, "height")), probes.duration,
                              profile_for(stream, quality_level),
                              number_in(stream, "avg_frame_rate")};
    } catch (const std::exception&) {
        return std::nullopt; // the conversion tells what is wrong
    }
}

std::optional<std::vector<std::string>> planned_ffmpeg_command(const std::string& input_file_path,
                                                               const SourceProbes& probes,
                                                               const std::string& output_path,
                                                               const ConversionSettings& settings) {
    if (probes.error)
        std::rethrow_exception(probes.error);
    if (!has_streams(probes.video))
        return std::nullopt;
    const nlohmann::json& stream = first_video_stream(*probes.video);
    if (missing_size(stream))
        return std::nullopt;
    const std::vector<std::string> audio = has_streams(probes.audio)
                                               ? audio_codecs(*probes.audio, settings.audio_codec)
                                               : std::vector<std::string>{};
    return ffmpeg_command(arguments_for(
        input_file_path, profile_for(stream, settings.quality_level), settings, audio,
        picture_handling(stream), steady_rate(stream, probes.frame_times), output_path));
}

ConversionResult convert_file(const std::string& input_file_path, const std::string& output_dir,
                              const ConversionSettings& settings, std::stop_token stop) {
    SourceProbes probes = probe_streams(input_file_path, stop);
    probes.release_lines();
    return convert_probed(input_file_path, probes, output_dir, settings, std::move(stop));
}

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext) {
    ConversionSettings settings;
    settings.quality_level = quality_level;
    settings.video_codec = video_codec;
    settings.audio_codec = audio_codec;
    settings.output_suffix = output_suffix;
    settings.output_prefix = output_prefix;
    settings.output_ext = output_ext;
    return convert_file(input_file_path, output_dir, settings).ending == Ending::converted;
}
