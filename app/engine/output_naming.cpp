#include "engine/output_naming.h"

#include "platform/diagnostics.h"
#include "platform/path_rules.h"

#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>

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

// A name by its folder's identity (device and inode), so that "out",
// "./out" and "/home/u/out" are one folder; by its folder's absolute form
// when the folder cannot be examined (then nothing can be written there
// either).
struct ClaimKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string folder;
    std::string name;
    auto operator<=>(const ClaimKey&) const = default;
};

ClaimKey key_of(const std::string& path) {
    const std::string folder = paths::dir_name(path);
    ClaimKey key;
    key.name = paths::base_name(path);
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0) {
        key.device = st.st_dev;
        key.inode = st.st_ino;
    } else {
        key.folder = paths::absolute(folder);
    }
    return key;
}

// The names that the running conversions of this process have claimed.
class Claims {
public:
    // Claims `path` unless it is claimed or taken on disk.
    bool take(const std::string& path) {
        std::lock_guard lock(mutex_);
        const ClaimKey key = key_of(path);
        if (claimed_.contains(key) || paths::entry_exists(path))
            return false;
        claimed_.insert(key);
        return true;
    }
    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        claimed_.erase(key_of(path));
    }

private:
    std::mutex mutex_;
    std::set<ClaimKey> claimed_;
};

Claims& claims() {
    static Claims* all = new Claims; // lives until the process ends
    return *all;
}

} // namespace

OutputClaim::OutputClaim(std::string first_output_path)
    : first_path_(std::move(first_output_path)), path_(first_path_) {
    if (!claims().take(path_)) {
        path_.clear();
        move_on();
    }
}

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : first_path_(std::move(other.first_path_)), path_(std::exchange(other.path_, {})),
      counter_(other.counter_) {}

OutputClaim::~OutputClaim() {
    if (!path_.empty())
        claims().release(path_);
}

void OutputClaim::move_on() {
    if (!path_.empty())
        claims().release(path_);
    const auto [head, ext] = paths::split_extension(first_path_);
    for (;;) {
        path_ = head + "_" + std::to_string(++counter_) + ext;
        diag::err("Warning: Output file '" + first_path_ + "' already exists. Trying '" + path_ +
                  "'.");
        if (claims().take(path_))
            return;
    }
}

OutputClaim claim_output_path(const std::string& first_output_path) {
    return OutputClaim(first_output_path);
}
