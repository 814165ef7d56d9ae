/*
 * Decides whether a file of a given size can go into a folder, and keeps files that this process
 * writes at once from counting on the same free bytes. The mount's type and the free space are
 * gathered first, then FAT's file limit is tested before the space; a fact that cannot be found
 * out refuses nothing. Claims sit in one process-wide list behind a mutex, and claim_room takes
 * what they have still to write off the free space before the same test. The RoomClaim it fills
 * carries the entry's id and removes the entry when destroyed.
 */
#include "engine/output_room.h"

#include "engine/output_size.h"
#include "platform/text_reading.h"

#include <array>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <utility>
#include <vector>

namespace {

// One line of mountinfo: "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3
// /dev/root rw,errors=continue". The third field is the device's
// major:minor, and the type follows the "-" that ends the optional fields.
std::optional<std::string> type_of_device(std::string_view line, const std::string& device) {
    std::istringstream fields{std::string(line)};
    std::string id;
    std::string parent;
    std::string numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != device)
        return std::nullopt;
    std::string field;
    // The number of optional fields varies, so the type is found by the separator and not by
    // position. On a line without one, the last field read stays in place and fails the test
    // below.
    while (fields >> field)
        if (field == "-")
            break;
    std::string type;
    if (field != "-" || !(fields >> type))
        return std::nullopt;
    return type;
}

} // namespace

std::optional<std::string> mount_type(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    const std::string device =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::string mounts;
    try {
        mounts = text::read_file_bytes("/proc/self/mountinfo");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const std::string_view line : text::split_lines(mounts))
        if (std::optional<std::string> type = type_of_device(text::trim(line), device))
            return type;
    return std::nullopt;
}

bool limits_files_like_fat(std::string_view mount_type) {
    constexpr std::array<std::string_view, 3> fat_types{"vfat", "msdos", "fuse.fusefat"};
    for (const std::string_view fat : fat_types)
        if (mount_type == fat)
            return true;
    return false;
}

std::optional<std::uint64_t> room_in(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Widening first
    // keeps the product in 64 bits.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<std::string> lack_of_room(const std::string& folder, std::uint64_t needed,
                                        const std::optional<std::string>& type,
                                        std::optional<std::uint64_t> free) {
    if (type && limits_files_like_fat(*type) && needed > fat_largest_file)
        return "'" + folder +
               "' is on a FAT32 file system, which holds no file over 4 GB; the converted file "
               "needs about " +
               decimal_size(needed) + ".";
    if (free && *free < needed)
        return "Not enough space in '" + folder + "': the converted file needs about " +
               decimal_size(needed) + " and " + decimal_size(*free) + " are free.";
    return std::nullopt;
}

std::optional<std::string> lack_of_room(const std::string& folder, std::uint64_t needed) {
    return lack_of_room(folder, needed, mount_type(folder), room_in(folder));
}

namespace {

struct Claimed {
    // Never 0, which in a RoomClaim means that nothing is held.
    unsigned long long id;
    dev_t device;
    std::uint64_t needed;
    std::string written_path;
};

// The claims of the files being written now, in this process.
struct Claims {
    std::mutex mutex;
    std::vector<Claimed> held;
    unsigned long long last_id = 0;
};

Claims& claims() {
    static Claims all;
    return all;
}

// What the files claimed on `device` have still to write.
std::uint64_t still_to_write(const std::vector<Claimed>& held, dev_t device) {
    std::uint64_t total = 0;
    for (const Claimed& claimed : held) {
        if (claimed.device != device)
            continue;
        struct stat st {};
        // A file that does not exist yet has written nothing, so its whole need still counts.
        const std::uint64_t written = ::stat(claimed.written_path.c_str(), &st) == 0
                                          ? static_cast<std::uint64_t>(st.st_size)
                                          : 0;
        // Bytes already written have left the free space, so only the rest counts: 10 GB needed
        // with 4 written adds 6. A file that outgrew its claim adds 0, where the unsigned
        // difference would wrap round.
        total += claimed.needed > written ? claimed.needed - written : 0;
    }
    return total;
}

void release(unsigned long long id) {
    if (id == 0)
        return;
    Claims& all = claims();
    const std::lock_guard lock(all.mutex);
    std::erase_if(all.held, [id](const Claimed& claimed) { return claimed.id == id; });
}

} // namespace

RoomClaim::RoomClaim(RoomClaim&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

RoomClaim& RoomClaim::operator=(RoomClaim&& other) noexcept {
    // Assigning to itself would otherwise release the claim it is to keep.
    if (this != &other) {
        release(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

RoomClaim::~RoomClaim() {
    release(id_);
}

std::optional<std::string> claim_room(const std::string& folder, std::uint64_t needed,
                                      const std::string& written_path, RoomClaim& claim) {
    struct stat st {};
    // Without a device number no claim can be recorded, so only the plain check runs and `claim`
    // is left as it was.
    if (::stat(folder.c_str(), &st) != 0)
        return lack_of_room(folder, needed);
    Claims& all = claims();
    // The check and the claim are one step, so that two files starting at
    // once cannot both count on the same room.
    const std::lock_guard lock(all.mutex);
    std::optional<std::uint64_t> free = room_in(folder);
    if (free) {
        const std::uint64_t taken = still_to_write(all.held, st.st_dev);
        // Claims may exceed what is free: 10 GB free with 12 still to write leaves 0.
        free = *free > taken ? *free - taken : 0;
    }
    if (std::optional<std::string> refusal = lack_of_room(folder, needed, mount_type(folder), free))
        return refusal;
    const unsigned long long id = ++all.last_id;
    all.held.push_back({id, st.st_dev, needed, written_path});
    claim = RoomClaim(id);
    return std::nullopt;
}
