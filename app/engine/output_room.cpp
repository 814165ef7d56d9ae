#include "engine/output_room.h"

#include "engine/output_size.h"
#include "platform/text_reading.h"

#include <array>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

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
