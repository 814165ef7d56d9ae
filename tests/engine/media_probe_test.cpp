/*
 * Tests three probes that run ffprobe as a child process and return its JSON or a duration, along
 * with the noise filter for its standard error and the check for streams. Some tests use the
 * ffprobe found on PATH with real files, while others put a shell script in its place to fix the
 * output, the exit status or the timing. Most capture the output streams around the calls and
 * compare the printed text exactly, so a changed message breaks them. A failed run or an
 * unreadable duration gives nullopt, whereas bad JSON and a stop request leave the video and audio
 * probes as exceptions.
 */
#include "engine/media_probe.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fake ffprobe, first on PATH, that prints what it is given.
class FakeProbe : public InTempDir {
protected:
    // Writes body as the script bin/ffprobe and builds a new PATH entry for that directory. It may
    // be called repeatedly in one test: mkdir then fails because the directory exists, its result
    // is ignored, and emplace destroys the old PathPrepend before building the next.
    void fake(const std::string& body) {
        ::mkdir((dir / "bin").c_str(), 0755);
        write_script(dir / "bin/ffprobe", body);
        path_.emplace(dir / "bin");
    }
    // Empty until fake() runs; as a fixture member it then lasts until the test ends, covering
    // every probe call after fake().
    std::optional<PathPrepend> path_;
};

TEST(NoiseFilter, DropsOnlyLinesNamingTheMediaProcessPlatform) {
    // A match removes the whole line, wherever the word stands in it, and case matters. The last
    // line end goes too, as if lines were split and joined again: "\n\n" is two empty lines, which
    // join to "\n", while "\n" is one and gives "".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"mpp_soc: rk3588\nmpp_platform: x\n", ""},
        {"first\nmpp_platform: x\nthird\n", "first\nthird"},
        {"MPP_SOC in capitals\n", "MPP_SOC in capitals"},
        {"a line with mpp_soc inside\nkept", "kept"},
        {"\n", ""},
        {"\n\n", "\n"},
        {"no final line end", "no final line end"},
    };
    for (const auto& [in, out] : cases) {
        // PrintToString escapes line ends, so a failing input shows on one line.
        EXPECT_EQ(filter_ffprobe_noise(in), out) << testing::PrintToString(in);
    }
}

class Probes : public InTempDir {};

TEST_F(Probes, DescribeARealClip) {
    make_clip("clip.mp4", {.width = 320, .height = 240, .seconds = 1.0, .audio = true});
    CapturedStreams io;
    const auto video = get_video_info("clip.mp4");
    const auto audio = get_audio_info("clip.mp4");
    const auto duration = get_video_duration("clip.mp4");
    io.stop();
    ASSERT_TRUE(video && audio && duration);
    EXPECT_TRUE(has_streams(video));
    EXPECT_EQ((*video)["streams"][0]["width"], 320);
    EXPECT_EQ((*video)["streams"][0]["height"], 240);
    EXPECT_EQ((*audio)["streams"][0]["codec_name"], "aac");
    // The tolerance allows for audio being coded in whole frames, which need not end exactly at
    // one second.
    EXPECT_NEAR(*duration, 1.0, 0.1);
    EXPECT_EQ(io.out(), "");
    EXPECT_EQ(io.err(), "");
}

TEST_F(Probes, AClipWithoutSoundHasAnAudioDocumentWithoutStreams) {
    make_clip("silent.mp4", {.audio = false});
    const auto audio = get_audio_info("silent.mp4");
    ASSERT_TRUE(audio);
    // ffprobe succeeds even when its stream selection matches nothing, so a missing sound track is
    // a document without streams, not nullopt.
    EXPECT_FALSE(has_streams(audio));
}

