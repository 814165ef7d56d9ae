// Whether a converted file fits where it goes: FAT's largest file by the
// type of the mount, and the free space, with the texts the user reads.

#include "engine/output_room.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
using namespace testing_support;

constexpr std::uint64_t gb = 1'000'000'000;

struct MountCase {
    std::string type;
    bool fat;
};

class FatRule : public ::testing::TestWithParam<MountCase> {};

// FAT holds no file of 4 GiB: a file just under passes, one just over is
// refused whatever the free space; exFAT and the rest hold it.
TEST_P(FatRule, ComesBeforeTheFreeSpace) {
    const MountCase& c = GetParam();
    EXPECT_EQ(limits_files_like_fat(c.type), c.fat);
    const std::uint64_t plenty = 1000 * gb;
    EXPECT_EQ(lack_of_room("/media/stick", fat_largest_file, c.type, plenty), std::nullopt);
    const std::optional<std::string> over =
        lack_of_room("/media/stick", 6'200'000'000, c.type, plenty);
    if (c.fat)
        EXPECT_EQ(over, "'/media/stick' is on a FAT32 file system, which holds no file over 4 "
                        "GB; the converted file needs about 6.2 GB.");
    else
        EXPECT_EQ(over, std::nullopt);
    // Short of space as well: the FAT rule is the one told.
    const std::optional<std::string> both = lack_of_room("/media/stick", 6'200'000'000, c.type, gb);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->find("FAT32") != std::string::npos, c.fat) << *both;
}

INSTANTIATE_TEST_SUITE_P(MountTypes, FatRule,
                         ::testing::Values(MountCase{"vfat", true}, MountCase{"msdos", true},
                                           MountCase{"fuse.fusefat", true},
                                           MountCase{"exfat", false}, MountCase{"ext4", false},
                                           MountCase{"fuse.exfat", false},
                                           MountCase{"tmpfs", false}),
                         [](const auto& p) {
                             std::string name = p.param.type;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(FreeSpace, TooLittleIsToldInDecimalUnits) {
    EXPECT_EQ(lack_of_room("/home/me/Videos", 12'300'000'000, "ext4", 4'100'000'000),
              "Not enough space in '/home/me/Videos': the converted file needs about 12.3 GB "
              "and 4.1 GB are free.");
    EXPECT_EQ(lack_of_room("/home/me/Videos", 4 * gb, "ext4", 4 * gb), std::nullopt);
    // What cannot be told refuses nothing.
    EXPECT_EQ(lack_of_room("/home/me/Videos", 12 * gb, std::nullopt, std::nullopt), std::nullopt);
}

TEST(MountType, IsTheMountThatHoldsTheFolder) {
    EXPECT_EQ(mount_type("/proc"), "proc");
    EXPECT_EQ(mount_type("/proc/self"), "proc");
    EXPECT_EQ(mount_type("/no/such/folder"), std::nullopt);
    EXPECT_EQ(room_in("/no/such/folder"), std::nullopt);
}

// A tmpfs of 8 MiB mounted on "small" in a folder of the test's own, for
// as long as the test runs; the test is skipped where it cannot be mounted.
class SmallFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(folder.c_str(), MNT_DETACH);
    }

    TempDir dir;
    const std::string folder = dir / "small";

private:
    bool mounted_ = false;
};

// Its type, and the room in it.
TEST_F(SmallFileSystem, IsTheMountOfItsFolderWithItsRoom) {
    EXPECT_EQ(mount_type(folder), "tmpfs");
    const std::optional<std::uint64_t> room = room_in(folder);
    ASSERT_TRUE(room);
    EXPECT_EQ(*room, 8u * 1024 * 1024);
    EXPECT_EQ(lack_of_room(folder, 9'000'000),
              "Not enough space in '" + folder +
                  "': the converted file needs about 9.0 MB and 8.4 MB are free.");
}

// Two files written at once, each of which fits alone: the second is
// refused while the first still has to write most of its claim, with the
// room the first leaves; once the first's claim goes, it fits.
TEST_F(SmallFileSystem, CountsWhatTheFilesBeingWrittenStillNeed) {
    std::optional<RoomClaim> first{std::in_place};
    EXPECT_EQ(claim_room(folder, 5'000'000, folder + "/first.mov", *first), std::nullopt);
    write_file(folder + "/first.mov", std::string(1'000'000, 'x'));
    RoomClaim second;
    EXPECT_EQ(claim_room(folder, 5'000'000, folder + "/second.mov", second),
              "Not enough space in '" + folder +
                  "': the converted file needs about 5.0 MB and 3.4 MB are free.");
    first.reset();
    EXPECT_EQ(claim_room(folder, 5'000'000, folder + "/second.mov", second), std::nullopt);
    // A claim elsewhere does not count here.
    RoomClaim third;
    EXPECT_EQ(claim_room(dir.path(), 5'000'000, dir / "third.mov", third), std::nullopt);
}

} // namespace
