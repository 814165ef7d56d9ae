// The conversion job driven from the window: the real ffmpeg, ffprobe and
// yt-dlp, a local HTTP server, and dialogs that the test answers.

#include "engine/converter.h"
#include "window/elided_label.h"
#include "job_fixture.h"
#include "platform/path_rules.h"

#include <chrono>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace job_testing;

TEST_F(Job, ConvertsALocalFileWhileTheBarFollows) {
    const std::string source = dir / "src/clip.mp4";
    make_long_clip(source, 8.0);
    const std::string before = read_file(source);
    choose(source, dir / "out");
    gui.convert_button->click();
    EXPECT_FALSE(gui.convert_button->isEnabled());
    EXPECT_TRUE(gui.cancel_button->isEnabled());
    ASSERT_TRUE(finish());

    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                  "Conversion successful!"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::info);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!");
    // The buttons come back only once the dialog is closed.
    EXPECT_FALSE(seen[0].convert_enabled);
    EXPECT_TRUE(seen[0].cancel_enabled);
    EXPECT_EQ(seen[0].bar, 1.0);
    EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](double v) { return v > 0 && v < 1; }))
        << "the bar never moved";
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));

    EXPECT_TRUE(gui.convert_button->isEnabled());
    EXPECT_FALSE(gui.cancel_button->isEnabled());
    EXPECT_EQ(gui.progress->value(), 1.0);
    EXPECT_EQ(str(gui.status_var->get()), "Conversion successful!");
    const nlohmann::json info = probe(dir / "out/clip_DR_compatible.mov");
    EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd");
    EXPECT_EQ(info["streams"][0]["profile"], "DNXHR SQ");
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
    EXPECT_EQ(read_file(source), before);
}

TEST_F(Job, DownloadsFirstWhenGivenAnAddress) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    make_clip(dir / "site/video.mp4", {.seconds = 1.0});
    LocalHttpServer server(dir / "site");
    gui.url_entry->setText(q(server.url("video.mp4")));
    choose(dir / "src/ignored.mp4", dir / "out");
    gui.convert_button->click();
    EXPECT_EQ(str(gui.filepath_label->text()), "Using URL");
    ASSERT_TRUE(finish());

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Starting...", "Downloading video...",
                                        "Converting video...", "Conversion successful!"}));
    EXPECT_EQ(read_file(dir / "out/yt_dlp_downloaded_video.mp4"),
              read_file(dir / "site/video.mp4"));
    EXPECT_EQ(
        probe(dir /
              "out/recoded_yt_dlp_downloaded_video_DR_compatible.mov")["streams"][0]["codec_name"],
        "dnxhd");
    // The address and "Using URL" stay for the next job.
    EXPECT_EQ(str(gui.filepath_label->text()), "Using URL");
    EXPECT_EQ(str(gui.url_entry->text()), server.url("video.mp4"));
}

