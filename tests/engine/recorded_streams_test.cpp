// What the camera recorded comes through the real ffmpeg: a deep picture's
// 10 bits at "high", a deep track's 24 bits, and a varying frame rate made
// steady in step with the sound; a source with none of them gets the
// arguments it always got.

#include "engine/converter.h"
#include "engine/part_file.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The real tools, found before a test can change PATH.
const std::string real_ffmpeg = find_program("ffmpeg");
const std::string real_ffprobe = find_program("ffprobe");

template <typename T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string ffmpeg_out(const std::vector<std::string>& arguments) {
    proc::Command command{real_ffmpeg, "-nostdin", "-v", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return proc::run_captured(command).out;
}

// What ffmpeg writes with `arguments` into a file of raw samples, as bytes.
std::string ffmpeg_bytes(const std::vector<std::string>& arguments) {
    const std::string raw = "decoded.raw";
    run_ffmpeg(arguments + std::vector<std::string>{raw});
    std::string bytes = read_file(raw);
    ::unlink(raw.c_str());
    return bytes;
}

nlohmann::json ffprobe_json(const std::vector<std::string>& arguments) {
    proc::Command command{real_ffprobe, "-v", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"-of", "json"});
    return nlohmann::json::parse(proc::run_captured(command).out);
}

// The streams of `path` with the entries that tell what was kept.
nlohmann::json streams_of(const std::string& path) {
    return ffprobe_json({"-show_entries",
                         "stream=codec_type,codec_name,profile,pix_fmt,r_frame_rate,avg_frame_"
                         "rate,duration,start_time,sample_rate",
                         path})["streams"];
}

class Recorded : public InTempDir {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir("src", 0755), 0);
        ASSERT_EQ(::mkdir("out", 0755), 0);
    }

    ConversionResult convert(const std::string& source, const std::string& level = "medium") {
        CapturedStreams io;
        ConversionSettings settings;
        settings.quality_level = level;
        ConversionResult result = convert_file(source, dir / "out", settings);
        io.stop();
        EXPECT_EQ(result.ending, ConversionResult::Ending::converted) << io.err();
        return result;
    }
};

// ---- Ten bits

