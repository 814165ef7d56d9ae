/*
 * Runs whole conversions in a temporary folder, mostly with the real ffprobe and ffmpeg, sometimes
 * with shell scripts in their place. A typical test makes a clip in src, converts it into out
 * while the standard streams are captured, then reads the result back through ffprobe, ffmpeg
 * filters or the raw bytes. Failure tests compare the printed lines, ffmpeg_output.log and what is
 * left in out. The log and progress files have relative names and PATH belongs to the process, so
 * a test and the converter share the current directory and the environment.
 */
#include "engine/converter.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Tests name files both relatively and under dir, so the temporary folder has to be the current
// directory while a test runs.
class Conversion : public InTempDir {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir("src", 0755), 0);
        ASSERT_EQ(::mkdir("out", 0755), 0);
    }

    // A folder of programs that becomes the whole PATH: the real ffprobe
    // and ffmpeg unless a fake takes a name's place. Fakes name every other
    // program by its full path.
    void tools(const std::map<std::string, std::string>& fakes) {
        // The result of mkdir is not checked because a test may call tools() again in a loop and
        // then finds the folder already there.
        const std::string bin = dir / "bin";
        ::mkdir(bin.c_str(), 0755);
        // Both names are filled in on every call. With an empty map bin holds two links to the
        // real programs, from which a test can then unlink one to play a missing tool.
        for (const char* name : {"ffprobe", "ffmpeg"}) {
            const std::string target = bin + "/" + name;
            if (auto it = fakes.find(name); it != fakes.end())
                write_script(target, it->second);
            else {
                // symlink fails with EEXIST on a name that is still there, so a loop has to unlink
                // both names before it calls tools() again. A failed ASSERT leaves tools() alone
                // and not the calling test, which would then go on with the PATH it had.
                ASSERT_EQ(::symlink(find_program(name).c_str(), target.c_str()), 0);
            }
        }
        // PATH is replaced, not extended: a name unlinked from bin cannot be found in some system
        // folder instead, which the tests for missing programs depend on.
        path_.emplace("PATH", bin.c_str());
    }

    // Converts `source` into "out", expecting a handled failure, and gives
    // back the lines printed on standard error.
    std::vector<std::string> failed_conversion_lines(const std::string& source) {
        // A function that returns a value cannot use the ASSERT macros, so a conversion that
        // succeeds by mistake is recorded as a failure and the lines are still returned. Callers
        // that index into them check the size first.
        CapturedStreams io;
        EXPECT_FALSE(convert_video(source, dir / "out"));
        io.stop();
        return lines_of(io.err());
    }

    // Empty until tools() is called, so other tests run with the PATH they were started with. A
    // loop resets it between rounds to get the real PATH back before tools() looks up the real
    // programs again.
    std::optional<EnvOverride> path_;
};

struct ProfileCase {
    std::string level;
    int height;
    // Used only to name the test case; the check itself goes by codec_profile, the spelling
    // ffprobe prints, such as DNXHR SQ for dnxhr_sq.
    std::string profile;
    std::string codec_profile;
    std::string pix_fmt;
    friend void PrintTo(const ProfileCase& c, std::ostream* os) {
        *os << c.level << "/" << c.height;
    }
};

// Conversion is already a gtest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base. The other parameterized fixtures below are
// built the same way.
class Profiles : public Conversion, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(Profiles, EveryProfileComesOutAsDnxhrInQuickTime) {
    const ProfileCase& c = GetParam();
    const std::string source = dir / "src/clip.mp4";
    // A short, narrow clip keeps the 1080-line cases quick. The width cannot go lower, as ffmpeg's
    // DNxHR encoder refuses pictures under 256x120, which is also why the smallest height in the
    // table is 120.
    make_clip(source, {.width = 256, .height = c.height, .seconds = 0.2, .audio = true});
    CapturedStreams io;
    EXPECT_TRUE(convert_video(source, dir / "out", c.level));
    io.stop();
    const std::string output = dir / "out/clip_DR_compatible.mov";
    // Both streams are compared whole, so an added or reworded message fails here. Standard error
    // is empty because the clip has sound; a silent one would bring a warning.
    EXPECT_EQ(io.out(), "Analyzing input file: " + source + "\nConverting '" + source + "' to '" +
                            output + "'\n");
    EXPECT_EQ(io.err(), "");

    const nlohmann::json info = probe(output);
    ASSERT_EQ(info["streams"].size(), 2u) << info.dump();
    EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd");
    EXPECT_EQ(info["streams"][0]["profile"], c.codec_profile);
    EXPECT_EQ(info["streams"][0]["pix_fmt"], c.pix_fmt);
    EXPECT_EQ(info["streams"][1]["codec_name"], "pcm_s16le");
    // A major brand is a four-character code, so the two spaces after qt belong to the value.
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
    EXPECT_THAT(read_file("ffmpeg_output.log"), HasSubstr("dnxhd"));
    // ffmpeg closes its last progress block with progress=end, so finding it shows that the file
    // was followed to the end of the run.
    EXPECT_THAT(read_file("ffmpeg_progress.log"), HasSubstr("progress=end"));
}

// The five rows reach the five profiles across both resolution keys. Height 1080 still counts as
// 1080p, so high gives dnxhr_hq; 1082 is past the limit and counts as 1440p, so the same level
// gives dnxhr_hqx.
INSTANTIATE_TEST_SUITE_P(
    LevelAndHeight, Profiles,
    ::testing::Values(ProfileCase{"low", 1080, "dnxhr_lb", "DNXHR LB", "yuv422p"},
                      ProfileCase{"medium", 120, "dnxhr_sq", "DNXHR SQ", "yuv422p"},
                      ProfileCase{"high", 1080, "dnxhr_hq", "DNXHR HQ", "yuv422p"},
                      ProfileCase{"high", 1082, "dnxhr_hqx", "DNXHR HQX", "yuv422p10le"},
                      ProfileCase{"archive", 1082, "dnxhr_444", "DNXHR 444", "yuv444p10le"}),
    [](const auto& p) { return p.param.profile; });

// There are two keys and one limit: up to 1080 lines is 1080p, and from 1081 on is 1440p, even for
// 2160. The width is not passed in, so a very wide picture of 1080 lines stays at 1080p.
TEST(ResolutionKey, TheHeightAloneDecides) {
    EXPECT_EQ(resolution_key(1080), "1080p");
    EXPECT_EQ(resolution_key(1081), "1440p");
    EXPECT_EQ(resolution_key(2160), "1440p");
    EXPECT_EQ(resolution_key(120), "1080p");
}