// The failure path with whatever log an earlier conversion left.
struct LogCase {
    std::string name;
    std::optional<std::string> log; // nothing: no log file
    std::string message_end;
    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class FailedJob : public Job, public ::testing::WithParamInterface<LogCase> {};

TEST_P(FailedJob, ShowsTheFailureWithTheEndOfTheLog) {
    const LogCase& c = GetParam();
    if (c.log)
        write_file("ffmpeg_output.log", *c.log);
    // A source that ffprobe cannot read: the job fails before ffmpeg runs,
    // so the log is the earlier one.
    write_file("src/notes.txt", "not a video\n");
    choose(dir / "src/notes.txt", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    const std::string failure = "Conversion failed. Check logs for details.";
    EXPECT_EQ(statuses.back(), "Error: " + failure);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::error);
    EXPECT_EQ(str(seen[0].call.title), "Error");
    EXPECT_EQ(str(seen[0].call.message), "An error occurred: " + failure + "\n\n" + c.message_end);
    EXPECT_EQ(gui.progress->value(), 0.0);
    EXPECT_TRUE(gui.convert_button->isEnabled());
    EXPECT_FALSE(gui.cancel_button->isEnabled());
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, FailedJob,
    ::testing::Values(
        LogCase{"short", "first\nsecond\n", "Last 10 lines of log:\nfirst\nsecond\n"},
        LogCase{"long", numbered_lines(25),
                "Last 10 lines of log:\n" + numbered_lines(25).substr(numbered_lines(15).size())},
        LogCase{"no_final_line_end", "a\nb", "Last 10 lines of log:\na\nb"},
        LogCase{"empty", "", "Last 10 lines of log:\n"},
        LogCase{"carriage_returns", "frame=1\rframe=2\r\nlast\r",
                "Last 10 lines of log:\nframe=1\nframe=2\nlast\n"},
        LogCase{"not_utf8", "ok\n\xff\xfe broken\n",
                "Could not read log file: 'utf-8' codec can't decode byte 0xff in position 3: "
                "invalid start byte"},
        LogCase{"missing", std::nullopt, "Could not find log file."}),
    [](const auto& p) { return p.param.name; });

TEST_F(Job, AFailedDownloadIsReported) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    LocalHttpServer server(dir / "site");
    gui.url_entry->setText(q(server.url("missing.mp4")));
    choose("", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Downloading video...",
                                                  "Error: Download failed."}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.message),
              "An error occurred: Download failed.\n\nCould not find log file.");
    EXPECT_EQ(gui.progress->mode(), ProgressBar::Mode::determinate);
    EXPECT_FALSE(gui.progress->animating());
    EXPECT_EQ(gui.progress->value(), 0.0);
}

TEST_F(Job, AProbeDocumentThatDoesNotParseEndsTheJob) {
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    write_script(dir / "bin/ffprobe", "case \"$*\" in *format=duration*) echo 2.0 ;; "
                                      "*) echo 'this is not json' ;; esac\n");
    PathPrepend path(dir / "bin");
    write_file("src/clip.mp4", "whatever");
    choose(dir / "src/clip.mp4", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(statuses.back(), StartsWith("Error: [json.exception.parse_error.101]"));
    EXPECT_THAT(str(seen[0].call.message),
                StartsWith("An error occurred: [json.exception.parse_error.101]"));
    EXPECT_THAT(str(seen[0].call.message), HasSubstr("\n\nCould not find log file."));
}

// The checks of Convert before anything starts.
struct InputCase {
    std::string name;
    std::string file_label;
    std::string url;
    std::string folder_label;
    std::optional<std::string> refusal; // the error dialog, or nothing: the job starts
    std::string file_label_after;
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class ConvertChecks : public Job, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ConvertChecks, RefuseOrStart) {
    const InputCase& c = GetParam();
    gui.filepath_label->setText(q(c.file_label));
    gui.url_entry->setText(q(c.url));
    gui.output_dir_path_label->setText(q(c.folder_label == "<out>" ? dir / "out" : c.folder_label));
    // Without yt-dlp and ffprobe a started job fails at once.
    EnvOverride path("PATH", (dir / "empty").c_str());
    gui.convert_button->click();
    if (c.refusal) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].call.kind, Kind::error);
        EXPECT_EQ(str(seen[0].call.title), "Error");
        EXPECT_EQ(str(seen[0].call.message), *c.refusal);
        EXPECT_EQ(gui.conversion_thread.load(), nullptr);
        EXPECT_TRUE(gui.convert_button->isEnabled());
        EXPECT_EQ(str(gui.status_var->get()), "Ready");
    } else {
        EXPECT_NE(gui.conversion_thread.load(), nullptr);
        EXPECT_EQ(str(gui.status_var->get()), "Starting...");
        ASSERT_TRUE(finish());
    }
    EXPECT_EQ(str(gui.filepath_label->text()), c.file_label_after);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertChecks,
    ::testing::Values(
        InputCase{"neither", "No file selected", "", "No directory selected",
                  "Please select a file or enter a URL.", "No file selected"},
        InputCase{"file_without_folder", "/v/clip.mp4", "", "No directory selected",
                  "Please select an output directory.", "/v/clip.mp4"},
        InputCase{"address_without_folder", "No file selected", "https://example.invalid/v",
                  "No directory selected", "Please select an output directory.", "Using URL"},
        InputCase{"using_url_carried_over", "Using URL", "", "<out>",
                  "Please select a file or enter a URL.", "Using URL"},
        InputCase{"blanks_are_an_address", "No file selected", "   ", "<out>", std::nullopt,
                  "Using URL"},
        InputCase{"address_wins_over_file", "/v/clip.mp4", "https://example.invalid/v", "<out>",
                  std::nullopt, "Using URL"},
        InputCase{"file_alone", "/v/clip.mp4", "", "<out>", std::nullopt, "/v/clip.mp4"}),
    [](const auto& p) { return p.param.name; });