// The distinct luma values of the first frame of `path`, decoded to 10 bits:
// at most 256 from an 8-bit picture.
size_t distinct_luma_values(const std::string& path, int width, int height) {
    const std::string frame =
        ffmpeg_bytes({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv422p10le"});
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (frame.size() < samples * 2)
        throw std::runtime_error("a short frame from " + path);
    std::set<std::uint16_t> values;
    for (size_t i = 0; i < samples; ++i) {
        std::uint16_t value = 0;
        std::memcpy(&value, frame.data() + 2 * i, 2);
        values.insert(value);
    }
    return values.size();
}

struct DeepSource {
    std::string name;
    std::string file;
    std::vector<std::string> codec; // ffmpeg's arguments for the picture
    std::string pix_fmt;
};

struct DepthCase {
    DeepSource source;
    std::string level;
    std::string profile; // as ffprobe names it
    std::string pix_fmt;
    bool keeps_10_bits;
    friend void PrintTo(const DepthCase& c, std::ostream* os) {
        *os << c.source.name << " at " << c.level;
    }
};

class TenBits : public Recorded, public ::testing::WithParamInterface<DepthCase> {};

// A horizontal ramp over 512 of the 1024 levels of 10 bits.
TEST_P(TenBits, SurviveAtHighAndArchiveAndAreToldLostBelow) {
    const DepthCase& c = GetParam();
    const std::string source = dir / ("src/" + c.source.file);
    run_ffmpeg(std::vector<std::string>{"-f", "lavfi", "-i",
                                        "nullsrc=size=512x120:rate=10:duration=0.3,format=" +
                                            c.source.pix_fmt + ",geq=lum='2*X':cb=512:cr=512"} +
               c.source.codec + std::vector<std::string>{"-pix_fmt", c.source.pix_fmt, source});
    ASSERT_GE(distinct_luma_values(source, 512, 120), 500u);

    const ConversionResult result = convert(source, c.level);
    const nlohmann::json streams = streams_of(result.output_path);
    ASSERT_EQ(streams.size(), 1u) << streams.dump();
    EXPECT_EQ(streams[0]["profile"], c.profile);
    EXPECT_EQ(streams[0]["pix_fmt"], c.pix_fmt);
    const size_t distinct = distinct_luma_values(result.output_path, 512, 120);
    if (c.keeps_10_bits) {
        EXPECT_GE(distinct, 500u);
        EXPECT_EQ(result.notes, std::vector<std::string>{});
    } else {
        EXPECT_LE(distinct, 256u);
        ASSERT_EQ(result.notes.size(), 1u);
        EXPECT_EQ(result.notes[0], "At \"" + c.level +
                                       "\" the picture was converted to 8 bits per component: the "
                                       "source has 10, which \"high\" and \"archive\" keep.");
    }
}

const DeepSource hevc{"Hevc10Bit",
                      "phone.mp4",
                      {"-c:v", "libx265", "-x265-params", "log-level=error:lossless=1"},
                      "yuv420p10le"};
const DeepSource prores{
    "ProRes422", "camera.mov", {"-c:v", "prores_ks", "-profile:v", "2"}, "yuv422p10le"};

std::vector<DepthCase> every_level(const DeepSource& source) {
    return {{source, "low", "DNXHR LB", "yuv422p", false},
            {source, "medium", "DNXHR SQ", "yuv422p", false},
            {source, "high", "DNXHR HQX", "yuv422p10le", true},
            {source, "archive", "DNXHR HQX", "yuv422p10le", true}};
}

INSTANTIATE_TEST_SUITE_P(Sources, TenBits,
                         ::testing::ValuesIn(every_level(hevc) + every_level(prores)),
                         [](const auto& p) { return p.param.source.name + "_" + p.param.level; });

// ---- Sound as recorded

// The samples of audio track `track` of `path`, decoded to 32-bit integers.
std::string samples_of(const std::string& path, int track) {
    return ffmpeg_bytes({"-i", path, "-map", "0:a:" + std::to_string(track), "-f", "s32le"});
}

struct SoundCase {
    std::string name;
    std::string container;
    // ffmpeg's arguments for each track, a noise of its own.
    std::vector<std::vector<std::string>> tracks;
    std::vector<std::string> codecs; // of the output's tracks
    std::vector<bool> lossless;      // the track's samples come through unchanged
    friend void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }
};

class SoundAsRecorded : public Recorded, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundAsRecorded, KeepsEachTracksDepth) {
    const SoundCase& c = GetParam();
    const std::string source = dir / ("src/clip." + c.container);
    std::vector<std::string> make{"-f", "lavfi", "-i",
                                  "testsrc2=size=256x120:rate=10:duration=0.5"};
    for (size_t i = 0; i < c.tracks.size(); ++i)
        make = make + std::vector<std::string>{"-f", "lavfi", "-i",
                                               "anoisesrc=duration=0.5:amplitude=0.5:seed=" +
                                                   std::to_string(i + 1)};
    for (size_t i = 0; i <= c.tracks.size(); ++i)
        make = make + std::vector<std::string>{"-map", std::to_string(i)};
    make = make + std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    for (size_t i = 0; i < c.tracks.size(); ++i)
        for (std::string argument : c.tracks[i]) {
            if (const size_t at = argument.find('#'); at != std::string::npos)
                argument.replace(at, 1, std::to_string(i));
            make.push_back(argument);
        }
    make.push_back(source);
    run_ffmpeg(make);

