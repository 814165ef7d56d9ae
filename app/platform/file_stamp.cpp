/*
 * Reduces one stat call to a comparable stamp.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

std::optional<FileStamp> regular_file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec};
}
