#pragma once
// The naming of the output file: the name formed from the source's, and the
// first of its numbered variants that is still free.

#include <string>

// The output file's path: the source's name without its extension, `suffix`
// and `new_extension`, in `output_dir`, with `prefix` in front when
// `output_dir` is the source's own folder. Touches no file.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = "_DR_compatible",
                                 const std::string& prefix = "recoded_",
                                 const std::string& new_extension = ".mov");

// The first free name: `first_output_path`, or its head with "_1", "_2",
// ... before the extension, with a warning on standard error for each name
// that was taken.
std::string free_output_path(const std::string& first_output_path);