    const ConversionResult result = convert(source);
    const nlohmann::json streams = streams_of(result.output_path);
    ASSERT_EQ(streams.size(), 1 + c.codecs.size()) << streams.dump();
    for (size_t i = 0; i < c.codecs.size(); ++i) {
        EXPECT_EQ(streams[i + 1]["codec_name"], c.codecs[i]) << i;
        if (c.lossless[i]) {
            const std::string before = samples_of(source, static_cast<int>(i));
            ASSERT_GT(before.size(), 40000u);
            EXPECT_TRUE(samples_of(result.output_path, static_cast<int>(i)) == before) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SoundAsRecorded,
    ::testing::Values(
        // A camera's 24-bit PCM beside a lossy commentary track.
        SoundCase{"Pcm24AndAac",
                  "mov",
                  {{"-c:a:#", "pcm_s24le"}, {"-c:a:#", "aac"}},
                  {"pcm_s24le", "pcm_s16le"},
                  {true, false}},
        // A recorder's FLAC at 24 bits and at 16.
        SoundCase{"Flac24AndFlac16",
                  "mkv",
                  {{"-c:a:#", "flac", "-sample_fmt:a:#", "s32"},
                   {"-c:a:#", "flac", "-sample_fmt:a:#", "s16"}},
                  {"pcm_s24le", "pcm_s16le"},
                  {true, true}},
        SoundCase{"Float32", "mov", {{"-c:a:#", "pcm_f32le"}}, {"pcm_s24le"}, {false}}),
    [](const auto& p) { return p.param.name; });

// ---- A steady rate

// A 2 s clip, black until a white flash at 1 s, silent until a beep at 1 s;
// its frames at the times of `timestamps` (setpts' expression of N), on a
// 1/90000 clock; `codec` the arguments of its picture's encoder.
void make_flash_and_beep(const std::string& path, const std::string& timestamps, int rate,
                         const std::vector<std::string>& codec = {"-c:v", "libx264"}) {
    run_ffmpeg(std::vector<std::string>{"-f",
                                        "lavfi",
                                        "-i",
                                        "color=black:size=256x120:rate=" + std::to_string(rate) +
                                            ":duration=2",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=1000:duration=2:sample_rate=48000",
                                        "-filter:v",
                                        "settb=1/90000,setpts='(" + timestamps +
                                            ")/TB',drawbox=enable='gte(t,1)':color=white:t=fill",
                                        "-filter:a",
                                        "volume=enable='lt(t,1)':volume=0",
                                        "-fps_mode",
                                        "passthrough",
                                        "-enc_time_base:v",
                                        "1:90000",
                                        "-video_track_timescale",
                                        "90000",
                                        "-c:a",
                                        "aac"} +
               codec + std::vector<std::string>{path});
}

// The same with a base rate of `rate` in the stream: H.264's timing
// information at two ticks of its clock a frame, as x264 writes it.
void make_with_base_rate(const std::string& path, const std::string& timestamps, int rate) {
    make_flash_and_beep(path, timestamps, rate,
                        {"-c:v", "libx264", "-bsf:v",
                         "h264_metadata=tick_rate=" + std::to_string(2 * rate) + "/1"});
}

// The same at a steady 30 frames a second, 1.5 s long, but that its last
// frame lasts 0.18 s, as a phone's often does.
void make_long_last_frame(const std::string& path) {
    const std::string steady = path + ".steady.mp4";
    run_ffmpeg({"-f",
                "lavfi",
                "-i",
                "color=black:size=256x120:rate=30:duration=1.5",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=1000:duration=1.5:sample_rate=48000",
                "-filter:v",
                "drawbox=enable='gte(t,1)':color=white:t=fill",
                "-filter:a",
                "volume=enable='lt(t,1)':volume=0",
                "-c:v",
                "libx264",
                "-bf",
                "0",
                "-c:a",
                "aac",
                "-video_track_timescale",
                "90000",
                steady});
    run_ffmpeg({"-i", steady, "-map", "0", "-c", "copy", "-bsf:v",
                "setts=duration='if(eq(N,44),16200,DURATION)'", path});
    ::unlink(steady.c_str());
}

// When the flash first shows in `path`, in seconds.
double flash_time(const std::string& path) {
    std::istringstream lines(ffmpeg_out(
        {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
         "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"}));
    double time = -1;
    for (std::string line; std::getline(lines, line);) {
        if (const size_t at = line.find("pts_time:"); at != std::string::npos)
            time = std::stod(line.substr(at + 9));
        else if (const size_t value = line.find("YAVG="); value != std::string::npos) {
            if (std::stod(line.substr(value + 5)) > 100)
                return time;
        }
    }
    throw std::runtime_error("no flash in " + path);
}

// When the beep first sounds in `path`'s first audio track, in seconds.
double beep_time(const std::string& path) {
    const nlohmann::json stream =
        ffprobe_json({"-select_streams", "a:0", "-show_entries", "stream=start_time,sample_rate",
                      path})["streams"][0];
    const std::string samples =
        ffmpeg_bytes({"-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le"});
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, samples.data() + i, 2);
        if (std::abs(sample) > 1000)
            return std::stod(stream["start_time"].get<std::string>()) +
                   static_cast<double>(i / 2) / std::stod(stream["sample_rate"].get<std::string>());
    }
    throw std::runtime_error("no beep in " + path);
}