TEST_F(Conversion, RunsFfmpegWithExactlyItsArguments) {
    // A wrapper records the arguments, then hands them to the real ffmpeg.
    tools({{"ffmpeg", "printf '%s\\n' \"$@\" > '" + (dir / "args") + "'\nexec '" +
                          find_program("ffmpeg") + "' \"$@\"\n"}});
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    CapturedStreams io;
    ASSERT_TRUE(convert_video(source, dir / "out", "archive")) << io.err();
    std::vector<std::string> args = lines_of(read_file("args"));
    // back() on an empty vector is undefined, so an empty record has to end the test here.
    ASSERT_FALSE(args.empty());
    // ffmpeg writes into the run's hidden part file, which takes the final
    // name once it is done.
    EXPECT_THAT(args.back(),
                MatchesRegex(".*/out/\\.clip_DR_compatible\\.[0-9a-f]{16}\\.part\\.mov"));
    // The part file's name holds 16 random-looking hex digits that no fixed list can contain. Once
    // its pattern has been checked, the final name takes its place so that the whole command can
    // be compared in one go.
    args.back() = dir / "out/clip_DR_compatible.mov";
    // The order matters to ffmpeg, which applies options to the next file named: those after the
    // source belong to the output. Level archive on a clip of at most 1080 lines gives dnxhr_hqx,
    // and that profile brings yuv422p10le.
    EXPECT_EQ(args, (std::vector<std::string>{
                        "-hide_banner", "-loglevel", "info",
                        "-y",           "-progress", "ffmpeg_progress.log",
                        "-i",           source,      "-map",
                        "0:v:0",        "-map",      "0:a",
                        "-c:v",         "dnxhd",     "-profile:v",
                        "dnxhr_hqx",    "-pix_fmt",  "yuv422p10le",
                        "-c:a",         "pcm_s16le", dir / "out/clip_DR_compatible.mov"}));
}

TEST_F(Conversion, ASilentSourceGivesAVideoOnlyFile) {
    const std::string source = dir / "src/silent.mp4";
    make_clip(source, {.audio = false});
    CapturedStreams io;
    ASSERT_TRUE(convert_video(source, dir / "out"));
    io.stop();
    EXPECT_EQ(io.err(), "Warning: No audio stream found or parsed. Output will be video-only.\n");
    const nlohmann::json info = probe(dir / "out/silent_DR_compatible.mov");
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd");
    const std::vector<std::string> command =
        ffmpeg_command({.input_path = "in", .profile = "dnxhr_sq", .output_path = "out.mov"});
    // The command with sound has 21 arguments. Without sound it loses -map 0:a and -c:a pcm_s16le,
    // four in all, and gains -an, which makes 18; the program's own name in front makes 19.
    EXPECT_EQ(command.size(), 19u);
    EXPECT_EQ(command[command.size() - 2], "-an");
    EXPECT_EQ(std::count(command.begin(), command.end(), "-map"), 1);
}

// The layout is the name given to ffmpeg's aformat filter and channels is the count ffprobe should
// report for it, so the two must agree: mono with 1, stereo with 2, 5.1 with 6.
struct AudioTrack {
    std::string layout;
    int channels;
    std::string language;
    std::string title; // none when empty
};

struct TracksCase {
    std::string name;
    // Also decides the subtitle codec of the source, so a new container has to be one that can
    // hold the codec chosen for it in make_clip_with_tracks.
    std::string container; // the source's extension
    std::string audio_codec;
    std::vector<AudioTrack> tracks;
    bool subtitle = false;
    friend void PrintTo(const TracksCase& c, std::ostream* os) { *os << c.name; }
};

// A 0.5 s clip with the audio tracks of `c` in their order, each a tone of
// its own, and a subtitle track when `c` asks for one.
void make_clip_with_tracks(const std::string& path, const TracksCase& c) {
    // Input 0 is the picture, inputs 1 to n are the tones and a subtitle file comes last. The
    // mapping further down relies on this order.
    proc::Command command{"ffmpeg", "-nostdin", "-v", "error",
                          "-f",     "lavfi",    "-i", "testsrc2=size=256x120:rate=10:duration=0.5"};
    // The tones start at 440 Hz and rise by 220 Hz a track, so the second track sounds at 660 Hz.
    // All inputs last 0.5 s, so the lengths can be compared in the output.
    for (size_t i = 0; i < c.tracks.size(); ++i)
        command.insert(command.end(),
                       {"-f", "lavfi", "-i",
                        "sine=frequency=" + std::to_string(440 + 220 * i) +
                            ":duration=0.5,aformat=channel_layouts=" + c.tracks[i].layout});
    if (c.subtitle) {
        write_file("subtitles.srt", "1\n00:00:00,000 --> 00:00:00,400\nhello\n");
        command.insert(command.end(), {"-i", "subtitles.srt"});
    }
    // For MonoAndStereo this is 1 + 2 + 0 = 3 and for WithSubtitles 1 + 1 + 1 = 3. Mapping the
    // inputs by number keeps all of them; without -map ffmpeg would pick one audio stream and drop
    // the rest.
    const size_t inputs = 1 + c.tracks.size() + (c.subtitle ? 1 : 0);
    for (size_t i = 0; i < inputs; ++i)
        command.insert(command.end(), {"-map", std::to_string(i)});
    // MP4 does not take SubRip, so its subtitles become mov_text. In a clip without subtitles the
    // -c:s option matches no stream.
    const char* subtitle_codec = c.container == "mp4" ? "mov_text" : "subrip";
    command.insert(command.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", c.audio_codec,
                                   "-c:s", subtitle_codec});
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        // The index in s:a counts audio streams alone, from 0, so track 0 is addressed as s:a:0
        // although it is stream 1 of the file.
        const std::string stream = "-metadata:s:a:" + std::to_string(i);
        command.insert(command.end(), {stream, "language=" + c.tracks[i].language});
        // An empty title writes no tag at all, which matches the check in the test that skips the
        // title of such a track.
        if (!c.tracks[i].title.empty())
            command.insert(command.end(), {stream, "title=" + c.tracks[i].title});
    }
    command.push_back(path);
    proc::run_captured(command);
}

// The streams of a file with their channels, durations and languages.
nlohmann::json streams_of(const std::string& path) {
    // Durations arrive as JSON strings, so the test has to pass them through stod, while channels
    // is a number and can be compared as it is.
    return nlohmann::json::parse(
        proc::run_captured({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_type,codec_name,channels,duration:stream_tags=language",
                            "-of", "json", path})
            .out)["streams"];
}

class AudioTracks : public Conversion, public ::testing::WithParamInterface<TracksCase> {};

