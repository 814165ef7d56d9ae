#include "job/file_ends.h"

#include "engine/output_size.h"
#include "job/job_texts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::string file_and_size(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return path;
    return path + " (" + decimal_size(size) + ")";
}

std::size_t count_of(const std::vector<FileEnd>& ends, FileEnd::Kind kind) {
    return static_cast<std::size_t>(std::count_if(
        ends.begin(), ends.end(), [kind](const FileEnd& end) { return end.kind == kind; }));
}

std::vector<std::string> outputs_of(const std::vector<FileEnd>& ends) {
    std::vector<std::string> outputs;
    for (const FileEnd& end : ends)
        if (end.kind == FileEnd::Kind::succeeded)
            outputs.push_back(end.output_path);
    return outputs;
}

std::string batch_success_details(const std::vector<FileEnd>& ends) {
    std::string details;
    for (const FileEnd& end : ends) {
        if (end.kind != FileEnd::Kind::succeeded)
            continue;
        if (!details.empty())
            details += "\n";
        details += file_and_size(end.output_path);
        for (const std::string& note : end.notes)
            details += "\n" + note;
    }
    return details;
}

std::string batch_failure_report(const std::vector<FileEnd>& ends) {
    std::string message =
        job_texts::an_error_occurred +
        job_texts::files_not_converted(count_of(ends, FileEnd::Kind::failed), ends.size());
    for (const FileEnd& end : ends) {
        if (end.kind != FileEnd::Kind::failed)
            continue;
        message += "\n\n" + std::filesystem::path(end.source).filename().string() + ": " +
                   end.failure_text + "\n" + end.explanation;
        if (!message.ends_with('\n'))
            message += "\n";
    }
    const std::vector<std::string> outputs = outputs_of(ends);
    if (!outputs.empty()) {
        message += "\n" + job_texts::converted_files;
        for (const std::string& output : outputs)
            message += "\n" + output;
    }
    return message;
}
