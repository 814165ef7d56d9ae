/*
 * Follows the hidden files that a run writes to before its output has its final name: how they are
 * named, when their owner may remove them, and how a later run clears what a dead one left. The
 * cleanup goes by more than the name: the kind of entry counts, and so does whether a live process
 * still holds the file. Objects that stand for running work must therefore stay alive across the
 * call to remove_leftovers. The last test uses a second process, since a killed run cannot be
 * played within this one.
 */
#include "engine/part_file.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {
using namespace testing_support;

class PartFiles : public InTempDir {
protected:
    // Lists the bare names, hidden ones included. A symlink appears under its own name, and the
    // set makes the order of the folder irrelevant.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(PartFiles, APartFileIsHiddenBesideItsNameAndNoOtherRunShares) {
    const PartFile one(dir / "clip_DR_compatible.mov");
    const PartFile two(dir / "clip_DR_compatible.mov");
    // The temporary folder's path goes into the pattern as plain text, so its special characters
    // are escaped first; an unescaped dot would match any character.
    const std::regex form(
        std::regex_replace(dir.path(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
        "/\\.clip_DR_compatible\\.[0-9a-f]{16}\\.part\\.mov");
    EXPECT_TRUE(std::regex_match(one.path(), form)) << one.path();
    EXPECT_TRUE(std::regex_match(two.path(), form)) << two.path();
    EXPECT_NE(one.path(), two.path());
    EXPECT_EQ(read_file(one.path()), "");
    EXPECT_TRUE(is_part_file_name(paths::base_name(one.path()), ".mov"));
    // A folder that does not exist is reported when the object is made, before anything could be
    // written.
    EXPECT_THROW(PartFile(dir / "missing/a.mov"), std::system_error);
}

TEST_F(PartFiles, OnlyTheRunsOwnFileIsRemoved) {
    const PartFile kept(dir / "kept.mov");
    write_file(kept.path(), "what ffmpeg wrote"); // the same file, written again
    EXPECT_TRUE(kept.remove_if_ours());
    EXPECT_FALSE(paths::entry_exists(kept.path()));

    const PartFile replaced(dir / "other.mov");
    // The path stays right but the file behind it is a new one, so a check by name alone would
    // delete another program's work.
    ASSERT_EQ(::unlink(replaced.path().c_str()), 0);
    write_file(replaced.path(), "another program's");
    EXPECT_FALSE(replaced.remove_if_ours());
    EXPECT_EQ(read_file(replaced.path()), "another program's");

    const PartFile gone(dir / "gone.mov");
    ASSERT_EQ(::unlink(gone.path().c_str()), 0);
    EXPECT_FALSE(gone.remove_if_ours());
    // errno tells a file that is already gone from one that was replaced, as both return false. No
    // call that could change errno may come between the removal and this check.
    EXPECT_EQ(errno, ENOENT);
}

struct NameCase {
    // Names the test, because the file names hold dots, which GoogleTest does not allow there.
    std::string label;
    std::string name;
    bool part;
};

class PartFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PartFileNames, AreTheExactFormOnly) {
    // No such file exists: the answer rests on the text alone.
    EXPECT_EQ(is_part_file_name(GetParam().name, ".mov"), GetParam().part) << GetParam().name;
}

// The refused names are near misses of the exact form. The form has to be matched from its end,
// because a stem may hold dots itself: in .a.b.ffffffffffffffff.part.mov the stem is "a.b".
INSTANTIATE_TEST_SUITE_P(
    Names, PartFileNames,
    ::testing::Values(
        NameCase{"exact", ".clip_DR_compatible.0123456789abcdef.part.mov", true},
        NameCase{"dots_in_the_stem", ".a.b.ffffffffffffffff.part.mov", true},
        NameCase{"no_leading_dot", "clip_DR_compatible.0123456789abcdef.part.mov", false},
        NameCase{"no_stem", "..0123456789abcdef.part.mov", false},
        NameCase{"upper_case_digit", ".clip.0123456789abcdeF.part.mov", false},
        NameCase{"fifteen_digits", ".clip.0123456789abcde.part.mov", false},
        NameCase{"seventeen_digits", ".clip.0123456789abcdef0.part.mov", false},
        NameCase{"other_extension", ".clip.0123456789abcdef.part.mp4", false},
        NameCase{"no_part_marker", ".clip.0123456789abcdef.mov", false},
        NameCase{"underscore_before_digits", ".clip_0123456789abcdef.part.mov", false},
        NameCase{"extension_twice", ".clip.0123456789abcdef.part.mov.mov", false},
        NameCase{"digits_alone", ".0123456789abcdef.part.mov", false}),
    [](const auto& p) { return p.param.label; });

// What a killed run left goes; whatever is still in use, or only looks
// like a leftover, stays.
TEST_F(PartFiles, LeftoversGoAndWhatIsInUseOrOnlyLooksAlikeStays) {
    const std::string left = ".a_DR_compatible.00000000000000aa.part.mov";
    write_file(left, "a killed run's");
    // Stays in scope to the end of the test, so its file is in use during the cleanup although its
    // name has the form of a leftover.
    const PartFile running(dir / "b_DR_compatible.mov");
    // In order: no leading dot, another extension, an upper-case digit, 14 digits instead of 16,
    // and a finished output.
    const std::vector<std::string> alike{
        "c_DR_compatible.00000000000000aa.part.mov", ".c.00000000000000aa.part.mp4",
        ".c.00000000000000aA.part.mov", ".c.000000000000aa.part.mov", "c_DR_compatible.mov"};
    for (const std::string& name : alike)
        write_file(name, "the user's");
    // This folder and the symlink after it have exact part file names, so what saves them is that
    // they are not regular files. The link points to a user's file, which is read again below to
    // show that it was not touched.
    ASSERT_EQ(::mkdir(".d.00000000000000bb.part.mov", 0755), 0);
    ASSERT_EQ(::symlink("c_DR_compatible.mov", ".e.00000000000000cc.part.mov"), 0);
    // A download killed midway: its lock file and yt-dlp's pieces; another
    // one that still runs; and pieces without a lock file.
    write_file(".yt_dlp_downloaded_video.0000000a.lock", "");
    write_file(".yt_dlp_downloaded_video.0000000a.mp4.part", "a killed download's");
    write_file(".yt_dlp_downloaded_video.0000000a.f1.mp4", "a killed download's");
    // Makes the lock file for 0000000b and holds it, which is what sets this download apart from
    // 0000000a, whose lock file nobody holds.
    const DownloadLock downloading(dir.path(), ".yt_dlp_downloaded_video.0000000b");
    write_file(".yt_dlp_downloaded_video.0000000b.mp4.part", "a running download's");
    write_file(".yt_dlp_downloaded_video.0000000c.mp4.part", "no lock");

    CapturedStreams io;
    remove_leftovers(dir.path(), ".mov");
    io.stop();

    std::set<std::string> expected(alike.begin(), alike.end());
    expected.insert({paths::base_name(running.path()), ".d.00000000000000bb.part.mov",
                     ".e.00000000000000cc.part.mov", ".yt_dlp_downloaded_video.0000000b.lock",
                     ".yt_dlp_downloaded_video.0000000b.mp4.part",
                     ".yt_dlp_downloaded_video.0000000c.mp4.part"});
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(read_file("c_DR_compatible.mov"), "the user's");
    // Four entries go, the part file and three of the killed download, but three lines are
    // written.
    EXPECT_EQ(lines_of(io.err()).size(), 3u) << io.err();
    EXPECT_THAT(io.err(), ::testing::HasSubstr("Removed '" + dir / left +
                                               "', left unfinished by an earlier run."));
}

// Another instance of the program that converts into the same folder holds
// its part file locked: the cleanup leaves it; once that program has gone
// (killed, so nothing removed the file), the file goes.
TEST_F(PartFiles, AnotherProcesssPartFileStaysWhileItRuns) {
    // The first pipe brings the part file's name from the child, the second keeps the child
    // waiting, as nothing is ever written to it.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const PartFile part(dir / "x_DR_compatible.mov");
        const std::string name = paths::base_name(part.path());
        [[maybe_unused]] ssize_t n = ::write(ready[1], name.data(), name.size());
        ::close(ready[1]);
        char byte;
        // Blocks with the part file still open, until the parent kills the process.
        n = ::read(finish[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(finish[0]);
    // The name arrives without a closing zero, so the array is zeroed and its last byte is kept
    // out of the read.
    char name[256] = {};
    // Returns once the child has made its part file, so the cleanup below cannot run too early. If
    // the child died before that, the pipe would end and the read give 0.
    ASSERT_GT(::read(ready[0], name, sizeof name - 1), 0);
    CapturedStreams io;
    remove_leftovers(dir.path(), ".mov");
    EXPECT_TRUE(paths::entry_exists(name));

    ASSERT_EQ(::kill(other, SIGKILL), 0);
    int status = 0;
    // kill does no more than send the signal. Waiting for the child makes sure that it has ended
    // and its lock is released before the second cleanup looks.
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    remove_leftovers(dir.path(), ".mov");
    EXPECT_FALSE(paths::entry_exists(name));
    ::close(finish[1]);
    ::close(ready[0]);
}

} // namespace