// The spacings of the first video stream's frames, in its time base.
std::set<long long> frame_spacings(const std::string& path) {
    const nlohmann::json packets =
        ffprobe_json({"-select_streams", "v:0", "-show_entries", "packet=pts", path})["packets"];
    std::vector<long long> pts;
    for (const nlohmann::json& packet : packets)
        pts.push_back(packet["pts"].get<long long>());
    std::sort(pts.begin(), pts.end());
    std::set<long long> spacings;
    for (size_t i = 1; i < pts.size(); ++i)
        spacings.insert(pts[i] - pts[i - 1]);
    return spacings;
}

double seconds(const nlohmann::json& stream, const char* entry) {
    return std::stod(stream[entry].get<std::string>());
}

// Where the first video stream of `path` ends: as it states, or, where the
// muxer gave its last frame no time (ffmpeg 7.1's does for a stream
// without durations), a frame of its average rate after that frame starts.
double video_end(const std::string& path) {
    const nlohmann::json stream =
        ffprobe_json({"-select_streams", "v:0", "-show_entries", "stream=duration,avg_frame_rate",
                      path})["streams"][0];
    const nlohmann::json packets = ffprobe_json(
        {"-select_streams", "v:0", "-show_entries", "packet=pts_time", path})["packets"];
    double last_start = 0;
    for (const nlohmann::json& packet : packets)
        last_start = std::max(last_start, seconds(packet, "pts_time"));
    return std::max(seconds(stream, "duration"),
                    last_start +
                        1 / *parse_frame_rate(stream["avg_frame_rate"].get<std::string>()));
}

struct VaryingCase {
    std::string name;
    std::function<void(const std::string&)> make;
    // The source's base rate as ffprobe reports it; of H.264 whose frames'
    // times fit no rate, ffprobe 7.1 reports the rate of fields, twice it.
    std::vector<std::string> base_rates;
    std::string steady; // the output's rate
    friend void PrintTo(const VaryingCase& c, std::ostream* os) { *os << c.name; }
};

class VaryingRate : public Recorded, public ::testing::WithParamInterface<VaryingCase> {};

TEST_P(VaryingRate, BecomesTheNearestStandardRateInStepWithTheSound) {
    const VaryingCase& c = GetParam();
    const std::string source = dir / "src/phone.mp4";
    c.make(source);
    const nlohmann::json before = streams_of(source)[0];
    ASSERT_THAT(c.base_rates, ::testing::Contains(before["r_frame_rate"].get<std::string>()))
        << before.dump();
    ASSERT_NE(before["avg_frame_rate"], before["r_frame_rate"]) << before.dump();

    const ConversionResult result = convert(source);
    const nlohmann::json after = streams_of(result.output_path);
    ASSERT_EQ(after.size(), 2u) << after.dump();
    EXPECT_EQ(after[0]["r_frame_rate"], c.steady);
    EXPECT_EQ(after[0]["avg_frame_rate"], c.steady);
    EXPECT_EQ(frame_spacings(result.output_path).size(), 1u);
    const double frame = 1 / *parse_frame_rate(c.steady.c_str());
    EXPECT_NEAR(seconds(after[0], "duration"), video_end(source), frame + 0.001);
    // The sound untouched, picture and sound in step.
    EXPECT_EQ(after[1]["codec_name"], "pcm_s16le");
    EXPECT_NEAR(flash_time(result.output_path) - beep_time(result.output_path),
                flash_time(source) - beep_time(source), frame + 0.001);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_THAT(result.notes[0],
                StartsWith("The frame rate was made steady at " +
                           c.steady.substr(0, c.steady.find('/')) + " frames a second"));
}

INSTANTIATE_TEST_SUITE_P(
    PhoneClips, VaryingRate,
    ::testing::Values(
        // Frames a few milliseconds early or late, on average 29.87 and
        // 24.85 a second, with a base rate of 30 and of 25 in the stream.
        VaryingCase{
            "Near30",
            [](const std::string& p) { make_with_base_rate(p, "N/29.83 + 0.008*sin(N*1.7)", 30); },
            {"30/1", "60/1"},
            "30/1"},
        VaryingCase{
            "Near25",
            [](const std::string& p) { make_with_base_rate(p, "N/24.8 + 0.008*sin(N*1.3)", 25); },
            {"25/1", "50/1"},
            "25/1"},
        // No rate in the stream: ffprobe gives the clock's.
        VaryingCase{
            "ClockBaseRate",
            [](const std::string& p) { make_flash_and_beep(p, "N/29.83 + 0.008*sin(N*1.7)", 30); },
            {"90000/1"},
            "30/1"},
        VaryingCase{"LongLastFrame", make_long_last_frame, {"30/1"}, "30/1"}),
    [](const auto& p) { return p.param.name; });