TEST_P(AudioTracks, EveryAudioTrackArrivesAsPcmInItsOrderWithItsTags) {
    const TracksCase& c = GetParam();
    const std::string source = dir / ("src/clip." + c.container);
    make_clip_with_tracks(source, c);
    CapturedStreams io;
    ASSERT_TRUE(convert_video(source, dir / "out")) << io.err();
    io.stop();
    const std::string output = dir / "out/clip_DR_compatible.mov";

    const nlohmann::json streams = streams_of(output);
    // One video stream and the audio tracks, nothing more. WithSubtitles has three streams in its
    // source and must come out with two, since the conversion maps video and audio only.
    ASSERT_EQ(streams.size(), 1 + c.tracks.size()) << streams.dump();
    EXPECT_EQ(streams[0]["codec_name"], "dnxhd");
    const double video_seconds = std::stod(streams[0]["duration"].get<std::string>());
    // ffprobe (5.1 and 7.1 alike) does not read a QuickTime track's name
    // back, so the titles are looked for as the tracks' "name" atoms.
    const std::string bytes = read_file(output);
    // Where the last title was found in the file. Titles have to turn up at rising positions,
    // which ties them to the order of the tracks.
    size_t previous_title = 0;
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        const nlohmann::json& stream = streams[i + 1];
        EXPECT_EQ(stream["codec_name"], "pcm_s16le") << i;
        EXPECT_EQ(stream["channels"], c.tracks[i].channels) << i;
        EXPECT_EQ(stream["tags"]["language"], c.tracks[i].language) << i;
        // The tolerance leaves room for sound coded in blocks: an AAC block of 1024 samples at
        // 44,100 Hz lasts 0.023 s, so two of them still fit into 0.05 s.
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), video_seconds, 0.05) << i;
        if (c.tracks[i].title.empty())
            continue;
        // An atom's four-letter type stands directly before its contents, so the search joins name
        // and the title without a gap. A title that merely occurs elsewhere in the file does not
        // match.
        const size_t title = bytes.find("name" + c.tracks[i].title);
        EXPECT_NE(title, std::string::npos) << c.tracks[i].title;
        EXPECT_GE(title, previous_title) << c.tracks[i].title;
        // A title that was not found leaves npos here, the largest size_t. The order check of the
        // next titled track then fails too, so a missing title can cause two reported failures.
        previous_title = title;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AudioTracks,
    ::testing::Values(TracksCase{"MonoAndStereo",
                                 "mkv",
                                 "pcm_s16le",
                                 {{"mono", 1, "eng", "Commentary"}, {"stereo", 2, "fra", "Music"}}},
                      // QuickTime's old language codes know German as "ger" only:
                      // the mov muxer of ffmpeg 5.1 and 7.1 drops "deu".
                      TracksCase{"FivePointOne", "mkv", "aac", {{"5.1", 6, "ger", "Surround"}}},
                      TracksCase{"WithSubtitles",
                                 "mp4",
                                 "aac",
                                 // FFmpeg does not read an MP4 source's track names.
                                 {{"stereo", 2, "eng", ""}},
                                 /*subtitle=*/true}),
    [](const auto& p) { return p.param.name; });

// Whatever waits on the program's standard input (keys typed into the
// terminal it was started from, or a pipe) is not ffmpeg's: a "q" there
// would end the conversion early, with exit status 0.
TEST_F(Conversion, KeysOnTheProgramsStandardInputDoNotReachFfmpeg) {
    const std::string source = dir / "src/clip.mp4";
    // Three seconds of picture give an early end something to cut off; a clip of a few frames
    // could be finished before any key was read.
    make_clip(source, {.width = 320, .height = 240, .seconds = 3.0, .audio = false, .rate = 25});
    StandardInputFrom keys("q\nq\n");
    CapturedStreams io;
    ASSERT_TRUE(convert_video(source, dir / "out"));
    io.stop();
    const nlohmann::json info = probe(dir / "out/clip_DR_compatible.mov");
    // The length is the real proof, because a conversion ended by a key would also return true. A
    // tenth of a second is two and a half frames at 25 frames a second.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 3.0, 0.1);
}