TEST_F(Probes, AFileThatIsNotMediaFailsEveryProbe) {
    write_file("notes.txt", "just some words\n");
    CapturedStreams io;
    EXPECT_EQ(get_video_info("notes.txt"), std::nullopt);
    EXPECT_EQ(get_audio_info("notes.txt"), std::nullopt);
    EXPECT_EQ(get_video_duration("notes.txt"), std::nullopt);
    const auto lines = lines_of(io.err());
    // Two lines come from the video probe, two from the audio probe, then a blank one and the
    // duration error. ASSERT stops the test here if the count differs, since the indexing below
    // relies on it.
    ASSERT_EQ(lines.size(), 6u) << io.err();
    EXPECT_EQ(lines[0], "Error running ffprobe: Command 'ffprobe -v error -select_streams v:0 "
                        "-show_entries "
                        "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_"
                        "fmt,color_space,color_primaries,color_transfer,color_range,field_order,r_"
                        "frame_rate,bits_per_raw_sample:stream_side_data=rotation -of json "
                        "notes.txt' returned non-zero exit status 1.");
    EXPECT_EQ(lines[1], "ffprobe Stderr: notes.txt: Invalid data found when processing input");
    EXPECT_THAT(lines[2], StartsWith("Error running ffprobe: Command 'ffprobe -v error "
                                     "-select_streams a "));
    EXPECT_EQ(lines[3], "Stderr: notes.txt: Invalid data found when processing input");
    EXPECT_EQ(lines[4], "");
    EXPECT_THAT(lines[5], StartsWith("Error getting video duration: Command 'ffprobe -v error "
                                     "-show_entries format=duration"));
}

TEST_F(Probes, TheFailureLogHoldsFfprobesOwnWords) {
    write_file("notes.txt", "just some words\n");
    CapturedStreams io;
    const std::string reason = "notes.txt: Invalid data found when processing input";
    FailureLog video, audio, duration;
    get_video_info("notes.txt", {}, &video);
    get_audio_info("notes.txt", {}, &audio);
    get_video_duration("notes.txt", {}, &duration);
    // The log holds the bare reason, without the "Stderr: " prefixes that are printed and without
    // a final line end.
    EXPECT_EQ(video.lines, reason);
    EXPECT_EQ(audio.lines, reason);
    EXPECT_EQ(duration.lines, reason);
    EXPECT_FALSE(video.ffmpeg_ran || audio.ffmpeg_ran || duration.ffmpeg_ran);
}

TEST_F(FakeProbe, WithoutToolWordsTheFailureLogHoldsTheLinesPrinted) {
    fake("exit 1\n");
    CapturedStreams io;
    FailureLog video, audio, duration;
    get_video_info("clip.mp4", {}, &video);
    get_audio_info("clip.mp4", {}, &audio);
    get_video_duration("clip.mp4", {}, &duration);
    io.stop();
    const auto lines = lines_of(io.err());
    ASSERT_EQ(lines.size(), 4u) << io.err();
    // With nothing from ffprobe to quote, each log falls back to the printed lines: one for video,
    // two for audio because its "Stderr: " line appears even when empty, and one for duration.
    EXPECT_EQ(video.lines, lines[0]);
    EXPECT_EQ(audio.lines, lines[1] + "\n" + lines[2]);
    EXPECT_EQ(duration.lines, lines[3]);
}

TEST_F(Probes, WithoutFfprobeEachProbeSaysSo) {
    // This test creates no such directory, so the search for ffprobe finds nothing while the
    // override is in scope.
    EnvOverride path("PATH", (dir / "empty").c_str());
    CapturedStreams io;
    EXPECT_EQ(get_video_info("x.mp4"), std::nullopt);
    EXPECT_EQ(get_audio_info("x.mp4"), std::nullopt);
    EXPECT_EQ(get_video_duration("x.mp4"), std::nullopt);
    const std::string not_found =
        "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";
    EXPECT_EQ(lines_of(io.err()),
              (std::vector<std::string>{
                  not_found, not_found,
                  "Error getting video duration: No such file or directory: 'ffprobe'"}));
}

