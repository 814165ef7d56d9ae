/*
 * Sorts a finished job into success or failure from its files' ends, then words the message for
 * one file or for several. Both sides walk the ends in the order given and pick out the kind they
 * tell of, so a mixed batch becomes one error text that names the failed files first and the
 * converted ones after them.
 */
#include "job/end_message.h"

#include "job/job_texts.h"

#include <filesystem>

namespace {

// The details of a file written: its path and size, then its notes.
std::string written(const FileEnd& end) {
    std::string details = file_and_size(end.output_path);
    for (const std::string& note : end.notes)
        details += "\n" + note;
    return details;
}

// One file written; after a download, both files with their captions.
std::string one_file_details(const FileEnd& end, const std::string& downloaded_path) {
    if (downloaded_path.empty())
        return written(end);
    std::string details = job_texts::converted_file + file_and_size(end.output_path) + "\n" +
                          job_texts::downloaded_source + file_and_size(downloaded_path);
    // With a download the notes come after both captions, so they stand below the source's line
    // and not directly under the converted file.
    for (const std::string& note : end.notes)
        details += "\n" + note;
    return details;
}

std::string several_files_details(const std::vector<FileEnd>& ends) {
    std::string details;
    for (const FileEnd& end : ends) {
        if (end.kind != FileEnd::Kind::succeeded)
            continue;
        // The break goes before each entry but the first, so the details neither start nor end
        // with an empty line of their own.
        if (!details.empty())
            details += "\n";
        details += written(end);
    }
    return details;
}

EndMessage success(const std::vector<FileEnd>& ends, const std::string& downloaded_path) {
    EndMessage message;
    message.success = true;
    message.status = job_texts::conversion_successful;
    message.title = job_texts::success_title;
    message.output_paths = outputs_of(ends);
    if (ends.size() == 1) {
        message.text = job_texts::success_text;
        message.details = one_file_details(ends.front(), downloaded_path);
    } else {
        message.text = job_texts::success_text + "\n" + job_texts::files_converted(ends.size());
        message.details = several_files_details(ends);
    }
    return message;
}

std::string several_files_failure(const std::vector<FileEnd>& ends) {
    std::string text =
        job_texts::an_error_occurred +
        job_texts::files_not_converted(count_of(ends, FileEnd::Kind::failed), ends.size());
    for (const FileEnd& end : ends) {
        if (end.kind != FileEnd::Kind::failed)
            continue;
        text += "\n\n" + std::filesystem::path(end.source).filename().string() + ": " +
                end.failure_text + "\n" + end.explanation;
        // An explanation may end without a line end. With one in place, the next failed file
        // stands two blank lines below and the list of converted files one.
        if (!text.ends_with('\n'))
            text += "\n";
    }
    const std::vector<std::string> outputs = outputs_of(ends);
    if (!outputs.empty()) {
        text += "\n" + job_texts::converted_files;
        for (const std::string& output : outputs)
            text += "\n" + output;
    }
    return text;
}

EndMessage failure(const std::vector<FileEnd>& ends) {
    // `success` stays false and the paths and details stay empty: files that a partly failed batch
    // did convert are named in the text alone.
    EndMessage message;
    message.title = job_texts::error_title;
    if (ends.size() == 1) {
        const FileEnd& end = ends.front();
        message.status = job_texts::error_status + end.failure_text;
        message.text = job_texts::an_error_occurred + end.failure_text + "\n\n" + end.explanation;
    } else {
        message.status =
            job_texts::error_status +
            job_texts::files_not_converted(count_of(ends, FileEnd::Kind::failed), ends.size());
        message.text = several_files_failure(ends);
    }
    return message;
}

} // namespace

EndMessage end_message(const std::vector<FileEnd>& ends, const std::string& downloaded_path) {
    // Without the check for empty, no ends at all would count as success, since 0 equals 0. They
    // go to the failure side, whose branch for several files never takes the front element.
    if (!ends.empty() && count_of(ends, FileEnd::Kind::succeeded) == ends.size())
        return success(ends, downloaded_path);
    return failure(ends);
}
