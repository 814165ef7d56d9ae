#pragma once
// The hidden files that a run writes before its result is whole, and what
// a killed run left of them.
//
// A conversion writes its output under a hidden name of its own in the
// output folder: a dot, the claimed name's stem, a dot, 16 random
// hexadecimal digits, ".part" and the extension, which tells ffmpeg the
// container (".clip_DR_compatible.0123456789abcdef.part.mov"). The dot keeps
// it out of a file manager's view, the digits apart from every other run's.
// A download's pieces are named by yt-dlp from the download's own stem
// (downloader.cpp), and the download keeps a lock file beside them, the stem
// followed by ".lock".
//
// A run creates its part file (or lock file) exclusively and holds an
// exclusive lock (flock) on it for as long as it writes. The kernel
// releases the lock when the run's program ends, however it ends, so a part
// file that no one holds locked belongs to a run that has ended without
// removing it: remove_leftovers() removes those. A file held locked by a
// running conversion or download, of this process or of another instance of
// the program, is never touched, nor is any entry whose name is not exactly
// of these forms or that is not a regular file. On a file system that
// takes no locks, nothing is removed: what cannot be locked may be in use.

#include "platform/unique_fd.h"

#include <string>
#include <string_view>

// Whether `name` is a conversion's part file name for the extension `ext`
// (".mov").
bool is_part_file_name(std::string_view name, std::string_view ext);

// A conversion's hidden file, created for the output whose claimed path is
// `final_path` and locked for the object's life.
class PartFile {
public:
    // Creates the file in the folder of `final_path`; std::system_error
    // when the folder takes no new file.
    explicit PartFile(const std::string& final_path);

    const std::string& path() const noexcept { return path_; }
    // The run's own descriptor, open for writing, which holds the lock.
    int fd() const noexcept { return file_.get(); }

    // Removes the entry at path() if it is still this file, and leaves
    // whatever else has taken its place. True when it removed the file;
    // false with errno set when there was nothing of its own to remove
    // (ENOENT when the name is empty or held by another file) or unlink
    // failed.
    bool remove_if_ours() const noexcept;

    // The file has taken its final name; it is no longer at path().
    void moved_to(std::string path) noexcept { path_ = std::move(path); }

private:
    std::string path_;
    UniqueFd file_;
};

// A download's lock file, "<stem>.lock" in `folder`, created exclusively and
// locked for the object's life, then removed. An empty `stem` or a folder
// that takes no new file gives none: the download runs all the same, only
// its pieces then stay if the program is killed.
class DownloadLock {
public:
    DownloadLock(const std::string& folder, const std::string& stem);
    ~DownloadLock();
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;

    static constexpr std::string_view suffix = ".lock";

private:
    std::string path_;
    UniqueFd file_;
};

// Removes from `folder` the part files for the extension `ext` and the
// download pieces that no running run holds, naming each on standard error.
// A folder that cannot be read is left as it is.
void remove_leftovers(const std::string& folder, std::string_view ext);