TEST_F(FakeProbe, TheVideoProbePrintsWhatIsLeftOfItsStandardError) {
    // The noise sits between two real lines to show that the rest stays joined in order under a
    // single prefix. The same script answers both probes.
    fake("echo 'first' >&2; echo 'mpp_platform: rockchip' >&2; echo 'third' >&2\n"
         "echo '{\"streams\": [{\"width\": 4, \"height\": 2}]}'\n");
    CapturedStreams io;
    const auto video = get_video_info("clip.mp4");
    const auto audio = get_audio_info("clip.mp4");
    EXPECT_TRUE(has_streams(video));
    EXPECT_TRUE(has_streams(audio));
    // The audio probe discards its standard error on success.
    EXPECT_EQ(io.err(), "ffprobe Stderr: first\nthird\n");
}

TEST_F(FakeProbe, OnlyNoiseOnStandardErrorPrintsNothing) {
    fake("echo 'mpp_soc: a' >&2; echo '{\"streams\": []}'\n");
    CapturedStreams io;
    const auto video = get_video_info("clip.mp4");
    ASSERT_TRUE(video);
    EXPECT_FALSE(has_streams(video));
    EXPECT_EQ(io.err(), "");
}

TEST_F(FakeProbe, AnExitFailureWithEmptyStandardError) {
    fake("exit 1\n");
    CapturedStreams io;
    EXPECT_EQ(get_video_info("clip.mp4"), std::nullopt);
    EXPECT_EQ(get_audio_info("clip.mp4"), std::nullopt);
    const auto lines = lines_of(io.err());
    ASSERT_EQ(lines.size(), 3u) << io.err();
    EXPECT_THAT(lines[0], StartsWith("Error running ffprobe: Command '"));
    EXPECT_THAT(lines[0], HasSubstr("returned non-zero exit status 1."));
    EXPECT_THAT(lines[1], StartsWith("Error running ffprobe: Command '"));
    EXPECT_EQ(lines[2], "Stderr: ");
}

TEST_F(FakeProbe, OutputThatIsNotJsonTravelsUpAfterTheFilteredStandardError) {
    // The script exits with zero, so this is not a failed run: the video probe prints the filtered
    // text before parsing, and the parse error reaches the caller instead of becoming nullopt.
    fake("echo 'warning: odd' >&2; echo 'this is not json'\n");
    CapturedStreams io;
    EXPECT_THROW(get_video_info("clip.mp4"), nlohmann::json::parse_error);
    EXPECT_THROW(get_audio_info("clip.mp4"), nlohmann::json::parse_error);
    EXPECT_EQ(io.err(), "ffprobe Stderr: warning: odd\n");
}

TEST_F(FakeProbe, DurationReadsOneNumberWithSpaceAround) {
    struct Case {
        std::string printed;
        std::optional<double> duration;
    };
    // Space and line ends around the number are accepted, as is a sign, but the rest must be one
    // number: "1\n2\n" and "12.5s" are refused outright, not read as 1 or 12.5.
    const std::vector<Case> cases = {
        {"12.5\n", 12.5},
        {"  3  ", 3.0},
        {"0", 0.0},
        {"-2.5", -2.5},
        {"+4", 4.0},
        {"", std::nullopt},
        {"N/A\n", std::nullopt},
        {"1\n2\n", std::nullopt},
        {"12.5s", std::nullopt},
    };
    for (const Case& c : cases) {
        write_file("printed", c.printed);
        // Printing from a file with cat keeps the case's bytes out of shell quoting. Each pass
        // replaces the script and starts a fresh capture, so no message carries over.
        fake("cat '" + (dir / "printed") + "'\n");
        CapturedStreams io;
        // Exact comparison works because values such as 12.5 and -2.5 have exact binary forms.
        EXPECT_EQ(get_video_duration("clip.mp4"), c.duration) << testing::PrintToString(c.printed);
        if (c.duration) {
            EXPECT_EQ(io.err(), "");
        } else {
            EXPECT_THAT(io.err(), StartsWith("Error getting video duration: could not convert"));
        }
    }
}

TEST_F(FakeProbe, DurationOutputThatIsNotTextIsAFailedProbe) {
    // The shell's printf turns the octal escape into the byte 0xFF, which can't occur in UTF-8.
    // The decoding failure ends as nullopt with a message, not as an exception.
    fake("printf '\\377\\n'\n");
    CapturedStreams io;
    EXPECT_EQ(get_video_duration("clip.mp4"), std::nullopt);
    EXPECT_THAT(io.err(), StartsWith("Error getting video duration: 'utf-8' codec can't decode"));
}

