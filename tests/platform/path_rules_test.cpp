/*
 * Runs the path helpers over tables of inputs and expected results, then tries those that depend
 * on the working directory or on what is on disk. The tests built on the fixture run in a fresh
 * folder that is also the working directory, so relative names like "link" are created there and
 * vanish with it.
 */
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
using namespace testing_support;

struct NameCase {
    std::string path, base, dir, ext;
};

TEST(PathRules, BaseDirectoryAndExtension) {
    const std::vector<NameCase> cases = {
        {"/v/clip.mp4", "clip.mp4", "/v", ".mp4"},
        {"/v/clip.tar.gz", "clip.tar.gz", "/v", ".gz"},
        {"/v/.hidden", ".hidden", "/v", ""},
        {"/v/..hidden.mp4", "..hidden.mp4", "/v", ".mp4"},
        {"/v/clip", "clip", "/v", ""},
        {"clip.mp4", "clip.mp4", "", ".mp4"},
        {"/clip.mp4", "clip.mp4", "/", ".mp4"},
        {"a//b.mov", "b.mov", "a", ".mov"},
        {"/v.d/clip", "clip", "/v.d", ""},
        {"/v/clip.", "clip.", "/v", "."},
        {"dir/", "", "dir", ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(paths::base_name(c.path), c.base) << c.path;
        EXPECT_EQ(paths::dir_name(c.path), c.dir) << c.path;
        EXPECT_EQ(paths::extension(c.path), c.ext) << c.path;
        // The two halves must add up to the whole path, folder included and unnormalised:
        // "a//b.mov" keeps its double slash.
        const auto [head, ext] = paths::split_extension(c.path);
        EXPECT_EQ(head + ext, c.path);
    }
}

TEST(PathRules, JoinPutsExactlyOneSeparator) {
    EXPECT_EQ(paths::join("/out", "a.mov"), "/out/a.mov");
    EXPECT_EQ(paths::join("/out/", "a.mov"), "/out/a.mov");
    EXPECT_EQ(paths::join("", "a.mov"), "a.mov");
    EXPECT_EQ(paths::join("rel", "a.mov"), "rel/a.mov");
}

TEST(PathRules, NormalizeWithoutTouchingTheDisk) {
    // A ".." cancels the name before it. In "a/../../b" the second one has nothing left to cancel
    // and stays, giving "../b"; at the root it is dropped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/v/./x//y/", "/v/x/y"},
        {"/v/x/../y", "/v/y"},
        {"/../..", "/"},
        {"a/../../b", "../b"},
        {"", "."},
        {"//v", "/v"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(paths::normalize(in), out) << in;
    }
}

class Absolute : public InTempDir {};

TEST_F(Absolute, JoinsRelativePathsToTheWorkingDirectory) {
    const std::string cwd = paths::current_dir();
    EXPECT_EQ(paths::absolute(""), cwd);
    EXPECT_EQ(paths::absolute("."), cwd);
    EXPECT_EQ(paths::absolute("sub/../clip.mp4"), cwd + "/clip.mp4");
    EXPECT_EQ(paths::absolute("/abs/"), "/abs");
}

// The link leads to an existing folder, so a resolving implementation would answer with "/real" at
// the end.
TEST_F(Absolute, DoesNotResolveSymbolicLinks) {
    ASSERT_EQ(::mkdir("real", 0755), 0);
    ASSERT_EQ(::symlink("real", "link"), 0);
    EXPECT_EQ(paths::absolute("link"), paths::current_dir() + "/link");
}

// The link itself counts as an entry although its target is absent, but it is no directory.
TEST_F(Absolute, ExistenceCountsADanglingLink) {
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    EXPECT_TRUE(paths::entry_exists("dangling"));
    EXPECT_FALSE(paths::entry_exists("nothing"));
    EXPECT_FALSE(paths::is_directory("dangling"));
    EXPECT_TRUE(paths::is_directory("."));
}

} // namespace
