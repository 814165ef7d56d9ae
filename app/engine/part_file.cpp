#include "engine/part_file.h"

#include "engine/downloader.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view part_marker = ".part";
constexpr size_t part_digits = 16;
constexpr size_t download_digits = 8;

bool is_hex(std::string_view digits, size_t count) {
    return digits.size() == count && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The stem that every download's pieces begin with, up to its digits.
const std::string& download_stem_head() {
    // Appended piece by piece: GCC 12 takes "." + std::string for an
    // overlapping copy in an optimised build (-Wrestrict).
    static const std::string head = [] {
        std::string text(".");
        text.append(paths::split_extension(download_filename).first);
        text.push_back('.');
        return text;
    }();
    return head;
}

// Whether `name` is a download's lock file: the head, 8 digits, ".lock".
bool is_download_lock_name(std::string_view name) {
    const std::string& head = download_stem_head();
    if (!name.starts_with(head) || !name.ends_with(DownloadLock::suffix))
        return false;
    name.remove_prefix(head.size());
    name.remove_suffix(DownloadLock::suffix.size());
    return is_hex(name, download_digits);
}

std::string random_digits() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::array<char, part_digits + 1> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(generator()));
    return hex.data();
}

bool same_file(int fd, const std::string& path) {
    struct stat held {};
    struct stat present {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &present) == 0 &&
           held.st_dev == present.st_dev && held.st_ino == present.st_ino;
}

// Takes the run's lock on its new file. False when the name no longer holds
// the file (a cleanup removed it between its creation and the lock): the
// run must try another name. A file system without locks keeps the file
// unlocked, which no cleanup ever removes.
bool lock_new_file(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    return same_file(fd, path);
}

// A new file at `path`, created exclusively and locked; an invalid
// descriptor when the name is taken or the file went before it was locked.
UniqueFd create_locked(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) {
        if (errno == EEXIST)
            return {};
        throw std::system_error(errno, std::generic_category(), "Cannot create '" + path + "'");
    }
    if (!lock_new_file(file.get(), path))
        return {};
    return file;
}

// Removes `path` if it is a regular file that no run holds locked. The lock
// is held while the name is checked and removed, so no run can take the
// file up meanwhile.
bool remove_if_unlocked(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(file.get(), path))
        return false;
    return ::unlink(path.c_str()) == 0;
}

void tell_removed(const std::string& path) {
    diag::err("Removed '" + path + "', left unfinished by an earlier run.");
}

// A download whose lock file `lock_path` no run holds: every piece that
// begins with its stem goes, then the lock file.
void remove_download_leftovers(const std::string& folder, const std::string& lock_name) {
    const std::string lock_path = paths::join(folder, lock_name);
    const UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(lock.get(), lock_path))
        return;
    const std::string stem = lock_name.substr(0, lock_name.size() - DownloadLock::suffix.size());
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == lock_name || !name.starts_with(stem))
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (!removed)
            tell_removed(paths::join(folder, name));
    }
    ::unlink(lock_path.c_str());
}

} // namespace

bool is_part_file_name(std::string_view name, std::string_view ext) {
    const size_t tail = part_marker.size() + ext.size();
    if (!name.starts_with('.') || name.size() <= 1 + tail ||
        name.substr(name.size() - tail, part_marker.size()) != part_marker || !name.ends_with(ext))
        return false;
    const std::string_view core = name.substr(1, name.size() - 1 - tail); // stem.digits
    return core.size() > part_digits + 1 && core[core.size() - part_digits - 1] == '.' &&
           is_hex(core.substr(core.size() - part_digits), part_digits);
}

PartFile::PartFile(const std::string& final_path) {
    const std::string folder = paths::dir_name(final_path);
    const auto [stem, ext] = paths::split_extension(paths::base_name(final_path));
    while (!file_) {
        path_ = paths::join(folder,
                            "." + stem + "." + random_digits() + std::string(part_marker) + ext);
        file_ = create_locked(path_);
    }
}

bool PartFile::remove_if_ours() const noexcept {
    // A file that took the name between this test and the unlink would
    // still go; POSIX has no unlink by inode, and the name is this run's.
    if (!same_file(file_.get(), path_)) {
        errno = ENOENT;
        return false;
    }
    return ::unlink(path_.c_str()) == 0;
}

DownloadLock::DownloadLock(const std::string& folder, const std::string& stem) {
    if (stem.empty())
        return;
    path_ = paths::join(folder, stem + std::string(suffix));
    try {
        file_ = create_locked(path_);
    } catch (const std::system_error&) {
        // A folder that takes no file fails the download itself.
    }
}

DownloadLock::~DownloadLock() {
    if (file_ && same_file(file_.get(), path_))
        ::unlink(path_.c_str());
}

void remove_leftovers(const std::string& folder, std::string_view ext) {
    std::vector<std::string> parts;
    std::vector<std::string> download_locks;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_part_file_name(name, ext))
            parts.push_back(std::move(name));
        else if (is_download_lock_name(name))
            download_locks.push_back(std::move(name));
    }
    for (const std::string& name : parts) {
        const std::string path = paths::join(folder, name);
        if (remove_if_unlocked(path))
            tell_removed(path);
    }
    for (const std::string& name : download_locks)
        remove_download_leftovers(folder, name);
}
