#pragma once
// The naming of the output file: the name formed from the source's, and the
// first of its numbered variants that is still free, reserved for the run.

#include "platform/unique_fd.h"

#include <string>

// The output file's path: the source's name without its extension, `suffix`
// and `new_extension`, in `output_dir`, with `prefix` in front when
// `output_dir` is the source's own folder. Touches no file.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = "_DR_compatible",
                                 const std::string& prefix = "recoded_",
                                 const std::string& new_extension = ".mov");

// An output name taken for one run alone: the empty file that the run
// created there. The file stays open for the object's life, so that its inode
// is not freed and cannot pass to another file that takes the name meanwhile;
// that is what lets the run tell its own file from someone else's.
class ReservedOutput {
public:
    ReservedOutput(std::string path, UniqueFd file) noexcept;

    const std::string& path() const noexcept { return path_; }

    // Removes the entry at path() if it is still the file reserved, and
    // leaves whatever else has taken its place. True when it removed the
    // file; false with errno set when there was nothing of its own to remove
    // (ENOENT when the name is empty or held by another file) or unlink
    // failed.
    bool remove_if_ours() const noexcept;

private:
    std::string path_;
    UniqueFd file_;
};

// Reserves the first free name: `first_output_path`, or its head with "_1",
// "_2", ... before the extension, created exclusively so that no other
// program can take it between the search and the run. Each name that was
// taken gives a warning on standard error. Any other failure to create the
// file throws std::system_error.
ReservedOutput reserve_output_path(const std::string& first_output_path);
