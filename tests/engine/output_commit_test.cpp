#include "engine/output_commit.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace testing_support;
using namespace std::chrono_literals;
using Ending = FinishEnd::Ending;

class Finish : public InTempDir {
protected:
    // A part file for `name` in `folder` that holds `bytes`.
    static PartFile written_part(const std::string& folder, const std::string& name,
                                 const std::string& bytes) {
        PartFile part(folder + "/" + name);
        write_file(part.path(), bytes);
        return part;
    }
};

TEST_F(Finish, TheFileGoesToItsClaimedNameAndNothingStaysBehind) {
    OutputClaim claim = claim_output_path(dir / "a.mov");
    PartFile part = written_part(dir.path(), "a.mov", "the output");
    const std::string hidden = part.path();
    EXPECT_EQ(put_in_place(part, claim, {}, {}).ending, Ending::done);
    EXPECT_EQ(part.path(), dir / "a.mov");
    EXPECT_EQ(read_file(dir / "a.mov"), "the output");
    EXPECT_FALSE(paths::entry_exists(hidden));
}

// A file that another program put at the claimed name while ffmpeg ran is
// neither replaced nor touched: the output takes the next free name.
TEST_F(Finish, ANameTakenMeanwhileGivesTheNextFreeOne) {
    OutputClaim claim = claim_output_path(dir / "b.mov");
    PartFile part = written_part(dir.path(), "b.mov", "the output");
    write_file(dir / "b.mov", "another program's");
    CapturedStreams io;
    EXPECT_EQ(put_in_place(part, claim, {}, {}).ending, Ending::done);
    io.stop();
    EXPECT_EQ(claim.path(), dir / "b_1.mov");
    EXPECT_EQ(read_file(dir / "b_1.mov"), "the output");
    EXPECT_EQ(read_file(dir / "b.mov"), "another program's");
    EXPECT_EQ(io.err(), "Warning: Output file '" + dir / "b.mov" + "' already exists. Trying '" +
                            dir / "b_1.mov" + "'.\n");
}

// A flush that takes a while says so once; a stop then (Cancel while the
// status reads "Finishing...") ends it between two pieces, and the file
// stays at its hidden name for the conversion to remove.
TEST_F(Finish, ASlowFlushIsToldAndCanBeStopped) {
    const std::string bytes(3 * flush_piece + 5, 'x');
    std::stop_source stop;
    int told = 0;
    const FinishingNotice at_once{[&] { ++told; }, 0ms};
    PartFile part = written_part(dir.path(), "c.mov", bytes);
    EXPECT_EQ(flush_to_disk(part.fd(), stop.get_token(), at_once).ending, Ending::done);
    EXPECT_EQ(told, 1);

    OutputClaim claim = claim_output_path(dir / "c.mov");
    const FinishingNotice cancel{[&] { stop.request_stop(); }, 0ms};
    EXPECT_EQ(put_in_place(part, claim, stop.get_token(), cancel).ending, Ending::stopped);
    EXPECT_FALSE(paths::entry_exists(dir / "c.mov"));
    EXPECT_EQ(read_file(part.path()).size(), bytes.size());

    const FinishingNotice later{[&] { ++told; }, 1h};
    EXPECT_EQ(flush_to_disk(part.fd(), std::stop_source().get_token(), later).ending, Ending::done);
    EXPECT_EQ(told, 1);
}

// FAT through FUSE has neither RENAME_NOREPLACE nor hard links: the name is
// taken by a file of the run's own first, and a taken name is still never
// replaced. Needs root, dosfstools and fusefat.
TEST_F(Finish, OnFatTheNameIsStillTakenWithoutReplacing) {
    const std::string mkfs = find_program("mkfs.vfat");
    const std::string fusefat = find_program("fusefat");
    if (::geteuid() != 0 || mkfs.empty() || fusefat.empty() || ::access("/dev/fuse", W_OK) != 0)
        GTEST_SKIP() << "needs root, dosfstools, fusefat and /dev/fuse";
    const std::string image = dir / "stick.img";
    write_file(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 64LL * 1024 * 1024), 0);
    proc::run_captured({mkfs, image});
    const std::string stick = dir / "stick";
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    proc::run_captured({fusefat, "-o", "rw+", image, stick});
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{stick};

    OutputClaim first = claim_output_path(stick + "/d.mov");
    PartFile first_part = written_part(stick, "d.mov", "first");
    EXPECT_EQ(put_in_place(first_part, first, {}, {}).ending, Ending::done);
    EXPECT_EQ(read_file(stick + "/d.mov"), "first");

    OutputClaim second = claim_output_path(stick + "/e.mov");
    PartFile second_part = written_part(stick, "e.mov", "second");
    write_file(stick + "/e.mov", "another program's");
    CapturedStreams io;
    EXPECT_EQ(put_in_place(second_part, second, {}, {}).ending, Ending::done);
    io.stop();
    EXPECT_EQ(second.path(), stick + "/e_1.mov");
    EXPECT_EQ(read_file(stick + "/e.mov"), "another program's");
    EXPECT_EQ(read_file(stick + "/e_1.mov"), "second");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(stick))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"d.mov", "e.mov", "e_1.mov"}));
}

} // namespace