// Runs the real ffmpeg quietly with `arguments` and gives back what it
// printed on standard error.
std::string ffmpeg(const std::vector<std::string>& arguments) {
    // Standard error is what callers need, since ffmpeg prints the results of its psnr and idet
    // filters there. With -nostdin it leaves the test's own input alone, and -y keeps it from
    // asking before it replaces a file.
    proc::Command command{"ffmpeg", "-nostdin", "-hide_banner", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return proc::run_captured(command).err;
}

// One entry of the first video stream as ffprobe names it; empty when not
// stated.
std::string video_entry(const std::string& path, const std::string& entry) {
    const nlohmann::json info = nlohmann::json::parse(
        proc::run_captured({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=" + entry, "-of", "json", path})
            .out);
    const nlohmann::json& value = info["streams"][0][entry];
    // ffprobe states some entries as text and others as numbers. Both leave here as plain text: a
    // string without its quotes, and a height of 576 through dump() as the digits 576.
    return value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump();
}

// The values of the "colr" atom of the QuickTime file at `path` (primaries,
// transfer, matrix), read from the file itself: ffprobe shows the DNxHR
// decoder's own BT.709 for a file without the atom.
std::optional<std::vector<int>> colr_of(const std::string& path) {
    const std::string bytes = read_file(path);
    // The atom's type colr is followed by the type of its contents, nclc. Searching for both
    // together makes a chance match in the picture data less likely.
    const size_t at = bytes.find("colrnclc");
    if (at == std::string::npos)
        return std::nullopt;
    std::vector<int> values;
    // Three 16-bit big-endian values follow the eight letters. The bytes 00 09 00 12 00 09 in hex
    // give 9, 18, 9. The cast to unsigned char keeps a byte of 0x80 or more from turning negative
    // before the shift.
    for (size_t i = at + 8; i < at + 14; i += 2)
        values.push_back(static_cast<unsigned char>(bytes[i]) << 8 |
                         static_cast<unsigned char>(bytes[i + 1]));
    return values;
}

// The scale filter that decodes the first video stream of `path` to RGB the
// way an editor does: by the stream's own matrix and range, and where it
// states no matrix, by its picture size.
std::string to_rgb_by_tags(const std::string& path) {
    const std::string space = video_entry(path, "color_space");
    // The guess for a file that states no matrix: more than 576 lines counts as HD and BT.709,
    // anything lower as BT.601. A matrix named by the file and known below replaces it.
    std::string matrix = std::stoi(video_entry(path, "height")) > 576 ? "bt709" : "bt601";
    if (space == "bt709")
        matrix = "bt709";
    else if (space == "bt470bg" || space == "smpte170m")
        matrix = "bt601";
    else if (space.starts_with("bt2020"))
        matrix = "bt2020";
    // Only pc means full range; tv and an unstated range are both read as limited.
    const std::string range = video_entry(path, "color_range") == "pc" ? "full" : "limited";
    // Both files end in the same 8-bit planar RGB, which lets psnr compare them although one may
    // be 4:2:0 and the other 4:2:2 or 10-bit. The accurate rounding flags keep the scaler's own
    // error small beside the error being measured.
    return "scale=in_color_matrix=" + matrix + ":in_range=" + range +
           ":flags=accurate_rnd+full_chroma_int,format=gbrp";
}

// The PSNR in dB of the output's first frame against the source's, each
// decoded to RGB by its own file's colour description.
double first_frame_psnr(const std::string& source, const std::string& output) {
    // The two inputs pass through separate scale filters, each built from that file's own tags,
    // before psnr sees them. A wrong tag therefore lowers the figure just as wrongly converted
    // pixels do.
    const std::string log = ffmpeg(
        {"-i", source, "-i", output, "-lavfi",
         "[0:v]" + to_rgb_by_tags(source) + "[a];[1:v]" + to_rgb_by_tags(output) + "[b];[a][b]psnr",
         "-frames:v", "1", "-f", "null", "-"});
    const size_t at = log.find("average:");
    if (at == std::string::npos)
        throw std::runtime_error("no PSNR in: " + log);
    // The eight characters of average: are skipped and the value runs to the next space:
    // average:45.21 min:44.90 gives 45.21. For identical pictures the filter prints inf.
    const std::string value = log.substr(at + 8, log.find(' ', at) - at - 8);
    return value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
}

struct ColourCase {
    std::string name;
    std::string file;
    std::vector<std::string> make; // ffmpeg's arguments, the path last
    // In the order that colr_of returns them: primaries, transfer, matrix.
    std::vector<int> colr;         // the output's "colr" values
    friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class Colours : public Conversion, public ::testing::WithParamInterface<ColourCase> {};

// What an editor decodes is the picture the source shows, and the output
// says what its pixels are.
TEST_P(Colours, TheOutputDecodesByItsOwnTagsToTheSourcesPicture) {
    const ColourCase& c = GetParam();
    const std::string source = dir / ("src/" + c.file);
    std::vector<std::string> make = c.make;
    make.push_back(source);
    ffmpeg(make);
    CapturedStreams io;
    ASSERT_TRUE(convert_video(source, dir / "out")) << io.err();
    io.stop();
    const std::string output =
        dir / ("out/" + paths::split_extension(c.file).first + "_DR_compatible.mov");
    // A file without the atom gives nullopt, which equals no vector, so a missing description
    // fails here as a wrong one does.
    EXPECT_EQ(colr_of(output), c.colr);
    // On 8-bit values 40 dB is a root mean square error of 255 / 100, about 2.6 levels. That
    // leaves room for chroma subsampling and compression, but a mixed-up matrix or range on
    // saturated bars goes well past it.
    EXPECT_GE(first_frame_psnr(source, output), 40.0);
}

// The filter is itself the source, so its name has to be one that takes size and rate. Two frames
// are enough, as the comparison looks at the first.
std::vector<std::string> bars(const std::string& filter, const std::string& size) {
    return {"-f", "lavfi", "-i", filter + "=size=" + size + ":rate=25", "-frames:v", "2"};
}

// The order of the operands is kept, which matters because ffmpeg reads its options by position:
// the input comes first, then the encoder's options, and the path is added last.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Colours,
    ::testing::Values(
        // A webcam's or stills camera's MJPEG: full range, the BT.601 matrix
        // alone. In HD the rest is BT.709's.
        ColourCase{"MjpegWebcam",
                   "webcam.mov",
                   bars("smptehdbars", "1920x1080") +
                       std::vector<std::string>{"-vf", "format=yuvj422p", "-c:v", "mjpeg", "-q:v",
                                                "2", "-colorspace", "bt470bg", "-color_range",
                                                "pc"},
                   {1, 1, 5}},
        // SD with its matrix alone: PAL's primaries.
        ColourCase{"Sd576Bt601",
                   "sd.mp4",
                   bars("smptebars", "720x576") +
                       std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                "-colorspace", "bt470bg"},
                   {5, 1, 5}},
        // Described whole: kept as it is.
        ColourCase{"Hd709",
                   "hd.mp4",
                   bars("smptehdbars", "1280x720") +
                       std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                "-colorspace", "bt709", "-color_primaries", "bt709",
                                                "-color_trc", "bt709"},
                   {1, 1, 1}},
        ColourCase{"Hlg10BitHevc",
                   "hlg.mp4",
                   bars("smptehdbars", "1280x720") +
                       // ffmpeg 7.1 tags the stream by its frames, not by
                       // the output options that 5.1 takes.
                       std::vector<std::string>{"-vf",
                                                "setparams=colorspace=bt2020nc:color_primaries="
                                                "bt2020:color_trc=arib-std-b67",
                                                "-c:v", "libx265", "-pix_fmt", "yuv420p10le",
                                                "-x265-params", "log-level=error", "-colorspace",
                                                "bt2020nc", "-color_primaries", "bt2020",
                                                "-color_trc", "arib-std-b67"},
                   {9, 18, 9}}),
    [](const auto& p) { return p.param.name; });

// A camcorder clip in MPEG-TS, 6 frames long: 1080 lines, 25 frames a second, each
// woven of two fields from moving pictures 1/50 s apart (`scan` "tff" or
// "bff"), or 25 progressive frames (`scan` empty); with sound.
void make_camcorder_clip(const std::string& path, const std::string& scan) {
    // The interlace filter weaves two pictures into one frame. At 50 a second, 0.24 s gives 12
    // pictures and so 6 frames; without it, 25 a second gives the same 6. Both kinds of clip thus
    // have equal frame counts and rates.
    const std::string rate = scan.empty() ? "25" : "50";
    std::vector<std::string> arguments{
        "-v", "error",
        "-f", "lavfi",
        "-i", "testsrc2=size=1920x1080:rate=" + rate + ":duration=0.24",
        "-f", "lavfi",
        "-i", "sine=duration=0.24"};
    if (!scan.empty()) {
        // The filter arranges the lines, the flags ask for interlaced coding, and the x264
        // parameter, tff=1 or bff=1, writes the field order into the stream. All three take the
        // same scan value, so the tag and the picture agree.
        const std::vector<std::string> interlacing{
            "-vf", "interlace=scan=" + scan, "-flags", "+ildct+ilme", "-x264-params", scan + "=1"};
        arguments = arguments + interlacing;
    }
    const std::vector<std::string> encoding{"-c:v",     "libx264", "-preset", "ultrafast",
                                            "-pix_fmt", "yuv420p", "-c:a",    "mp2",
                                            "-f",       "mpegts",  path};
    ffmpeg(arguments + encoding);
}

// ffmpeg's idet filter's count of the frames of `path` over several
// frames: "TFF", "BFF", "Progressive" and "Undetermined".
std::map<std::string, int> field_detection(const std::string& path) {
    const std::string log = ffmpeg({"-i", path, "-map", "0:v:0", "-vf", "idet", "-f", "null", "-"});
    // ffmpeg 7 may set a filter graph up twice and print the counts of the
    // first, unused one (all zero) too: the last counts are the run's.
    const size_t at = log.rfind("Multi frame detection:");
    if (at == std::string::npos)
        throw std::runtime_error("no idet counts in: " + log);
    // The heading is 22 characters long, so the text taken runs from behind its colon to the end
    // of that line.
    std::istringstream counts(log.substr(at + 22, log.find('\n', at) - at - 22));
    std::map<std::string, int> detected;
    // Words and numbers alternate, as in TFF: 6 BFF: 0. The last character of each word, its
    // colon, is cut off to form the key, and the number after it becomes the value. The loop ends
    // when no word is left.
    for (std::string kind; counts >> kind;)
        counts >> detected[kind.substr(0, kind.size() - 1)];
    return detected;
}

struct FieldCase {
    std::string name;
    std::string scan;
    // Compared word for word, and the case fails if the conversion adds any further note.
    std::string note; // the one line of notes; empty when none
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

class Fields : public Conversion, public ::testing::WithParamInterface<FieldCase> {};

// A progressive source's output is the one that ffmpeg made before there
// was any picture handling, with the arguments of then: frame for frame the
// same, and described the same.
void expect_as_before(const std::string& source, const std::string& output) {
    // The reference goes beside the output, so a test that counted the entries of that folder
    // would have to allow for it.
    const std::string before = paths::dir_name(output) + "/before.mov";
    ffmpeg({"-v", "error", "-i", source, "-map", "0:v:0", "-map", "0:a", "-c:v", "dnxhd",
            "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", before});
    const auto frames = [](const std::string& path) {
        return proc::run_captured(
                   {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "framemd5", "-"})
            .out;
    };
    const std::string expected = frames(before);
    // In framemd5's listing this is stream 0 at timestamp 5, the sixth frame. Without this check
    // two empty listings, from files that both failed to decode, would compare as equal.
    ASSERT_THAT(expected, HasSubstr("0,          5,"));
    EXPECT_EQ(frames(output), expected);
    // Two files that both lack the atom are equal as well: what counts is that the description did
    // not change.
    EXPECT_EQ(colr_of(output), colr_of(before));
}

// Interlaced sources come out progressive with their frames and rate;
// progressive ones pass as they always did.
TEST_P(Fields, OnlyInterlacedSourcesAreDeinterlaced) {
    const FieldCase& c = GetParam();
    const std::string source = dir / "src/camcorder.ts";
    make_camcorder_clip(source, c.scan);
    const std::map<std::string, int> before = field_detection(source);
    if (!c.scan.empty()) {
        // Makes sure that the clip really is interlaced, or the test would pass without testing
        // anything. Five of the six frames are enough, as idet can leave one undetermined.
        ASSERT_GE(before.at(c.scan == "tff" ? "TFF" : "BFF"), 5) << source;
    }
    CapturedStreams io;
    // convert_file is used in place of convert_video because its result carries the notes and the
    // path of the output.
    const ConversionResult result = convert_file(source, dir / "out");
    ASSERT_EQ(result.ending, ConversionResult::Ending::converted) << io.err();
    io.stop();
    const std::string& output = result.output_path;
    EXPECT_EQ(result.notes,
              c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    const std::map<std::string, int> after = field_detection(output);
    EXPECT_GE(after.at("Progressive"), 5) << testing::PrintToString(after);
    EXPECT_EQ(after.at("TFF") + after.at("BFF"), 0) << testing::PrintToString(after);
    // One frame out for each frame in. A deinterlacer that made a picture of every field would
    // give 12 frames at 50/1.
    EXPECT_EQ(video_entry(output, "nb_frames"), "6");
    EXPECT_EQ(video_entry(output, "avg_frame_rate"), "25/1");
    EXPECT_EQ(probe(output)["streams"][1]["codec_name"], "pcm_s16le");
    if (c.scan.empty())
        expect_as_before(source, output);
}

INSTANTIATE_TEST_SUITE_P(
    Camcorder, Fields,
    ::testing::Values(FieldCase{"TopFieldFirst", "tff",
                                "The picture was deinterlaced: the source is interlaced (top "
                                "field first), the output is progressive at the source's frame "
                                "rate."},
                      FieldCase{"BottomFieldFirst", "bff",
                                "The picture was deinterlaced: the source is interlaced (bottom "
                                "field first), the output is progressive at the source's frame "
                                "rate."},
                      FieldCase{"Progressive", "", ""}),
    [](const auto& p) { return p.param.name; });

// The plain name is held by a file and _1 by a folder, so _2 is the first free name. An entry of
// any kind blocks a name.
TEST_F(Conversion, TakenNamesAreSkippedAndNeverOverwritten) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    write_file("out/clip_DR_compatible.mov", "earlier 0");
    ASSERT_EQ(::mkdir("out/clip_DR_compatible_1.mov", 0755), 0); // a folder counts as taken
    CapturedStreams io;
    const ConversionResult result = convert_file(source, dir / "out");
    ASSERT_EQ(result.ending, ConversionResult::Ending::converted);
    io.stop();
    EXPECT_EQ(result.output_path, dir / "out/clip_DR_compatible_2.mov");
    const std::string first = dir / "out/clip_DR_compatible.mov";
    // Both warnings name the file that was wanted first, not the candidate that was just refused.
    // Only the name behind Trying moves on, from _1 to _2.
    EXPECT_EQ(
        lines_of(io.err()),
        (std::vector<std::string>{"Warning: Output file '" + first + "' already exists. Trying '" +
                                      (dir / "out/clip_DR_compatible_1.mov") + "'.",
                                  "Warning: Output file '" + first + "' already exists. Trying '" +
                                      (dir / "out/clip_DR_compatible_2.mov") + "'."}));
    EXPECT_THAT(io.out(), HasSubstr("to '" + (dir / "out/clip_DR_compatible_2.mov") + "'"));
    EXPECT_EQ(read_file("out/clip_DR_compatible.mov"), "earlier 0");
    EXPECT_EQ(probe(dir / "out/clip_DR_compatible_2.mov")["streams"][0]["codec_name"], "dnxhd");
}

TEST_F(Conversion, IntoTheSourcesOwnFolderTheNameGetsThePrefix) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    write_file("src/recoded_clip_DR_compatible.mov", "earlier");
    CapturedStreams io;
    // The slash at the end makes the text differ from the source's folder as its path spells it,
    // and the two must still be seen as the same place.
    ASSERT_TRUE(convert_video(source, dir / "src/"));
    io.stop();
    // The prefix is put on first and the search for a free name starts from there, so the number
    // comes after the whole prefixed name.
    EXPECT_THAT(io.err(), HasSubstr("Trying '" + (dir / "src/recoded_clip_DR_compatible_1.mov")));
    EXPECT_TRUE(paths::entry_exists(dir / "src/recoded_clip_DR_compatible_1.mov"));
    EXPECT_EQ(read_file("src/recoded_clip_DR_compatible.mov"), "earlier");
}

TEST_F(Conversion, AwkwardFileNamesPassThroughUnchanged) {
    // These names hold what a shell, or a careless quoting step, would change: spaces, both kinds
    // of quotes, bytes beyond ASCII, a dash in front and a command substitution.
    for (const std::string name :
         {"two words.mp4", "it's \"quoted\".mp4", "caf\xc3\xa9 \xe2\x9c\x93.mp4",
          "-leading dash.mp4", "$(touch pwned).mp4"}) {
        const std::string source = dir / ("src/" + name);
        make_clip(source);
        const std::string before = read_file(source);
        CapturedStreams io;
        EXPECT_TRUE(convert_video(source, dir / "out")) << name;
        io.stop();
        const std::string stem = paths::split_extension(name).first;
        EXPECT_EQ(probe(dir / ("out/" + stem + "_DR_compatible.mov"))["streams"][0]["codec_name"],
                  "dnxhd")
            << name;
        EXPECT_EQ(read_file(source), before);
    }
    // Had any shell expanded the name with the substitution, touch would have left this file in
    // the current directory.
    EXPECT_FALSE(paths::entry_exists("pwned"));
}

// Sources that are not videos: the documented lines, false, the source
// untouched and nothing written into the output folder.
struct BadSource {
    std::string name;
    // Empty for a source that is meant not to exist; the test then makes nothing and skips the
    // comparison of the contents.
    std::function<void(const std::string&)> make;
    // False for a readable file without a video stream: ffprobe succeeds and lists nothing, so the
    // closing error is the one line printed.
    bool ffprobe_fails;
    friend void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }
};

