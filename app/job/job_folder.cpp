#include "job/job_folder.h"

#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "platform/text_reading.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// The first of the runtime and the temporary folder that is a folder.
std::string parent_folder() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        struct stat st {};
        if (value != nullptr && *value == '/' && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode))
            return value;
    }
    return "/tmp";
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The lock file in a job folder, which exists only while it is locked
// (made under another name, locked, then renamed), so that a lock that can
// be taken means a dead owner.
const char* const lock_name = "in-use";

UniqueFd held_lock(const std::string& folder) {
    const std::string making = paths::join(folder, ".in-use");
    UniqueFd lock(::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::rename(making.c_str(), paths::join(folder, lock_name).c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot lock '" + folder + "'");
    return lock;
}

// Whether `folder`, a job folder of this user's, was left by a program that
// is gone: its lock file is there and nobody holds it.
bool left_behind(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    const UniqueFd lock(
        ::open(paths::join(folder, lock_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

constexpr std::string_view folder_prefix = "video-converter-";

void remove_left_in(const std::string& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != folder_prefix.size() + 6 || !name.starts_with(folder_prefix) ||
            !left_behind(entry.path().string()))
            continue;
        std::error_code removing;
        std::filesystem::remove_all(entry.path(), removing);
    }
}

} // namespace

JobFolder::JobFolder() {
    const std::string parent = parent_folder();
    remove_left_in(parent);
    std::string pattern = paths::join(parent, std::string(folder_prefix) + "XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder for the user alone (0700).
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create a folder like '" + pattern + "'");
    path_ = name.data();
    lock_ = held_lock(path_);
}

JobFolder::~JobFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error)
        diag::err("Could not remove '" + path_ + "': " + error.message());
}

void remove_left_job_folders() {
    remove_left_in(parent_folder());
}

std::string JobFolder::file(const std::string& name) const {
    return paths::join(path_, name);
}

GatheredLog::GatheredLog(const std::string& path) : path_(path) {
    const UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    usable_ = static_cast<bool>(log);
    if (!usable_)
        diag::err("Cannot open '" + path + "': " + std::strerror(errno));
}

void GatheredLog::append(const std::string& source, const std::string& file_log_path) {
    if (!usable_)
        return;
    std::string content;
    try {
        content = text::read_file_bytes(file_log_path);
    } catch (const std::exception&) {
        return; // ffmpeg never ran for this file
    }
    const UniqueFd log(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!content.empty() && !content.ends_with('\n'))
        content.push_back('\n');
    if (!log || !write_all(log.get(), "==> " + source + " <==\n" + content)) {
        diag::err("Cannot write '" + path_ + "': " + std::strerror(errno));
        usable_ = false;
    }
}
