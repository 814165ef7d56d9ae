#pragma once
// A file as it stands: its device, inode, size and time of change. A
// stamp taken again compares unequal once the file was written, replaced or
// changed for another one, which tells a program file or a progress report
// that is still the one seen before.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path` (symbolic links followed);
// nothing when there is none, or the entry is no regular file.
std::optional<FileStamp> regular_file_stamp(const std::string& path);