class NotAVideo : public Conversion, public ::testing::WithParamInterface<BadSource> {};

TEST_P(NotAVideo, IsRefusedBeforeFfmpegRuns) {
    const BadSource& c = GetParam();
    const std::string source = dir / ("src/" + c.name);
    if (c.make)
        c.make(source);
    const std::string before = paths::entry_exists(source) ? read_file(source) : "";
    // A conversion that reaches ffmpeg empties this log first, so finding the old text at the end
    // shows that the run stopped before that point.
    write_file("ffmpeg_output.log", "log of an earlier run\n");

    CapturedStreams io;
    EXPECT_FALSE(convert_video(source, dir / "out"));
    io.stop();
    EXPECT_EQ(io.out(), "Analyzing input file: " + source + "\n");
    const auto lines = lines_of(io.err());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Error: Could not retrieve video stream information. Aborting conversion.");
    // Both probes run even when the first one fails: the video probe's error is the first line,
    // and the audio probe's error follows on a line of its own.
    if (c.ffprobe_fails) {
        EXPECT_THAT(lines.front(), StartsWith("Error running ffprobe: Command 'ffprobe -v error "
                                              "-select_streams v:0"));
        EXPECT_THAT(io.err(), HasSubstr("\nError running ffprobe: Command 'ffprobe -v error "
                                        "-select_streams a "));
        EXPECT_THAT(io.err(), HasSubstr("\nStderr: "));
    } else {
        EXPECT_EQ(lines.size(), 1u) << io.err();
    }
    if (c.make) {
        EXPECT_EQ(read_file(source), before);
    }
    EXPECT_EQ(read_file("ffmpeg_output.log"), "log of an earlier run\n");
    EXPECT_FALSE(paths::entry_exists(dir / "out/" + paths::split_extension(c.name).first +
                                     "_DR_compatible.mov"));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NotAVideo,
    ::testing::Values(BadSource{"notes.txt", [](const std::string& p) { write_file(p, "hello\n"); },
                                true},
                      BadSource{"empty.mp4", [](const std::string& p) { write_file(p, ""); }, true},
                      BadSource{"truncated.mp4",
                                [](const std::string& p) {
                                    // The clip has to be made whole and then cut. Its first 200
                                    // bytes still begin like an MP4 file but are too few to
                                    // describe the streams.
                                    make_clip(p, {.seconds = 1.0});
                                    write_file(p, read_file(p).substr(0, 200));
                                },
                                true},
                      BadSource{"missing.mp4", nullptr, true},
                      BadSource{"sound.m4a",
                                [](const std::string& p) {
                                    proc::run_captured({"ffmpeg", "-nostdin", "-v", "error", "-f",
                                                        "lavfi", "-i", "sine=duration=0.2", "-c:a",
                                                        "aac", p});
                                },
                                false}),
    [](const auto& p) {
        // gtest allows letters, digits and underscores in the name of a case, so notes.txt has to
        // become notes_txt.
        std::string n = p.param.name;
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

// ffprobe accepts the image, so this failure comes from ffmpeg itself: 64x64 is below the
// encoder's smallest picture. An image has no sound, hence the warning ahead of the error.
TEST_F(Conversion, AnImageTooSmallForDnxhrFailsInFfmpegWithTheLogTail) {
    const std::string source = dir / "src/icon.png";
    proc::run_captured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=64x64", "-frames:v", "1", source});
    const auto lines = failed_conversion_lines(source);
    ASSERT_GE(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Warning: No audio stream found or parsed. Output will be video-only.");
    EXPECT_THAT(lines[1],
                StartsWith("Error during FFmpeg conversion: Command 'ffmpeg "
                           "-hide_banner -loglevel info -y -progress ffmpeg_progress.log"));
    // ffmpeg 5.1 exits with 1, ffmpeg 7 with its error code's low byte
    // (234 for EINVAL).
    EXPECT_THAT(lines[1], MatchesRegex(".*' returned non-zero exit status [1-9][0-9]*\\."));
    EXPECT_EQ(lines[2], "Check ffmpeg_output.log for details.");
    EXPECT_EQ(lines[3], "Last 10 lines of FFmpeg log:");
    // Four lines come before the log and at most ten are taken from it, which makes 14. The check
    // for at least five above asks for one log line or more.
    EXPECT_LE(lines.size(), 14u);
    EXPECT_THAT(lines, testing::Contains(HasSubstr("Input dimensions too small")));
    EXPECT_FALSE(paths::entry_exists(dir / "out/icon_DR_compatible.mov"));
}

// Another program that takes the output's name while ffmpeg runs keeps its
// file: ffmpeg's failure removes only what this run began, its part file.
TEST_F(Conversion, AFailedRunLeavesAnotherProgramsFileAtTheOutputName) {
    tools(
        {{"ffmpeg", "printf 'not ours' > '" + dir / "out/clip_DR_compatible.mov" + "'\nexit 1\n"}});
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    const auto lines = failed_conversion_lines(source);
    EXPECT_THAT(lines.front(), StartsWith("Error during FFmpeg conversion: "));
    EXPECT_EQ(read_file("out/clip_DR_compatible.mov"), "not ours");
    // directory_iterator lists hidden names too, so a count of 1 shows that the part file, whose
    // name starts with a dot, is gone and that just the other program's file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);
}

// A file that appears under the output's name while ffmpeg runs is neither
// replaced nor touched: the output takes the next free name, which the
// result and the printed lines name.
TEST_F(Conversion, AFileThatTakesTheNameWhileFfmpegRunsStaysAndTheOutputTakesTheNext) {
    // The script runs after the converter has chosen its name, so the file it writes takes that
    // name in the middle of the run. It then becomes the real ffmpeg, which finishes its part file
    // as usual.
    tools({{"ffmpeg", "printf 'not ours' > '" + dir / "out/clip_DR_compatible.mov" + "'\nexec '" +
                          find_program("ffmpeg") + "' \"$@\"\n"}});
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    CapturedStreams io;
    const ConversionResult result = convert_file(source, dir / "out");
    io.stop();
    ASSERT_EQ(result.ending, ConversionResult::Ending::converted) << io.err();
    EXPECT_EQ(result.output_path, dir / "out/clip_DR_compatible_1.mov");
    EXPECT_EQ(read_file("out/clip_DR_compatible.mov"), "not ours");
    EXPECT_EQ(probe(result.output_path)["streams"][0]["codec_name"], "dnxhd");
    EXPECT_THAT(io.err(), HasSubstr("Warning: Output file '" + dir / "out/clip_DR_compatible.mov" +
                                    "' already exists. Trying '" + result.output_path + "'."));
    // The other program's file and the output. A part file left behind under its hidden name would
    // make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              2);
}

// A Cancel while the finished file goes to the disk ("Finishing...") ends
// the conversion stopped, with nothing under the final name and no part
// file left.
TEST_F(Conversion, AStopWhileTheFileGoesToTheDiskLeavesNothing) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    std::stop_source stop;
    int told = 0;
    ConversionSettings settings;
    // With no delay the callback comes even for a clip that reaches the disk at once; otherwise
    // the test would depend on the speed of the disk.
    settings.finishing_told_after = 0ms;
    // The stop is requested from inside the callback, which places it after ffmpeg's end and
    // before the file gets its final name, without any timing in the test.
    settings.on_finishing = [&] {
        ++told;
        stop.request_stop();
    };
    CapturedStreams io;
    EXPECT_EQ(convert_file(source, dir / "out", settings, stop.get_token()).ending,
              ConversionResult::Ending::stopped);
    io.stop();
    EXPECT_EQ(told, 1);
    EXPECT_THAT(io.err(), HasSubstr("Conversion cancelled.\nRemoved the incomplete output file '"));
    // Equal to the end iterator from the start, so the folder is empty, hidden names included.
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "out"),
              std::filesystem::directory_iterator());
}

