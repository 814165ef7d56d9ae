/*
 * Checks how an output name is built and then reserved. Building is tested as text in, text out:
 * folder, optional prefix, stem, suffix and extension. Reserving is tested against two sources of
 * conflict, entries on disk and claims still alive in this process, and a claim lasts as long as
 * its object. Most names are relative, so the tests depend on the fixture's folder being the
 * current one. Captured stderr shows which names were tried, and in what order.
 */
#include "engine/output_naming.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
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
    // Each row is source, output folder and expected path. The folders are compared after tidying,
    // so "v/", "v//" and "v/./" count as v, and a relative source matches the absolute current
    // folder. A symlink to v is not resolved and gets no prefix. The result keeps the folder as it
    // was spelled, and just the last extension is cut: clip.tar.gz gives clip.tar, while .hidden
    // is all stem.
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
    // The prefix is passed here too, yet it is dropped because /w is not the source's folder.
    EXPECT_EQ(generate_output_path("/v/a.mp4", "/w", "_S", "P_", ".mkv"), "/w/a_S.mkv");
}

TEST_F(OutputPath, TheClaimedNameSkipsEveryKindOfEntryAndCountsFromTheFirstName) {
    write_file("a.mov", "taken");
    ASSERT_EQ(::mkdir("a_1.mov", 0755), 0);
    ASSERT_EQ(::symlink("nowhere", "a_2.mov"), 0); // dangling, yet taken
    CapturedStreams io;
    const OutputClaim claimed = claim_output_path("a.mov");
    io.stop();
    EXPECT_EQ(claimed.path(), "a_3.mov");
    // A claim writes nothing: the name stays empty until the file is done.
    EXPECT_FALSE(paths::entry_exists("a_3.mov"));
    // Creating a file through the dangling link would have made its target, so this shows that the
    // link was not followed.
    EXPECT_FALSE(paths::entry_exists("nowhere"));
    EXPECT_EQ(lines_of(io.err()),
              (std::vector<std::string>{
                  "Warning: Output file 'a.mov' already exists. Trying 'a_1.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_2.mov'.",
                  "Warning: Output file 'a.mov' already exists. Trying 'a_3.mov'."}));
    EXPECT_EQ(claim_output_path("b.mov").path(), "b.mov");
}

// Conversions that run at once in one process get their names in the order
// they started, however their folder is written; a name is free again once
// its claim has gone.
TEST_F(OutputPath, AClaimedNameIsNotGivenAgainUntilItsClaimGoes) {
    ASSERT_EQ(::mkdir("out", 0755), 0);
    CapturedStreams io;
    // Held in an optional so that this claim can end before the two others.
    std::optional<OutputClaim> first(claim_output_path("out/c.mov"));
    const OutputClaim second = claim_output_path(dir / "out/./c.mov");
    const OutputClaim third = claim_output_path("./out//c.mov");
    EXPECT_EQ(first->path(), "out/c.mov");
    EXPECT_EQ(second.path(), dir / "out/./c_1.mov");
    EXPECT_EQ(third.path(), "./out//c_2.mov");
    // No file was ever written, so the claim alone kept the name taken. The other two claims still
    // hold c_1 and c_2.
    first.reset();
    EXPECT_EQ(claim_output_path("out/c.mov").path(), "out/c.mov");
}

// Another program took the claimed name while the conversion ran: the claim
// moves on to the next name that is free on disk and unclaimed.
TEST_F(OutputPath, AClaimMovesOnPastANameTakenMeanwhile) {
    CapturedStreams io;
    OutputClaim claim = claim_output_path("d.mov");
    // Nothing is on disk yet: the first claim by itself pushes this one to d_1.mov.
    const OutputClaim other = claim_output_path("d.mov");
    write_file("d.mov", "another program's");
    write_file("d_2.mov", "another program's too");
    // The search starts again from d.mov: d_1.mov is claimed, d_2.mov is on disk, so d_3.mov is
    // the first that passes both checks.
    claim.move_on();
    io.stop();
    EXPECT_EQ(claim.path(), "d_3.mov");
    EXPECT_EQ(other.path(), "d_1.mov");
    // The first line comes from the second claim, the other three from move_on. A claimed name is
    // reported in the same words as an existing file.
    EXPECT_EQ(lines_of(io.err()),
              (std::vector<std::string>{
                  "Warning: Output file 'd.mov' already exists. Trying 'd_1.mov'.",
                  "Warning: Output file 'd.mov' already exists. Trying 'd_1.mov'.",
                  "Warning: Output file 'd.mov' already exists. Trying 'd_2.mov'.",
                  "Warning: Output file 'd.mov' already exists. Trying 'd_3.mov'."}));
    EXPECT_EQ(read_file("d.mov"), "another program's");
}

} // namespace
