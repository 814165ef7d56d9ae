#include "job/failure_report.h"

#include "platform/text_reading.h"

#include <system_error>

std::string failure_report(const std::string& failure_text, const std::string& log_path) {
    const std::string heading = "An error occurred: " + failure_text + "\n\n";
    try {
        const std::string log = text::read_file(log_path);
        const auto lines = text::split_lines(log);
        std::string tail;
        for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
            tail.append(lines[i]);
        return heading + "Last 10 lines of log:\n" + tail;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return heading + "Could not find log file.";
        return heading + "Could not read log file: " + e.what();
    } catch (const std::exception& e) {
        return heading + "Could not read log file: " + e.what();
    }
}