TEST_F(Conversion, AFailingFfmpegShowsItsLinesTrimmed) {
    // The script writes to both of its output streams, and all three lines have to reach the log
    // in the order written. The leading and trailing blanks and the tab are there to be trimmed.
    tools({{"ffmpeg", "echo '  first line  '; echo '\tsecond' >&2; echo 'third'; exit 1\n"}});
    const std::string source = dir / "src/clip.mp4";
    // The fake is already on PATH at this point, so make_clip must be able to give a real clip
    // without it. Other tests that install a fake first need the same.
    make_clip(source);
    const auto lines = failed_conversion_lines(source);
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_THAT(lines[0], StartsWith("Error during FFmpeg conversion: Command 'ffmpeg "));
    EXPECT_THAT(lines[0], HasSubstr("returned non-zero exit status 1."));
    EXPECT_EQ(lines[1], "Check ffmpeg_output.log for details.");
    EXPECT_EQ(lines[2], "Last 10 lines of FFmpeg log:");
    EXPECT_EQ(lines[3], "first line");
    EXPECT_EQ(lines[4], "second");
    EXPECT_EQ(lines[5], "third");
}

TEST_F(Conversion, TheLogTailIsTheLastTenLines) {
    tools(
        {{"ffmpeg", "i=1; while [ $i -le 25 ]; do echo \"line $i\"; i=$((i+1)); done; exit 2\n"}});
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    const auto lines = failed_conversion_lines(source);
    ASSERT_EQ(lines.size(), 13u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[3], "line 16");
    EXPECT_EQ(lines[12], "line 25");
}

