#include "engine/output_commit.h"

#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "platform/stoppable_pause.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Ending = FinishEnd::Ending;

FinishEnd failed(int error, const std::string& what) {
    return {Ending::failed, what + ": " + std::strerror(error)};
}

// Tells the notice once the flush has taken longer than it allows.
class Notice {
public:
    explicit Notice(const FinishingNotice& notice) : notice_(notice), start_(Clock::now()) {}
    void tell_when_due() {
        if (!told_ && notice_.tell && Clock::now() - start_ >= notice_.after) {
            told_ = true;
            notice_.tell();
        }
    }

private:
    const FinishingNotice& notice_;
    Clock::time_point start_;
    bool told_ = false;
};

// Hands the piece at `offset` to the disk and waits for the one before it,
// so that one piece is always on its way while the call waits. False where
// the file system has no such call: fsync then does all of it.
bool write_piece(int fd, off_t offset, off_t length, off_t previous) {
    if (::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE) != 0)
        return false;
    if (previous < 0)
        return true;
    return ::sync_file_range(fd, previous, static_cast<off_t>(flush_piece),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

// Puts `from` at `to` without replacing anything: 0, or the errno (EEXIST
// when `to` is taken).
int place_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No RENAME_NOREPLACE here: a link fails on a name that is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return errno;
    // No links either (FAT): the name is taken with an empty file of this
    // run's own, which the part file then replaces if it is still that one.
    // Another program could take the name in the moment between the check
    // and the rename; the kernel offers nothing narrower here.
    const UniqueFd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!placeholder)
        return errno;
    struct stat ours {};
    struct stat present {};
    if (::fstat(placeholder.get(), &ours) != 0 || ::lstat(to.c_str(), &present) != 0 ||
        ours.st_dev != present.st_dev || ours.st_ino != present.st_ino)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The folder's entry for the new name on the disk. A folder that takes no
// fsync (some FUSE file systems) has nothing more to do.
void flush_folder(const std::string& path) {
    const std::string folder = paths::dir_name(path);
    const UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) == 0 || errno == EINVAL || errno == ENOSYS)
        return;
    diag::err("Warning: Could not write the folder of '" + path +
              "' to the disk: " + std::strerror(errno));
}

} // namespace

FinishEnd flush_to_disk(int fd, const std::stop_token& stop, const FinishingNotice& notice) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errno, "Cannot write the file to the disk");
    Notice told(notice);
    const auto piece = static_cast<off_t>(flush_piece);
    off_t previous = -1;
    for (off_t offset = 0; offset < st.st_size; previous = offset, offset += piece) {
        if (stop.stop_requested())
            return {Ending::stopped, {}};
        if (!write_piece(fd, offset, piece, previous))
            break;
        told.tell_when_due();
    }
    if (stop.stop_requested())
        return {Ending::stopped, {}};
    if (::fsync(fd) != 0)
        return failed(errno, "Cannot write the file to the disk");
    told.tell_when_due();
    return {Ending::done, {}};
}

EarlyWriteback::EarlyWriteback(int fd)
    : thread_([fd](std::stop_token stop) {
          off_t handed = 0;
          while (timing::pause_for(std::chrono::milliseconds(500), stop)) {
              struct stat st {};
              if (::fstat(fd, &st) != 0 || st.st_size <= handed)
                  continue;
              // Only whole pieces: ffmpeg still writes the last one.
              const off_t end = st.st_size - st.st_size % static_cast<off_t>(flush_piece);
              if (end > handed &&
                  ::sync_file_range(fd, handed, end - handed, SYNC_FILE_RANGE_WRITE) != 0)
                  return; // no such call here
              handed = std::max(handed, end);
          }
      }) {}

FinishEnd put_in_place(PartFile& part, OutputClaim& claim, const std::stop_token& stop,
                       const FinishingNotice& notice) {
    const FinishEnd flushed = flush_to_disk(part.fd(), stop, notice);
    if (flushed.ending != Ending::done)
        return flushed;
    for (;;) {
        if (stop.stop_requested())
            return {Ending::stopped, {}};
        const int error = place_without_replacing(part.path(), claim.path());
        if (error == 0)
            break;
        if (error != EEXIST)
            return failed(error, "Cannot rename '" + part.path() + "' to '" + claim.path() + "'");
        claim.move_on();
    }
    part.moved_to(claim.path());
    flush_folder(claim.path());
    return {Ending::done, {}};
}
