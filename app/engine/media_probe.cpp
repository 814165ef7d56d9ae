#include "engine/media_probe.h"

#include "platform/child_process.h"
#include "engine/config.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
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
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw std::invalid_argument("could not convert string to float: '" + std::string(s) + "'");
    return value;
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

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop) {
    const proc::Command command = ffprobe_command(
        {"-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt", "-of",
         "json"},
        file_path);
    proc::CapturedOutput output;
    try {
        output = proc::run_captured(command, stop);
    } catch (const proc::ExitFailure& failure) {
        const std::string filtered = filter_ffprobe_noise(failure.stderr_text());
        diag::err(std::string("Error running ffprobe: ") + failure.what());
        if (!filtered.empty())
            diag::err("ffprobe Stderr: " + filtered);
        return std::nullopt;
    } catch (const proc::LaunchFailure&) {
        diag::err(ffprobe_not_found);
        return std::nullopt;
    }
    const std::string filtered = filter_ffprobe_noise(output.err);
    if (!filtered.empty())
        diag::err("ffprobe Stderr: " + filtered);
    return nlohmann::json::parse(output.out);
}

std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop) {
    const proc::Command command =
        ffprobe_command({"-select_streams", "a:0", "-show_entries",
                         "stream=codec_name,sample_rate,channels,bit_rate", "-of", "json"},
                        file_path);
    proc::CapturedOutput output;
    try {
        output = proc::run_captured(command, stop);
    } catch (const proc::ExitFailure& failure) {
        diag::err(std::string("Error running ffprobe: ") + failure.what());
        diag::err("Stderr: " + failure.stderr_text());
        return std::nullopt;
    } catch (const proc::LaunchFailure&) {
        diag::err(ffprobe_not_found);
        return std::nullopt;
    }
    return nlohmann::json::parse(output.out);
}

std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop) {
    const proc::Command command = ffprobe_command(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"},
        file_path);
    try {
        return parse_number(proc::run_captured(command, stop).out);
    } catch (const proc::ExitFailure& failure) {
        diag::err(std::string("Error getting video duration: ") + failure.what());
    } catch (const proc::LaunchFailure& failure) {
        diag::err(std::string("Error getting video duration: ") + failure.what());
    } catch (const text::DecodeError& failure) {
        diag::err(std::string("Error getting video duration: ") + failure.what());
    } catch (const std::invalid_argument& failure) {
        diag::err(std::string("Error getting video duration: ") + failure.what());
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

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    const std::string stem = paths::split_extension(paths::base_name(input_file_path)).first;
    std::string final_name = stem + suffix + new_extension;
    if (paths::absolute(output_dir) == paths::absolute(paths::dir_name(input_file_path)))
        final_name = prefix + final_name;
    return paths::join(output_dir, final_name);
}
