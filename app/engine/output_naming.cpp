#include "engine/output_naming.h"

#include "platform/diagnostics.h"
#include "platform/path_rules.h"

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    const std::string stem = paths::split_extension(paths::base_name(input_file_path)).first;
    std::string final_name = stem + suffix + new_extension;
    if (paths::absolute(output_dir) == paths::absolute(paths::dir_name(input_file_path)))
        final_name = prefix + final_name;
    return paths::join(output_dir, final_name);
}

std::string free_output_path(const std::string& first_output_path) {
    std::string candidate = first_output_path;
    const auto [head, ext] = paths::split_extension(first_output_path);
    for (unsigned long long counter = 1; paths::entry_exists(candidate); ++counter) {
        candidate = head + "_" + std::to_string(counter) + ext;
        diag::err("Warning: Output file '" + first_output_path + "' already exists. Trying '" +
                  candidate + "'.");
    }
    return candidate;
}
