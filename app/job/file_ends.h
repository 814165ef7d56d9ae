#pragma once
// How each file of a job ended, as a value: what a file's conversion
// returns, and what the job's end message is built from.

#include <cstddef>
#include <string>
#include <vector>

struct FileEnd {
    enum class Kind {
        not_started, // the job was stopped before this file's turn
        succeeded,
        failed,
        stopped, // a stop cut it short; what it had begun is gone
    };
    Kind kind = Kind::not_started;
    std::string source;
    std::string output_path;        // succeeded: the file written
    std::vector<std::string> notes; // succeeded: what was done to the picture
    std::string failure_text;       // failed: what went wrong, in one line
    std::string explanation;        // failed: the last lines of what explains it
};

// A file that failed with `failure_text`, explained by `explanation`.
FileEnd failed_file(std::string source, std::string failure_text, std::string explanation);

// A file the Success message names: its path, and its size ("49.0 MB").
std::string file_and_size(const std::string& path);

std::size_t count_of(const std::vector<FileEnd>& ends, FileEnd::Kind kind);

// The files written, in order.
std::vector<std::string> outputs_of(const std::vector<FileEnd>& ends);
