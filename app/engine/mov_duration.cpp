#include "engine/mov_duration.h"

#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads exactly `count` bytes at `offset`; false when the file ends first
// or cannot be read.
bool read_at(int fd, std::uint64_t offset, std::uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

std::uint64_t big_endian(const std::uint8_t* bytes, size_t count) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

struct Box {
    std::uint64_t start = 0;
    std::uint64_t size = 0;   // header included
    std::uint64_t header = 0; // 8, or 16 with a 64-bit size
    std::array<char, 4> name{};
};

// The box that begins at `start`, within a parent that ends at `end`.
std::optional<Box> box_at(int fd, std::uint64_t start, std::uint64_t end) {
    std::array<std::uint8_t, 16> head{};
    if (start + 8 > end || !read_at(fd, start, head.data(), 8))
        return std::nullopt;
    Box box;
    box.start = start;
    box.size = big_endian(head.data(), 4);
    box.header = 8;
    if (box.size == 1) {
        if (start + 16 > end || !read_at(fd, start + 8, head.data() + 8, 8))
            return std::nullopt;
        box.size = big_endian(head.data() + 8, 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = end - start; // to the end of the file
    }
    if (box.size < box.header || box.size > end - start)
        return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        box.name[i] = static_cast<char>(head[4 + i]);
    return box;
}

// The first box of type `type` among those from `start` to `end`.
std::optional<Box> find_box(int fd, std::uint64_t start, std::uint64_t end, std::string_view type) {
    for (std::uint64_t at = start; at < end;) {
        const std::optional<Box> box = box_at(fd, at, end);
        if (!box)
            return std::nullopt;
        if (std::string_view(box->name.data(), 4) == type)
            return box;
        at += box->size;
    }
    return std::nullopt;
}

// The movie header: a version byte and flags, then the times, the time
// scale and the duration, in 32 bits (version 0) or 64 (version 1).
std::optional<double> movie_header_duration(int fd, const Box& mvhd) {
    std::array<std::uint8_t, 32> fields{};
    const std::uint64_t at = mvhd.start + mvhd.header;
    if (!read_at(fd, at, fields.data(), 1))
        return std::nullopt;
    const bool wide = fields[0] == 1;
    const size_t length = wide ? 4 + 8 + 8 + 4 + 8 : 4 + 4 + 4 + 4 + 4;
    if (mvhd.size < mvhd.header + length || !read_at(fd, at, fields.data(), length))
        return std::nullopt;
    const std::uint64_t scale = big_endian(fields.data() + (wide ? 20 : 12), 4);
    const std::uint64_t duration = big_endian(fields.data() + (wide ? 24 : 16), wide ? 8 : 4);
    if (scale == 0)
        return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(scale);
}

} // namespace

std::optional<double> mov_duration(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::optional<Box> moov = find_box(fd.get(), 0, size, "moov");
    if (!moov)
        return std::nullopt;
    const std::optional<Box> mvhd =
        find_box(fd.get(), moov->start + moov->header, moov->start + moov->size, "mvhd");
    if (!mvhd)
        return std::nullopt;
    return movie_header_duration(fd.get(), *mvhd);
}
