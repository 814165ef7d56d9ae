#include "engine/output_naming.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
    for (const auto& [input, out_dir, expected] : cases)
        EXPECT_EQ(generate_output_path(input, out_dir), expected) << input << " into " << out_dir;
}

TEST_F(OutputPath, TakesItsPiecesFromTheArguments) {
    EXPECT_EQ(generate_output_path("/v/a.mp4", "/v", "_S", "P_", ".mkv"), "/v/P_a_S.mkv");
    EXPECT_EQ(generate_output_path("/v/a.mp4", "/w", "_S", "P_", ".mkv"), "/w/a_S.mkv");
}

TEST_F(OutputPath, TheFreeNameSkipsEveryKindOfEntryAndCountsFromTheFirstName) {
    write_file("a.mov", "");
    ASSERT_EQ(::mkdir("a_1.mov", 0755), 0);
    ASSERT_EQ(::symlink("nowhere", "a_2.mov"), 0); // dangling, yet taken
    CapturedStreams io;
    EXPECT_EQ(free_output_path("a.mov"), "a_3.mov");
    io.stop();
    EXPECT_EQ(lines_of(io.err()),
              (std::vector<std::string>{
                  "Warning: Output file 'a.mov' already exists. Trying 'a_1.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_2.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_3.mov'."}));
    EXPECT_EQ(free_output_path("b.mov"), "b.mov");
}

} // namespace
