#include "job/failure_report.h"

#include "engine/converter.h"
#include "platform/text_reading.h"

#include <system_error>

namespace {

// The last 10 lines of `text`, each with its line end.
std::string last_lines(const std::string& text) {
    const auto lines = text::split_lines(text);
    std::string tail;
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
        tail.append(lines[i]);
    return tail;
}

// Lines of ffmpeg's log as they stand there, with their line ends.
std::string joined(const std::vector<std::string_view>& lines) {
    std::string text;
    for (const std::string_view line : lines)
        text.append(line);
    return text;
}

std::string log_part(const FailureLog& failure_log, const std::string& log_path) {
    const std::string heading = "Last 10 lines of log:\n";
    if (!failure_log.lines.empty())
        return heading + last_lines(failure_log.lines);
    if (!failure_log.ffmpeg_ran)
        return "Could not find log file.";
    try {
        return heading + joined(ffmpeg_log_tail(text::read_file(log_path)));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return "Could not find log file.";
        return std::string("Could not read log file: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("Could not read log file: ") + e.what();
    }
}

} // namespace

std::string failure_report(const std::string& failure_text, const FailureLog& failure_log,
                           const std::string& log_path,
                           const std::optional<std::string>& last_line) {
    std::string message =
        "An error occurred: " + failure_text + "\n\n" + log_part(failure_log, log_path);
    for (const std::optional<std::string>& line :
         {failure_log.summary.empty() ? std::nullopt : std::optional(failure_log.summary),
          last_line}) {
        if (!line)
            continue;
        if (!message.ends_with('\n'))
            message.push_back('\n');
        message += *line;
    }
    return message;
}
