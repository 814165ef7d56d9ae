/*
 * Builds the end of a failed file, and sums up a job's list of ends: how many are of one kind, and
 * which files were written.
 */
#include "job/file_ends.h"

#include "engine/output_size.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

FileEnd failed_file(std::string source, std::string failure_text, std::string explanation) {
    FileEnd end;
    end.kind = FileEnd::Kind::failed;
    end.source = std::move(source);
    end.failure_text = std::move(failure_text);
    end.explanation = std::move(explanation);
    return end;
}

std::string file_and_size(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // With an error code, file_size reports a missing file here instead of throwing, and the
    // message then names the path alone.
    if (error)
        return path;
    return path + " (" + decimal_size(size) + ")";
}

std::size_t count_of(const std::vector<FileEnd>& ends, FileEnd::Kind kind) {
    return static_cast<std::size_t>(std::count_if(
        ends.begin(), ends.end(), [kind](const FileEnd& end) { return end.kind == kind; }));
}

// Other kinds are skipped, so an index here does not match one in `ends`.
std::vector<std::string> outputs_of(const std::vector<FileEnd>& ends) {
    std::vector<std::string> outputs;
    for (const FileEnd& end : ends)
        if (end.kind == FileEnd::Kind::succeeded)
            outputs.push_back(end.output_path);
    return outputs;
}
