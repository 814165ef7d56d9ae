#include "engine/media_probe.h"

#include "engine/config.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/text_reading.h"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace {

const char* const ffprobe_not_found =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";

proc::Command ffprobe_command(std::initializer_list<std::string> query,
                              const std::string& file_path) {
    proc::Command command{config::FFPROBE_PATH};
    command.insert(command.end(), config::FFPROBE_GLOBAL_OPTIONS.begin(),
                   config::FFPROBE_GLOBAL_OPTIONS.end());
    command.insert(command.end(), query);
    command.push_back(file_path);
    return command;
}

// One decimal floating-point number with white space around it, as ffprobe
// prints a bare value.
double parse_number(std::string_view output) {
    const std::string_view s = text::trim(output);
    // from_chars takes a leading "-" but not a "+".
    std::string_view digits = s;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    const std::optional<double> value = text::exact_number<double>(digits);
    if (!value)
        throw std::invalid_argument("could not convert string to float: '" + std::string(s) + "'");
    return *value;
}

// How a stream probe passes ffprobe's standard error on: the message to
// print, or nothing.
using StderrLines = std::optional<std::string> (*)(const std::string& stderr_text);

// The video probe shows what is left after the noise filter, when anything is.
std::optional<std::string> filtered_stderr_lines(const std::string& stderr_text) {
    const std::string filtered = filter_ffprobe_noise(stderr_text);
    if (filtered.empty())
        return std::nullopt;
    return "ffprobe Stderr: " + filtered;
}

// The audio probe shows a failure's standard error whole, even when empty...
std::optional<std::string> raw_stderr_lines(const std::string& stderr_text) {
    return "Stderr: " + stderr_text;
}

// ... and keeps quiet about it after a success.
std::optional<std::string> no_stderr_lines(const std::string&) {
    return std::nullopt;
}

// Keeps in `failure_log` what explains a failed probe: what ffprobe said,
// when it said more than the platform's noise, else the probe's own lines.
void explain(FailureLog* failure_log, const std::string& tool_stderr,
             const std::string& own_lines) {
    if (failure_log == nullptr)
        return;
    std::string said = filter_ffprobe_noise(tool_stderr);
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    failure_log->lines = said.empty() ? own_lines : said;
}

// The skeleton of both stream probes: one captured run of `command`, an exit
// or launch failure reported and given as no result, and the standard output
// parsed as JSON. What else goes wrong (output that is not JSON or not text,
// a program that cannot be started) travels up, and so does a stop, as
// proc::Stopped.
std::optional<nlohmann::json> probe_stream(const proc::Command& command, StderrLines on_success,
                                           StderrLines on_failure, std::stop_token stop,
                                           FailureLog* failure_log) {
    if (failure_log != nullptr)
        *failure_log = {};
    proc::CapturedOutput output;
    try {
        output = proc::run_captured(command, stop);
    } catch (const proc::ExitFailure& failure) {
        // Cut short by a stop, ffprobe failed for no reason of the file's.
        if (stop.stop_requested())
            throw proc::Stopped();
        const std::optional<std::string> stderr_lines = on_failure(failure.stderr_text());
        std::string own_lines = std::string("Error running ffprobe: ") + failure.what();
        diag::err(own_lines);
        if (stderr_lines) {
            diag::err(*stderr_lines);
            own_lines += "\n" + *stderr_lines;
        }
        explain(failure_log, failure.stderr_text(), own_lines);
        return std::nullopt;
    } catch (const proc::LaunchFailure&) {
        diag::err(ffprobe_not_found);
        explain(failure_log, "", ffprobe_not_found);
        return std::nullopt;
    }
    if (const std::optional<std::string> stderr_lines = on_success(output.err))
        diag::err(*stderr_lines);
    return nlohmann::json::parse(output.out);
}

// The failures that the duration probe reports as no result; any other
// error, such as a program that exists but cannot be started, travels up.
bool is_failed_duration_query(const std::exception& failure) {
    return dynamic_cast<const proc::ExitFailure*>(&failure) != nullptr ||
           dynamic_cast<const proc::LaunchFailure*>(&failure) != nullptr ||
           dynamic_cast<const text::DecodeError*>(&failure) != nullptr ||
           dynamic_cast<const std::invalid_argument*>(&failure) != nullptr;
}

} // namespace

std::string filter_ffprobe_noise(std::string_view stderr_text) {
    std::string kept;
    bool first = true;
    for (std::string_view line : text::split_lines(stderr_text)) {
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (line.find("mpp_soc") != std::string_view::npos ||
            line.find("mpp_platform") != std::string_view::npos)
            continue;
        if (!first)
            kept.push_back('\n');
        kept.append(line);
        first = false;
    }
    return kept;
}

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop,
                                             FailureLog* failure_log) {
    // After the stream's size and format: its colour description, its
    // field order and its display rotation, which decide how the
    // conversion treats the picture (engine/picture_handling.h), then its
    // base rate and its depth (engine/stream_choices.h).
    return probe_stream(ffprobe_command({"-select_streams", "v:0", "-show_entries",
                                         "stream=codec_name,width,height,avg_frame_rate,duration_"
                                         "ts,bit_rate,pix_fmt,color_space,color_primaries,color_"
                                         "transfer,color_range,field_order,r_frame_rate,bits_per_"
                                         "raw_sample:stream_side_data=rotation",
                                         "-of", "json"},
                                        file_path),
                        filtered_stderr_lines, filtered_stderr_lines, stop, failure_log);
}

std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop,
                                             FailureLog* failure_log) {
    // Every track, each with the depth of its samples, which decides its
    // codec (engine/stream_choices.h).
    return probe_stream(ffprobe_command({"-select_streams", "a", "-show_entries",
                                         "stream=codec_name,sample_rate,channels,bit_rate,bits_per_"
                                         "sample,bits_per_raw_sample",
                                         "-of", "json"},
                                        file_path),
                        no_stderr_lines, raw_stderr_lines, stop, failure_log);
}

std::optional<nlohmann::json> get_frame_times(const std::string& file_path, int frames,
                                              std::stop_token stop) {
    // Packets, not frames: their timestamps are the frames', and reading
    // them decodes nothing. "-read_intervals" counts the selected stream's
    // packets in ffprobe 5.1 and 7.1 alike.
    return probe_stream(ffprobe_command({"-select_streams", "v:0", "-read_intervals",
                                         "%+#" + std::to_string(frames), "-show_entries",
                                         "packet=pts:stream=time_base", "-of", "json"},
                                        file_path),
                        no_stderr_lines, filtered_stderr_lines, stop, nullptr);
}

std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop,
                                         FailureLog* failure_log) {
    if (failure_log != nullptr)
        *failure_log = {};
    const proc::Command command = ffprobe_command(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"},
        file_path);
    try {
        return parse_number(proc::run_captured(command, stop).out);
    } catch (const std::exception& failure) {
        if (!is_failed_duration_query(failure))
            throw;
        if (stop.stop_requested())
            throw proc::Stopped();
        const std::string own_line = std::string("Error getting video duration: ") + failure.what();
        diag::err(own_line);
        const auto* exit_failure = dynamic_cast<const proc::ExitFailure*>(&failure);
        explain(failure_log, exit_failure != nullptr ? exit_failure->stderr_text() : "", own_line);
    }
    return std::nullopt;
}

bool has_streams(const std::optional<nlohmann::json>& document) {
    if (!document)
        return false;
    if (!document->is_object())
        throw std::runtime_error(std::string("The probe document is not a JSON object but ") +
                                 document->type_name());
    const auto streams = document->find("streams");
    return streams != document->end() && !streams->empty();
}
