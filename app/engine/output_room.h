#pragma once
// Whether a converted file fits where it is to go: the free space of the
// folder's file system, and FAT's largest file, which no free space lifts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The file system type of the mount that holds `folder` ("ext4", "vfat",
// "fuse.fusefat", ...), as /proc/self/mountinfo tells it; nothing when it
// cannot be told.
std::optional<std::string> mount_type(const std::string& folder);

// True for the file systems that hold no file of 4 GiB or more: FAT as the
// kernel mounts it, or through FUSE. exFAT has no such limit.
bool limits_files_like_fat(std::string_view mount_type);

// The largest file such a file system holds.
inline constexpr std::uint64_t fat_largest_file = 4ULL * 1024 * 1024 * 1024 - 1;

// The bytes that this user may still write on the file system of `folder`;
// nothing when it cannot be told.
std::optional<std::uint64_t> room_in(const std::string& folder);

// What keeps a file of `needed` bytes out of `folder`, in the user's words;
// nothing when it fits, or when that cannot be told. The FAT rule comes
// first: no free space would help.
std::optional<std::string> lack_of_room(const std::string& folder, std::uint64_t needed);

// A file being written whose room is held for it: the other files written
// at the same time into the same file system count with what it has still
// to write. Released when destroyed.
class RoomClaim {
public:
    RoomClaim() = default;
    RoomClaim(RoomClaim&& other) noexcept;
    RoomClaim& operator=(RoomClaim&& other) noexcept;
    ~RoomClaim();

private:
    friend std::optional<std::string> claim_room(const std::string&, std::uint64_t,
                                                 const std::string&, RoomClaim&);
    explicit RoomClaim(unsigned long long id) : id_(id) {}
    unsigned long long id_ = 0;
};

// lack_of_room for a file of `needed` bytes that is to be written at
// `written_path` in `folder`, beside the files of this process that are
// being written into the same file system at the same time: their claims
// hold what each has still to write (its claim less its size so far), and
// the room left over is what this file may have. When it fits, `claim`
// holds its room from then on. Any thread may call it.
std::optional<std::string> claim_room(const std::string& folder, std::uint64_t needed,
                                      const std::string& written_path, RoomClaim& claim);

// The same for a file system of `type` with `free` bytes free.
std::optional<std::string> lack_of_room(const std::string& folder, std::uint64_t needed,
                                        const std::optional<std::string>& type,
                                        std::optional<std::uint64_t> free);