// ffmpeg 7 follows the line that says why with a line from each task that
// ends: echoes, which are left out so that the cause stays in the tail.
TEST_F(Conversion, TheLogTailLeavesOutTheEchoesOfATaskFailure) {
    tools({{"ffmpeg", "i=1; while [ $i -le 8 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                      "echo '[dnxhd @ 0x1] the cause'\n"
                      "for t in 'vf#0:0 @ 0x2' 'vost#0:0/dnxhd @ 0x3' 'out#0/mov @ 0x4'; do\n"
                      "  echo \"[$t] Task finished with error code: -22 (Invalid argument)\"\n"
                      "  echo \"[$t] Terminating thread with return code -22 (Invalid "
                      "argument)\"\n"
                      "done\n"
                      "echo 'Conversion failed!'; exit 234\n"}});
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    const auto lines = failed_conversion_lines(source);
    ASSERT_EQ(lines.size(), 13u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[3], "line 1");
    EXPECT_EQ(lines[11], "[dnxhd @ 0x1] the cause");
    EXPECT_EQ(lines[12], "Conversion failed!");
}

TEST_F(Conversion, WithoutFfmpegTheLogIsStillEmptied) {
    // bin gets both links first and then loses ffmpeg, so the probes still work and the run gets
    // as far as starting ffmpeg.
    tools({});
    ::unlink((dir / "bin/ffmpeg").c_str());
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    write_file("ffmpeg_output.log", "old\n");
    EXPECT_EQ(failed_conversion_lines(source).back(),
              "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
    // The old text is gone although ffmpeg did not start, so the log is opened and emptied before
    // the attempt. A reader thus does not take an earlier run's log for this one's.
    EXPECT_EQ(read_file("ffmpeg_output.log"), "");
}

TEST_F(Conversion, AnFfmpegThatMayNotBeRunIsAnUnexpectedError) {
    // Without an execute bit the program is found but cannot be run, which is reported apart from
    // a missing one. Even root needs at least one such bit, so the test does not depend on the
    // user.
    tools({{"ffmpeg", "exit 0\n"}});
    ::chmod((dir / "bin/ffmpeg").c_str(), 0644);
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    EXPECT_EQ(failed_conversion_lines(source).back(),
              "An unexpected error occurred: Cannot run 'ffmpeg': Permission denied");
}

TEST_F(Conversion, ALogThatCannotBeWrittenIsAnUnexpectedError) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    // A folder of that name cannot be opened for writing by any user, root included, so this works
    // where taking away permissions would not.
    ASSERT_EQ(::mkdir("ffmpeg_output.log", 0755), 0);
    EXPECT_EQ(failed_conversion_lines(source).back(),
              "An unexpected error occurred: Cannot open 'ffmpeg_output.log': Is a directory");
    EXPECT_FALSE(paths::entry_exists(dir / "out/clip_DR_compatible.mov"));
}

// Converts `source` into "out", expecting a handled failure, and gives back
// what explains it.
FailureLog failure_of(const std::string& source, const std::string& out_dir) {
    CapturedStreams io;
    ConversionResult result = convert_file(source, out_dir);
    EXPECT_EQ(result.ending, ConversionResult::Ending::failed);
    // A member of a local object is not moved on return by itself, so without std::move the log
    // would be copied.
    return std::move(result.failure);
}

TEST_F(Conversion, TheFailureLogHoldsFfprobesWordsForASourceThatIsNoVideo) {
    const std::string source = dir / "src/notes.txt";
    write_file(source, "hello\n");
    const FailureLog failure = failure_of(source, dir / "out");
    EXPECT_FALSE(failure.ffmpeg_ran);
    // The video probe's words; the audio probe of the same file would only
    // say them again.
    EXPECT_EQ(failure.lines, source + ": Invalid data found when processing input");
}

// Covers two ways to fail without any words from a tool: ffprobe succeeds but finds no video, and
// ffprobe is not there at all. In both, the printed error becomes the failure's text.
TEST_F(Conversion, WithoutToolOutputTheFailureLogHoldsTheLinesPrinted) {
    const std::string sound = dir / "src/sound.m4a";
    proc::run_captured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "sine=duration=0.2", "-c:a", "aac", sound});
    EXPECT_EQ(failure_of(sound, dir / "out").lines,
              "Error: Could not retrieve video stream information. Aborting conversion.");

    // PATH is replaced only now, since the first half needs the real ffprobe.
    tools({});
    ::unlink((dir / "bin/ffprobe").c_str());
    const std::string not_found =
        "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";
    EXPECT_EQ(failure_of(sound, dir / "out").lines, not_found);
}