// Cancel.

TEST_F(Cancel, DuringTheConversionStopsFfmpegAndRemovesItsFile) {
    const std::string source = dir / "src/long.mp4";
    make_long_clip(source);
    const std::string before = read_file(source);
    write_file("out/long_DR_compatible.mov", "an earlier output");
    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until([&] {
        return paths::entry_exists(dir / "out/long_DR_compatible_1.mov") &&
               gui.progress->value() > 0;
    }));
    cancel_and_finish();
    expect_cancelled();
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"long_DR_compatible.mov"});
    EXPECT_EQ(read_file("out/long_DR_compatible.mov"), "an earlier output");
    EXPECT_EQ(read_file(source), before);

    // A second job runs to success, and nothing of the first one shows.
    make_clip(dir / "src/short.mp4", {.seconds = 0.5});
    choose(dir / "src/short.mp4", dir / "out");
    seen.clear();
    statuses.clear();
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                  "Conversion successful!"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
}

TEST_F(Cancel, ASecondJobWaitsForTheFirstToStop) {
    const std::string source = dir / "src/long.mp4";
    make_long_clip(source);
    make_clip(dir / "src/short.mp4", {.seconds = 0.5});
    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until([&] { return paths::entry_exists(dir / "out/long_DR_compatible.mov"); }));
    const auto first = gui.conversion_thread.load();

    // Convert again right after Cancel, before the first worker has ended
    // or anything it handed over has been carried out.
    gui.cancel_button->click();
    choose(dir / "src/short.mp4", dir / "out");
    seen.clear();
    statuses.clear();
    gui.convert_button->click();
    EXPECT_NE(gui.conversion_thread.load(), first);
    ASSERT_TRUE(finish());
    EXPECT_TRUE(first->ended());

    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                  "Conversion successful!"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"short_DR_compatible.mov"});
}

TEST_F(Cancel, DuringTheDownloadStopsYtDlpAndRemovesItsPartialFile) {
    write_file("stalling_server.py", stalling_server_script);
    LocalHttpServer server([script = dir / "stalling_server.py"](int port) {
        return std::vector<std::string>{"python3", script, std::to_string(port)};
    });
    write_file("out/source.mp4", "kept");
    gui.url_entry->setText(q(server.url("video.mp4")));
    choose("", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until(
        [&] { return paths::entry_exists(dir / "out/yt_dlp_downloaded_video.mp4.part"); }));
    EXPECT_TRUE(gui.progress->animating());
    cancel_and_finish();
    expect_cancelled();
    EXPECT_EQ(gui.progress->mode(), ProgressBar::Mode::determinate);
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"source.mp4"});
}