// ---- Nothing to keep: the arguments of always

// A folder of programs in front of PATH that record their arguments, one
// run a line, and hand them to the real ffmpeg and ffprobe.
class Recording : public Recorded {
protected:
    void SetUp() override {
        Recorded::SetUp();
        const std::string bin = dir / "bin";
        ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
        for (const auto& [name, real] :
             {std::pair{"ffmpeg", real_ffmpeg}, {"ffprobe", real_ffprobe}})
            write_script(bin + "/" + name, "printf '%s ' \"$@\" >> '" + (dir / name) +
                                               ".args'\necho >> '" + (dir / name) +
                                               ".args'\nexec '" + real + "' \"$@\"\n");
        path_.emplace(bin);
    }
    std::optional<PathPrepend> path_;
};

struct SteadyCase {
    std::string name;
    std::string file;
    std::vector<std::string> make;
    std::string rate;
    friend void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }
};

class SteadySource : public Recording, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadySource, GetsTheArgumentsItAlwaysGotAndNoFurtherProbe) {
    const SteadyCase& c = GetParam();
    const std::string source = dir / ("src/" + c.file);
    run_ffmpeg(c.make + std::vector<std::string>{source});
    ::unlink((dir / "ffmpeg.args").c_str());

    const ConversionResult result = convert(source);
    const std::string output =
        dir / ("out/" + c.file.substr(0, c.file.find('.')) + "_DR_compatible.mov");
    ASSERT_EQ(result.output_path, output);
    // ffmpeg writes into the run's part file beside the output.
    const std::string arguments = read_file("ffmpeg.args");
    const std::string before_output =
        "-hide_banner -loglevel info -y -progress ffmpeg_progress.log -i " + source +
        " -map 0:v:0 -map 0:a -c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p -c:a pcm_s16le " +
        dir / "out/";
    ASSERT_TRUE(arguments.starts_with(before_output) && arguments.ends_with(" \n")) << arguments;
    const std::string written = arguments.substr(
        before_output.size(), arguments.size() - before_output.size() - std::string(" \n").size());
    EXPECT_TRUE(is_part_file_name(written, ".mov") &&
                written.starts_with("." + std::filesystem::path(output).stem().string() + "."))
        << written;
    EXPECT_EQ(lines_of(read_file("ffprobe.args")).size(), 2u) << read_file("ffprobe.args");
    EXPECT_EQ(result.notes, std::vector<std::string>{});
    EXPECT_EQ(streams_of(output)[0]["avg_frame_rate"], c.rate);
}

std::vector<std::string> picture(const std::string& rate) {
    return {"-f", "lavfi", "-i", "testsrc2=size=256x120:duration=1:rate=" + rate,
            "-f", "lavfi", "-i", "sine=duration=1"};
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SteadySource,
    ::testing::Values(
        // 8 bits, 30 frames a second on a 1/90000 clock, AAC sound.
        SteadyCase{"Constant30OnA90kHzClock", "clip30.mp4",
                   picture("30") + std::vector<std::string>{"-c:v", "libx264", "-pix_fmt",
                                                            "yuv420p", "-c:a", "aac",
                                                            "-video_track_timescale", "90000"},
                   "30/1"},
        // Matroska's millisecond clock at NTSC's rate.
        SteadyCase{"NtscInMatroska", "ntsc.mkv",
                   picture("30000/1001") +
                       std::vector<std::string>{"-c:v", "libx264", "-c:a", "libopus"},
                   "30000/1001"},
        // An odd but steady rate is what the camera recorded.
        SteadyCase{"Steady12_5", "slow.mp4",
                   picture("25/2") + std::vector<std::string>{"-c:v", "libx264", "-c:a", "aac"},
                   "25/2"}),
    [](const auto& p) { return p.param.name; });

} // namespace
