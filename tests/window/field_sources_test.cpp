// Sources as they come from phones, cameras and the web, converted from the
// window with the real ffmpeg and ffprobe: what the user is told must be
// true, a success must leave a QuickTime file with DNxHR video that ffprobe
// opens, a failure must leave nothing that looks like a result, and the
// source must come through byte for byte.

#include "job_fixture.h"
#include "platform/child_process.h"
#include "window/progress_bar.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QPushButton>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace job_testing;

// The real ffprobe, found before anything can change PATH.
const std::string real_ffprobe = find_program("ffprobe");

void require(bool holds, const std::string& what) {
    if (!holds)
        throw std::runtime_error("the source is not what the case needs: " + what);
}

nlohmann::json ffprobe_json(const std::vector<std::string>& arguments) {
    proc::Command command{real_ffprobe, "-v", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"-of", "json"});
    return nlohmann::json::parse(proc::run_captured(command).out);
}

std::vector<std::string> test_picture(const std::string& size, double seconds, int rate = 10) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> test_tone(double seconds, int frequency = 440) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> h264_aac = {"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                           "-c:a", "aac",     "-shortest"};

// A clip whose picture is stored as `size` and turned a quarter for display
// by the container's display matrix, as phones record upright video.
void make_rotated(const std::string& path, const std::string& size) {
    const std::string upright = path + ".unrotated.mp4";
    run_ffmpeg(test_picture(size, 0.5) + test_tone(0.5) + h264_aac +
               std::vector<std::string>{upright});
    // ffmpeg 7 sets a display rotation with -display_rotation, an input
    // option that 5.1 does not know; 5.1 takes the "rotate" tag, which 7
    // keeps as a plain tag. The check below holds either way.
    try {
        run_ffmpeg({"-display_rotation:v:0", "90", "-i", upright, "-c", "copy", path});
    } catch (const proc::ExitFailure&) {
        run_ffmpeg({"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90", path});
    }
    std::remove(upright.c_str());
    const nlohmann::json info = ffprobe_json(
        {"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", path});
    require(info["streams"][0]["side_data_list"][0].value("rotation", 0) != 0,
            "no display rotation");
}

// Frames at irregular times: of each ten frames at 30 per second, the
// first three and the seventh are kept.
void make_variable_rate(const std::string& path) {
    run_ffmpeg(test_picture("256x120", 1.0, 30) + test_tone(1.0) +
               std::vector<std::string>{"-vf", "select='lt(mod(n\\,10)\\,3)+eq(mod(n\\,10)\\,6)'",
                                        "-fps_mode", "vfr"} +
               h264_aac + std::vector<std::string>{path});
    const nlohmann::json info = ffprobe_json(
        {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,avg_frame_rate", path});
    require(info["streams"][0]["r_frame_rate"] != info["streams"][0]["avg_frame_rate"],
            "a constant frame rate");
}

// An mp4 with its index at the front, as made for streaming.
void make_streamable(const std::string& path) {
    run_ffmpeg(test_picture("256x120", 1.0) + test_tone(1.0) + h264_aac +
               std::vector<std::string>{"-movflags", "+faststart", path});
}

// Where the top-level box `type` of an mp4 begins.
size_t box_offset(const std::string& mp4, const std::string& type) {
    for (size_t at = 0; at + 8 <= mp4.size();) {
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(mp4[at + i]);
        if (mp4.compare(at + 4, 4, type) == 0)
            return at;
        if (size == 1 && at + 16 <= mp4.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | static_cast<unsigned char>(mp4[at + i]);
        }
        require(size >= 8, "a readable mp4");
        at += size;
    }
    require(false, "an mp4 with a '" + type + "' box");
    return 0;
}

void cut_to(const std::string& path, size_t size) {
    const std::string whole = read_file(path);
    require(size < whole.size(), "a file longer than the cut");
    write_file(path, whole.substr(0, size));
}

struct FieldCase {
    std::string name;
    std::string file; // the source's name
    std::function<void(const std::string& path)> make;
    bool succeeds;
    // The duration probe reads a number: the bar follows ffmpeg in
    // determinate mode; without one it animates in indeterminate mode.
    bool has_duration;
    // On failure: a text of the failing tool's own (ffprobe's, or ffmpeg's
    // in its log) that the end of the message shows.
    std::string log_shows = {};
    // On success: what ffprobe finds in the output. Sources with audio give
    // `audio_tracks` 16-bit PCM tracks of `audio_channels` each; 0 channels
    // means no audio track.
    std::string profile = {};
    int width = 0;
    int height = 0;
    int audio_channels = 0;
    size_t audio_tracks = 1;
    // On failure: the message's last line, when it says more than the log.
    std::string last_line = {};
    // On success: the notes after the file in the message's details.
    std::string notes = {};
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

class FieldSource : public Job, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldSource, IsConvertedOrRefusedTruthfullyAndStaysUntouched) {
    const FieldCase& c = GetParam();
    const std::string source = dir / ("src/" + c.file);
    ASSERT_NO_THROW(c.make(source));
    const std::string before = read_file(source);

    // Chosen with the window's own Browse buttons.
    dialogs.file_answers.push_back(q(source));
    gui.browse_button->click();
    dialogs.directory_answers.push_back(q(dir / "out"));
    gui.output_dir_button->click();
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    const std::string failure = "Conversion failed. Check logs for details.";
    const std::string last = c.succeeds ? "Conversion successful!" : "Error: " + failure;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...", last}));
    ASSERT_EQ(seen.size(), 1u) << "one dialog, and only one";
    EXPECT_EQ(str(seen[0].status), last);
    const DialogCall& shown = seen[0].call;
    if (c.succeeds) {
        EXPECT_EQ(shown.kind, Kind::info);
        EXPECT_EQ(str(shown.title), "Success");
        EXPECT_EQ(str(shown.message), "Conversion completed successfully!");
        // The details: the file and its size, then the notes on lines of
        // their own.
        const std::string details = str(shown.details);
        const size_t notes_start = details.find('\n');
        EXPECT_EQ(notes_start == std::string::npos ? "" : details.substr(notes_start + 1), c.notes);
    } else {
        EXPECT_EQ(shown.kind, Kind::error);
        EXPECT_EQ(str(shown.title), "Error");
        const std::string opening = "An error occurred: " + failure + "\n\n";
        if (c.log_shows.empty()) {
            EXPECT_EQ(str(shown.message), opening + "Could not find log file.");
        } else {
            EXPECT_THAT(str(shown.message), StartsWith(opening + "Last 10 lines of log:\n"));
            EXPECT_THAT(str(shown.message), HasSubstr(c.log_shows));
        }
        if (!c.last_line.empty()) {
            EXPECT_THAT(str(shown.message), ::testing::EndsWith("\n" + c.last_line));
        }
    }
    EXPECT_EQ(str(gui.status_var->get()), last);
    EXPECT_EQ(gui.progress->value(), c.succeeds ? 1.0 : 0.0);
    EXPECT_EQ(gui.progress->mode(),
              c.has_duration ? ProgressBar::Mode::determinate : ProgressBar::Mode::indeterminate);
    EXPECT_FALSE(gui.progress->animating());
    EXPECT_TRUE(gui.convert_button->isEnabled());
    EXPECT_FALSE(gui.cancel_button->isEnabled());

    // Nothing lost, nothing written beside the source.
    EXPECT_EQ(read_file(source), before);
    EXPECT_EQ(entries_of(dir / "src"), std::set<std::string>{c.file});

    if (!c.succeeds) {
        // No file in the output folder passes for a result.
        EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{});
        return;
    }
    const std::string stem = c.file.substr(0, c.file.rfind('.'));
    const std::string output = stem + "_DR_compatible.mov";
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{output});
    nlohmann::json info;
    ASSERT_NO_THROW(info = ffprobe_json({"-show_entries",
                                         "stream=codec_type,codec_name,profile,pix_fmt,width,"
                                         "height,channels:format=format_name:format_tags=major_"
                                         "brand",
                                         dir / ("out/" + output)}))
        << "ffprobe cannot open the output";
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
    std::vector<nlohmann::json> video, audio;
    for (const nlohmann::json& stream : info["streams"])
        (stream["codec_type"] == "video" ? video : audio).push_back(stream);
    ASSERT_EQ(video.size(), 1u) << info.dump();
    EXPECT_EQ(video[0]["codec_name"], "dnxhd");
    EXPECT_EQ(video[0]["profile"], c.profile);
    EXPECT_EQ(video[0]["pix_fmt"], "yuv422p");
    EXPECT_EQ(video[0]["width"], c.width);
    EXPECT_EQ(video[0]["height"], c.height);
    if (c.audio_channels == 0) {
        EXPECT_TRUE(audio.empty()) << info.dump();
    } else {
        ASSERT_EQ(audio.size(), c.audio_tracks) << info.dump();
        for (const nlohmann::json& track : audio) {
            EXPECT_EQ(track["codec_type"], "audio");
            EXPECT_EQ(track["codec_name"], "pcm_s16le");
            EXPECT_EQ(track["channels"], c.audio_channels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Field, FieldSource,
    ::testing::Values(
        // Stored 320x256, shown upright as 256x320: ffmpeg turns the picture,
        // so the output is upright without a display matrix.
        FieldCase{"rotated_phone_clip", "rotated.mp4",
                  [](const std::string& p) { make_rotated(p, "320x256"); }, true, true, "",
                  "DNXHR SQ", 256, 320, 1},
        // Stored 320x180, which DNxHR takes, but shown 180 wide, which it
        // does not (at least 256x120): ffmpeg fails and says why, and the
        // message's last line says it in the user's words.
        FieldCase{.name = "rotated_too_narrow_for_dnxhr",
                  .file = "narrow.mp4",
                  .make = [](const std::string& p) { make_rotated(p, "320x180"); },
                  .succeeds = false,
                  .has_duration = true,
                  .log_shows = "Input dimensions too small",
                  .last_line = "The picture is 180x320 pixels; DNxHR needs at least 256x120."},
        // A 320x240 clip recorded in portrait.
        FieldCase{.name = "portrait_320x240_too_small_for_dnxhr",
                  .file = "portrait_small.mp4",
                  .make = [](const std::string& p) { make_rotated(p, "320x240"); },
                  .succeeds = false,
                  .has_duration = true,
                  .log_shows = "Input dimensions too small",
                  .last_line = "The picture is 240x320 pixels; DNxHR needs at least 256x120."},
        // An SD camcorder's interlaced PAL, bottom field first: made
        // progressive, and the Success message says so.
        FieldCase{.name = "interlaced_pal_camcorder",
                  .file = "pal.ts",
                  .make =
                      [](const std::string& p) {
                          run_ffmpeg(test_picture("720x576", 0.4, 50) + test_tone(0.4) +
                                     std::vector<std::string>{"-vf", "interlace=scan=bff", "-flags",
                                                              "+ildct+ilme", "-x264-params",
                                                              "bff=1"} +
                                     h264_aac + std::vector<std::string>{p});
                      },
                  .succeeds = true,
                  .has_duration = true,
                  .profile = "DNXHR SQ",
                  .width = 720,
                  .height = 576,
                  .audio_channels = 1,
                  .notes = "The picture was deinterlaced: the source is interlaced (bottom field "
                           "first), the output is progressive at the source's frame rate."},
        // Made steady at the standard rate nearest its base rate of 30.
        FieldCase{.name = "variable_frame_rate",
                  .file = "vfr.mp4",
                  .make = make_variable_rate,
                  .succeeds = true,
                  .has_duration = true,
                  .profile = "DNXHR SQ",
                  .width = 256,
                  .height = 120,
                  .audio_channels = 1,
                  .notes = "The frame rate was made steady at 30 frames a second for editing: the "
                           "source's varies, 15.00 frames a second on average."},
        // Every audio track is kept, in the source's order.
        FieldCase{"two_audio_tracks", "two_tracks.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 0.5) + test_tone(0.5, 440) +
                                 test_tone(0.5, 880) +
                                 std::vector<std::string>{"-map", "0", "-map", "1", "-map", "2"} +
                                 h264_aac + std::vector<std::string>{p});
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 1, 2},
        FieldCase{"surround_5_1", "surround.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 0.5) + test_tone(0.5) +
                                 std::vector<std::string>{"-ac", "6"} + h264_aac +
                                 std::vector<std::string>{p});
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 6},
        FieldCase{"hevc_10_bit", "hevc10.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 0.5) + test_tone(0.5) +
                                 std::vector<std::string>{"-c:v", "libx265", "-pix_fmt",
                                                          "yuv420p10le", "-x265-params",
                                                          "log-level=error", "-c:a", "aac", p});
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 1, 1, "",
                  "At \"medium\" the picture was converted to 8 bits per component: the source "
                  "has 10, which \"high\" and \"archive\" keep."},
        FieldCase{"vp9_in_webm", "web.webm",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 0.5) + test_tone(0.5) +
                                 std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline",
                                                          "realtime", "-cpu-used", "8", "-c:a",
                                                          "libopus", p});
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 1},
        // A still image: ffprobe gives its duration as "N/A", which is no
        // number, so the bar animates; the one frame is converted.
        FieldCase{"png_still", "still.png",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 1.0) +
                                 std::vector<std::string>{"-frames:v", "1", p});
                  },
                  true, false, "", "DNXHR SQ", 256, 120, 0},
        // No video stream: refused before ffmpeg runs.
        FieldCase{"audio_only", "voice.m4a",
                  [](const std::string& p) {
                      run_ffmpeg(test_tone(0.5) + std::vector<std::string>{"-c:a", "aac", p});
                  },
                  false, true,
                  "Error: Could not retrieve video stream information. Aborting conversion."},
        // A plain mp4 keeps its index at the end: half of it is unreadable.
        FieldCase{"truncated", "cut.mp4",
                  [](const std::string& p) {
                      make_clip(p, {.seconds = 1.0});
                      cut_to(p, read_file(p).size() / 2);
                  },
                  false, false, "moov atom not found"},
        // The borders of a source that ends early. Its last 0.3 s cut off
        // (index in front, so ffmpeg converts what is there and exits
        // with 0): less than half a second is missing, which is no failure.
        FieldCase{"last_0_3_seconds_missing", "almost.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 10.0) + test_tone(10.0) + h264_aac +
                                 std::vector<std::string>{"-movflags", "+faststart", p});
                      const size_t size = read_file(p).size();
                      cut_to(p, size - size * 3 / 100);
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 1},
        // Sound that goes on a second after the picture: the output is as
        // long as the source.
        FieldCase{"sound_a_second_longer", "longer_sound.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("256x120", 1.0) + test_tone(2.0) +
                                 std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                          "-c:a", "aac", p});
                  },
                  true, true, "", "DNXHR SQ", 256, 120, 1},
        // The index in front but not even the first frame whole: ffmpeg
        // has begun the output and fails.
        FieldCase{"truncated_in_the_first_frame", "start.mp4",
                  [](const std::string& p) {
                      make_streamable(p);
                      cut_to(p, box_offset(read_file(p), "mdat") + 256);
                  },
                  false, true, "Conversion failed!"},
        FieldCase{"empty_file", "empty.mp4", [](const std::string& p) { write_file(p, ""); }, false,
                  false, "Invalid data found when processing input"},
        // A phone's upright 1080x1920: more than 1080 lines, so "medium"
        // takes the profile of the taller column.
        FieldCase{"portrait_phone_1080x1920", "portrait.mp4",
                  [](const std::string& p) {
                      run_ffmpeg(test_picture("1080x1920", 0.3) + test_tone(0.3) + h264_aac +
                                 std::vector<std::string>{p});
                  },
                  true, true, "", "DNXHR HQ", 1080, 1920, 1}),
    [](const auto& p) { return p.param.name; });

} // namespace
