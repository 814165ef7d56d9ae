#pragma once
// How each file of a job ended, and what the job's last message says of
// them: for one file as for several.

#include <cstddef>
#include <string>
#include <vector>

struct FileEnd {
    enum class Kind { not_started, succeeded, failed };
    Kind kind = Kind::not_started;
    std::string source;
    std::string output_path;        // succeeded: the file written
    std::vector<std::string> notes; // succeeded: what was done to the picture
    std::string failure_text;       // failed: what went wrong, in one line
    std::string explanation;        // failed: the last lines of what explains it
};

// A file the Success message names: its path, and its size ("49.0 MB").
std::string file_and_size(const std::string& path);

std::size_t count_of(const std::vector<FileEnd>& ends, FileEnd::Kind kind);

// The files written, in order.
std::vector<std::string> outputs_of(const std::vector<FileEnd>& ends);

// The Success message's details for several files: each file written with
// its size, on a line of its own, followed by its notes.
std::string batch_success_details(const std::vector<FileEnd>& ends);

// The "Error" message of a job of several files of which some failed: how
// many, then each failed file by its name with its failure and what
// explains it, then the files that were converted.
std::string batch_failure_report(const std::vector<FileEnd>& ends);
