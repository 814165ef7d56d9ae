#include "engine/output_naming.h"

#include "platform/diagnostics.h"
#include "platform/path_rules.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    const std::string stem = paths::split_extension(paths::base_name(input_file_path)).first;
    std::string final_name = stem + suffix + new_extension;
    if (paths::absolute(output_dir) == paths::absolute(paths::dir_name(input_file_path)))
        final_name = prefix + final_name;
    return paths::join(output_dir, final_name);
}

namespace {

// The reserved file, created only if nothing at all is at `path` (a dangling
// symbolic link counts as taken), or an invalid descriptor when the name was
// taken.
UniqueFd create_exclusively(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Cannot create '" + path + "'");
    return file;
}

} // namespace

ReservedOutput::ReservedOutput(std::string path, UniqueFd file) noexcept
    : path_(std::move(path)), file_(std::move(file)) {}

bool ReservedOutput::remove_if_ours() const noexcept {
    struct stat reserved {};
    struct stat present {};
    if (::fstat(file_.get(), &reserved) != 0)
        return false;
    if (::lstat(path_.c_str(), &present) != 0)
        return false;
    // A file that took the name between this test and the unlink would
    // still go; POSIX has no unlink by inode, and the gap is this short step
    // instead of the whole run.
    if (present.st_dev != reserved.st_dev || present.st_ino != reserved.st_ino) {
        errno = ENOENT;
        return false;
    }
    return ::unlink(path_.c_str()) == 0;
}

ReservedOutput reserve_output_path(const std::string& first_output_path) {
    std::string candidate = first_output_path;
    const auto [head, ext] = paths::split_extension(first_output_path);
    UniqueFd file = create_exclusively(candidate);
    for (unsigned long long counter = 1; !file; ++counter) {
        candidate = head + "_" + std::to_string(counter) + ext;
        diag::err("Warning: Output file '" + first_output_path + "' already exists. Trying '" +
                  candidate + "'.");
        file = create_exclusively(candidate);
    }
    return ReservedOutput(std::move(candidate), std::move(file));
}
