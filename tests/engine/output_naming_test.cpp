#include "engine/output_naming.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {
using namespace testing_support;

class OutputPath : public InTempDir {};

TEST_F(OutputPath, NameFromTheSourceWithPrefixOnlyInTheSourcesOwnFolder) {
    ASSERT_EQ(::mkdir("v", 0755), 0);
    ASSERT_EQ(::symlink("v", "link"), 0);
    const std::string v = dir / "v";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/v/clip.mp4", "/out", "/out/clip_DR_compatible.mov"},
        {v + "/clip.mp4", v, v + "/recoded_clip_DR_compatible.mov"},
        {v + "/clip.mp4", v + "/", v + "/recoded_clip_DR_compatible.mov"},
        {v + "/clip.mp4", v + "//", v + "//recoded_clip_DR_compatible.mov"},
        {v + "/clip.mp4", v + "/./", v + "/./recoded_clip_DR_compatible.mov"},
        {v + "/clip.mp4", dir / "link", dir / "link/clip_DR_compatible.mov"},
        {"/v/clip.tar.gz", "/out", "/out/clip.tar_DR_compatible.mov"},
        {"/v/.hidden", "/out", "/out/.hidden_DR_compatible.mov"},
        {"/v/clip", "/out", "/out/clip_DR_compatible.mov"},
        {"clip.mp4", ".", "./recoded_clip_DR_compatible.mov"},
        {"clip.mp4", dir.path(), dir / "recoded_clip_DR_compatible.mov"},
        {"v/clip.mp4", "v", "v/recoded_clip_DR_compatible.mov"},
    };
    for (const auto& [input, out_dir, expected] : cases) {
        EXPECT_EQ(generate_output_path(input, out_dir), expected) << input << " into " << out_dir;
    }
}

TEST_F(OutputPath, TakesItsPiecesFromTheArguments) {
    EXPECT_EQ(generate_output_path("/v/a.mp4", "/v", "_S", "P_", ".mkv"), "/v/P_a_S.mkv");
    EXPECT_EQ(generate_output_path("/v/a.mp4", "/w", "_S", "P_", ".mkv"), "/w/a_S.mkv");
}

TEST_F(OutputPath, TheReservedNameSkipsEveryKindOfEntryAndCountsFromTheFirstName) {
    write_file("a.mov", "taken");
    ASSERT_EQ(::mkdir("a_1.mov", 0755), 0);
    ASSERT_EQ(::symlink("nowhere", "a_2.mov"), 0); // dangling, yet taken
    CapturedStreams io;
    const ReservedOutput reserved = reserve_output_path("a.mov");
    io.stop();
    EXPECT_EQ(reserved.path(), "a_3.mov");
    EXPECT_EQ(read_file("a_3.mov"), "");
    EXPECT_FALSE(paths::entry_exists("nowhere"));
    EXPECT_EQ(lines_of(io.err()),
              (std::vector<std::string>{
                  "Warning: Output file 'a.mov' already exists. Trying 'a_1.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_2.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_3.mov'."}));
    EXPECT_EQ(reserve_output_path("b.mov").path(), "b.mov");
}

TEST_F(OutputPath, OnlyTheReservedFileIsRemoved) {
    const ReservedOutput kept = reserve_output_path("kept.mov");
    write_file("kept.mov", "what the run wrote"); // the same file, rewritten
    EXPECT_TRUE(kept.remove_if_ours());
    EXPECT_FALSE(paths::entry_exists("kept.mov"));

    const ReservedOutput replaced = reserve_output_path("other.mov");
    ASSERT_EQ(::unlink("other.mov"), 0);
    write_file("other.mov", "another program's");
    EXPECT_FALSE(replaced.remove_if_ours());
    EXPECT_EQ(read_file("other.mov"), "another program's");

    const ReservedOutput gone = reserve_output_path("gone.mov");
    ASSERT_EQ(::unlink("gone.mov"), 0);
    EXPECT_FALSE(gone.remove_if_ours());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OutputPath, AFolderThatCannotBeWrittenIsAnError) {
    EXPECT_THROW(reserve_output_path("missing/a.mov"), std::system_error);
}

} // namespace