TEST_F(FakeProbe, TheProbesPassTheirQueriesAndThePathLast) {
    // Quoted "$@" prints each argument on its own line, so the name with a space stays whole, and
    // >> gathers both calls in order in one file. The '{}' gives the probes JSON they can parse.
    fake("printf '%s\\n' \"$@\" >> '" + (dir / "args") + "'; echo '{}'\n");
    get_video_info("-odd name.mp4");
    get_audio_info("-odd name.mp4");
    EXPECT_EQ(
        lines_of(read_file("args")),
        (std::vector<std::string>{
            "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt,color_"
            "space,color_primaries,color_transfer,color_range,field_order,r_frame_rate,bits_per_"
            "raw_sample:stream_side_data=rotation",
            "-of", "json", "-odd name.mp4", "-v", "error", "-select_streams", "a", "-show_entries",
            "stream=codec_name,sample_rate,channels,bit_rate,bits_per_sample,bits_per_raw_sample",
            "-of", "json", "-odd name.mp4"}));
}

// Gives the three probes one call signature, so a single test body can run them all; the wrappers
// drop the differing results.
struct StoppedProbe {
    std::string name;
    std::function<void(const std::string&, std::stop_token)> run;
    // GoogleTest finds this by argument-dependent lookup and shows the name instead of the
    // object's raw bytes.
    friend void PrintTo(const StoppedProbe& c, std::ostream* os) { *os << c.name; }
};

class AStoppedProbe : public FakeProbe, public ::testing::WithParamInterface<StoppedProbe> {};

// The script uses exec so that sleep takes over the shell's process, leaving no separate child
// behind when that process is ended. The marker file is written before it.
TEST_P(AStoppedProbe, ThrowsStoppedAndPrintsNothing) {
    // The stand-in says when it has started, then waits to be stopped.
    fake(": > '" + (dir / "started") + "'\nexec sleep 60\n");
    std::stop_source stop;
    // A second thread is needed because the probe blocks this one. Waiting for the marker makes
    // the stop arrive while the child is running, not before it starts. The jthread is declared
    // after stop, so it is joined before stop is destroyed.
    std::jthread stopper([&] {
        while (!paths::entry_exists(dir / "started"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    CapturedStreams io;
    // A stop must surface as its own exception, so callers can tell it from a failed probe, which
    // returns nullopt.
    EXPECT_THROW(GetParam().run("clip.mp4", stop.get_token()), proc::Stopped);
    io.stop();
    EXPECT_EQ(io.err(), "");
}

// The last lambda ends each test's name with the probe's, such as "/Video", so these names must
// stay unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Probes, AStoppedProbe,
    ::testing::Values(StoppedProbe{"Video", [](const std::string& f,
                                               std::stop_token s) { get_video_info(f, s); }},
                      StoppedProbe{"Audio", [](const std::string& f,
                                               std::stop_token s) { get_audio_info(f, s); }},
                      StoppedProbe{"Duration",
                                   [](const std::string& f, std::stop_token s) {
                                       get_video_duration(f, s);
                                   }}),
    [](const auto& p) { return p.param.name; });

// A missing document, a missing "streams" key and an empty list all count as no streams, while one
// empty object in the list is enough for true. A top-level array throws std::runtime_error, which
// the JSON library's own exceptions don't derive from.
TEST(HasStreams, JudgesTheDocument) {
    EXPECT_FALSE(has_streams(std::nullopt));
    EXPECT_FALSE(has_streams(nlohmann::json::parse("{}")));
    EXPECT_FALSE(has_streams(nlohmann::json::parse(R"({"streams": []})")));
    EXPECT_TRUE(has_streams(nlohmann::json::parse(R"({"streams": [{}]})")));
    EXPECT_THROW(has_streams(nlohmann::json::parse("[1]")), std::runtime_error);
}

} // namespace