TEST_F(Cancel, ClosingTheWindowStopsTheJobAndItsChild) {
    const std::string source = dir / "src/long.mp4";
    make_long_clip(source);
    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until([&] { return paths::entry_exists(dir / "out/long_DR_compatible.mov"); }));
    const auto start = Clock::now();
    EXPECT_TRUE(gui.shutdown(2s));
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(running_tools().empty());
    EXPECT_FALSE(paths::entry_exists(dir / "out/long_DR_compatible.mov"));
    EXPECT_TRUE(messages().empty());
}

// The monitor moves the bar of its own job only, by the newest progress
// block, against the job's duration.
struct MonitorCase {
    std::string name;
    std::string content;
    std::optional<double> duration;
    double bar; // the bar starts at 0.5
    friend void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }
};

class Monitor : public Job, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(Monitor, SetsTheBarFromTheProgressFile) {
    const MonitorCase& c = GetParam();
    auto job = std::make_shared<ConversionJob>();
    gui.conversion_thread.store(job);
    gui.progress->set_value(0.5);
    {
        std::jthread monitor(
            [&](std::stop_token stop) { gui._update_progress(job, c.duration, stop); });
        std::this_thread::sleep_for(50ms);
        write_file("ffmpeg_progress.log", c.content);
        std::this_thread::sleep_for(400ms);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_DOUBLE_EQ(gui.progress->value(), c.bar);
}

const std::string continued = "frame=1\nout_time_ms=1000000\nprogress=continue\n";

INSTANTIATE_TEST_SUITE_P(
    Files, Monitor,
    ::testing::Values(
        MonitorCase{"newest_block", continued + "frame=2\nout_time_ms=3000000\nprogress=continue\n",
                    4.0, 0.75},
        MonitorCase{"not_available", "out_time_ms=N/A\nprogress=continue\n", 4.0, 0.5},
        MonitorCase{"decimal", "out_time_ms=1.5\nprogress=continue\n", 4.0, 0.5},
        MonitorCase{"negative", "out_time_ms=-20\nprogress=continue\n", 4.0, 0.0},
        MonitorCase{"beyond_the_duration", "out_time_ms=9000000\nprogress=end\n", 4.0, 1.0},
        MonitorCase{"no_duration", continued, std::nullopt, 0.5},
        MonitorCase{"zero_duration", continued, 0.0, 0.5}),
    [](const auto& p) { return p.param.name; });

TEST_F(Job, AStaleProgressFileDoesNotMoveTheBar) {
    write_file("ffmpeg_progress.log", "out_time_ms=4000000\nprogress=end\n");
    auto job = std::make_shared<ConversionJob>();
    gui.conversion_thread.store(job);
    {
        std::jthread monitor([&](std::stop_token stop) { gui._update_progress(job, 8.0, stop); });
        std::this_thread::sleep_for(400ms);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gui.progress->value(), 0.0);
}

TEST_F(Job, AMonitorOfAnOlderJobLeavesTheBarAlone) {
    auto older = std::make_shared<ConversionJob>();
    gui.conversion_thread.store(std::make_shared<ConversionJob>());
    {
        std::jthread monitor([&](std::stop_token stop) { gui._update_progress(older, 4.0, stop); });
        std::this_thread::sleep_for(50ms);
        write_file("ffmpeg_progress.log", continued);
        std::this_thread::sleep_for(400ms);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gui.progress->value(), 0.0);
}

TEST_F(Job, AFolderInPlaceOfTheProgressFileEndsOnlyTheMonitor) {
    auto job = std::make_shared<ConversionJob>();
    gui.conversion_thread.store(job);
    std::atomic<bool> returned{false};
    CapturedStreams io;
    std::jthread monitor([&](std::stop_token stop) {
        gui._update_progress(job, 4.0, stop);
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::mkdir("ffmpeg_progress.log", 0755), 0);
    EXPECT_TRUE(run_until([&] { return returned.load(); }, 5s));
    io.stop();
    EXPECT_EQ(io.err(), "Cannot read 'ffmpeg_progress.log': Is a directory\n");
    EXPECT_EQ(gui.progress->value(), 0.0);
}

} // namespace
