/*
 * Builds the text that explains a failure: a log part first, then the summary and the caller's
 * last line, each on a line of its own. Lines kept with the failure win over the log file, which
 * is read only when ffmpeg ran.
 */
#include "job/failure_report.h"

#include "engine/converter.h"
#include "job/job_texts.h"
#include "platform/text_reading.h"

#include <system_error>

namespace {

// Lines as they stand in their text, with their line ends.
std::string joined(const std::vector<std::string_view>& lines) {
    std::string text;
    for (const std::string_view line : lines)
        text.append(line);
    return text;
}

std::string log_part(const FailureLog& failure_log, const std::string& log_path) {
    const std::string& heading = job_texts::log_heading;
    if (!failure_log.lines.empty())
        return heading + joined(text::last_lines(text::split_lines(failure_log.lines)));
    if (!failure_log.ffmpeg_ran)
        return job_texts::no_log;
    try {
        // The joined lines are views, so they are copied within the statement that keeps the text
        // read alive.
        return heading + joined(ffmpeg_log_tail(text::read_file(log_path)));
    } catch (const std::system_error& e) {
        // A missing file reads as no log at all; other errors are told with their reason.
        if (e.code() == std::errc::no_such_file_or_directory)
            return job_texts::no_log;
        return job_texts::unreadable_log + e.what();
    } catch (const std::exception& e) {
        return job_texts::unreadable_log + e.what();
    }
}

} // namespace

std::string failure_explanation(const FailureLog& failure_log, const std::string& log_path,
                                const std::optional<std::string>& last_line) {
    std::string message = log_part(failure_log, log_path);
    for (const std::optional<std::string>& line :
         {failure_log.summary.empty() ? std::nullopt : std::optional(failure_log.summary),
          last_line}) {
        if (!line)
            continue;
        // Log lines keep their line ends, so a break is added only where one is lacking.
        if (!message.ends_with('\n'))
            message.push_back('\n');
        message += *line;
    }
    return message;
}