TEST_F(Conversion, AfterFfmpegRanTheFailureLogPointsToItsLog) {
    const std::string source = dir / "src/icon.png";
    proc::run_captured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=64x64", "-frames:v", "1", source});
    EXPECT_TRUE(failure_of(source, dir / "out").ffmpeg_ran);

    // An option this ffmpeg does not know.
    tools({{"ffmpeg", "echo 'Unrecognized option' >&2; exit 8\n"}});
    const std::string clip = dir / "src/clip.mp4";
    make_clip(clip);
    EXPECT_TRUE(failure_of(clip, dir / "out").ffmpeg_ran);

    ::unlink((dir / "bin/ffmpeg").c_str());
    const FailureLog not_found = failure_of(clip, dir / "out");
    // The flag is true although no program started: the run had got far enough to empty the log,
    // and the error itself is kept in lines. It is false when the log could not be opened, as the
    // next test shows.
    EXPECT_TRUE(not_found.ffmpeg_ran);
    EXPECT_EQ(not_found.lines,
              "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
}

TEST_F(Conversion, ALogThatCannotBeOpenedMeansFfmpegDidNotRun) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    ASSERT_EQ(::mkdir("ffmpeg_output.log", 0755), 0);
    const FailureLog failure = failure_of(source, dir / "out");
    EXPECT_FALSE(failure.ffmpeg_ran);
    EXPECT_EQ(failure.lines,
              "An unexpected error occurred: Cannot open 'ffmpeg_output.log': Is a directory");
}

TEST_F(Conversion, AnUnknownQualityLevelTravelsUpBeforeAnythingIsWritten) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    write_file("ffmpeg_output.log", "old\n");
    CapturedStreams io;
    // Caught by hand to compare the message. The exception passes through convert_video, where
    // other failures end as a return value of false.
    try {
        convert_video(source, dir / "out", "ultra");
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unknown quality level 'ultra'");
    }
    io.stop();
    EXPECT_EQ(io.out(), "Analyzing input file: " + source + "\n");
    // The level is looked up before the log is emptied, so a wrong level costs the user nothing of
    // the last run.
    EXPECT_EQ(read_file("ffmpeg_output.log"), "old\n");
}

TEST_F(Conversion, AStreamWithoutItsSizeIsAHandledFailure) {
    // With both members missing, the width is the one named, because it is read first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"streams": [{"height": 1080}]})", "missing member 'width'"},
        {R"({"streams": [{"width": 1920}]})", "missing member 'height'"},
        {R"({"streams": [{}]})", "missing member 'width'"},
    };
    for (const auto& [document, named] : cases) {
        write_file("doc.json", document);
        // The script prints the document whatever its arguments are, so both probes get the same
        // answer and clip.mp4 need not exist. cat is given by its full path because PATH holds
        // nothing but bin.
        tools({{"ffprobe", "/bin/cat '" + (dir / "doc.json") + "'\n"}});
        CapturedStreams io;
        EXPECT_FALSE(convert_video("clip.mp4", dir / "out"));
        io.stop();
        EXPECT_EQ(io.err(), "Error parsing video stream info: " + named + "\n");
        // Readies the next round: the real PATH has to be back before tools() looks up the real
        // programs, and both names have to go, since the link to ffmpeg could not be made over the
        // old one.
        path_.reset();
        ::unlink((dir / "bin/ffprobe").c_str());
        ::unlink((dir / "bin/ffmpeg").c_str());
    }
}

TEST_F(Conversion, ProbeDocumentsOfTheWrongShapeTravelUp) {
    // Broken text, a top level that is no object, a stream that is no object, and a height of the
    // wrong type. Unlike a missing member, which is handled and gives false, these must leave
    // convert_video as exceptions.
    for (const std::string document : {"not json", "[1, 2]", R"({"streams": [7]})",
                                       R"({"streams": [{"width": 1, "height": "tall"}]})"}) {
        write_file("doc.json", document);
        tools({{"ffprobe", "/bin/cat '" + (dir / "doc.json") + "'\n"}});
        CapturedStreams io;
        EXPECT_ANY_THROW(convert_video("clip.mp4", dir / "out")) << document;
        path_.reset();
        ::unlink((dir / "bin/ffprobe").c_str());
        ::unlink((dir / "bin/ffmpeg").c_str());
    }
}

TEST_F(Conversion, AStoppedConversionRemovesOnlyTheFileItBegan) {
    const std::string source = dir / "src/long.mp4";
    // Thirty seconds of picture keep ffmpeg busy long enough for the stop to arrive while it is
    // still writing.
    make_clip(source, {.width = 640, .height = 360, .seconds = 30.0, .audio = true, .rate = 25});
    const std::string before = read_file(source);
    write_file("out/long_DR_compatible.mov", "an earlier output");
    const std::string begun = dir / "out/long_DR_compatible_1.mov";

    std::stop_source stop;
    // convert_file blocks the test's thread, so the stop has to come from another. The wait for
    // the progress file is limited to 200 rounds of 50 ms, 10 s; after that the stop is requested
    // anyway, so the test cannot hang on a file that does not come.
    std::thread stopper([&] {
        // The name is reserved before ffmpeg starts; the progress file
        // shows that ffmpeg is at work.
        for (int i = 0; i < 200 && !paths::entry_exists("ffmpeg_progress.log"); ++i)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    CapturedStreams io;
    // EXPECT is needed here, not ASSERT: leaving the test before join() would destroy a running
    // std::thread, and that ends the whole program.
    EXPECT_EQ(convert_file(source, dir / "out", {}, stop.get_token()).ending,
              ConversionResult::Ending::stopped);
    io.stop();
    stopper.join();
    const std::vector<std::string> lines = lines_of(io.err());
    ASSERT_FALSE(lines.empty());
    // The warning that the first name is taken, the cancellation and the removal.
    ASSERT_EQ(lines.size(), 3u) << io.err();
    EXPECT_EQ(lines[1], "Conversion cancelled.");
    // What ffmpeg had begun is the run's part file, for the name _1.
    EXPECT_THAT(lines[2], MatchesRegex("Removed the incomplete output file '.*/out/"
                                       "\\.long_DR_compatible_1\\.[0-9a-f]{16}\\.part\\.mov'\\."));
    EXPECT_FALSE(paths::entry_exists(begun));
    // What remains is the earlier output alone. Together with the check of the _1 name this shows
    // that neither the part file nor a finished file was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(read_file("out/long_DR_compatible.mov"), "an earlier output");
    EXPECT_EQ(read_file(source), before);
}

TEST_F(Conversion, AStopBeforeFfmpegStartsTouchesNothing) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    write_file("ffmpeg_output.log", "old\n");
    std::stop_source stop;
    // The token is already stopped when the conversion begins, so no timing is involved. The old
    // log must survive, which means the stop is noticed before the log is emptied.
    stop.request_stop();
    CapturedStreams io;
    EXPECT_EQ(convert_file(source, dir / "out", {}, stop.get_token()).ending,
              ConversionResult::Ending::stopped);
    io.stop();
    EXPECT_EQ(read_file("ffmpeg_output.log"), "old\n");
}

} // namespace
