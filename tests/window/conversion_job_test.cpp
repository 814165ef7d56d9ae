// The conversion job driven from the window: the real ffmpeg, ffprobe and
// yt-dlp, a local HTTP server, and dialogs that the test answers.

#include "engine/converter.h"
#include "engine/output_size.h"
#include "job_fixture.h"
#include "platform/path_rules.h"
#include "window/elided_label.h"
#include "window/job_view.h"

#include <chrono>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace job_testing;

TEST_F(Job, ConvertsALocalFileWhileTheBarFollows) {
    const std::string source = dir / "src/clip.mp4";
    make_long_clip(source, 8.0);
    // The source's bytes are kept so that the last check can show that the conversion left its
    // input as it was.
    const std::string before = read_file(source);
    choose(source, dir / "out");
    gui.convert_button->click();
    // Both buttons are checked before finish(), so the click's own handler has to switch them.
    // Were that left to the worker, a second click could come in between.
    EXPECT_FALSE(gui.convert_button->isEnabled());
    EXPECT_TRUE(gui.cancel_button->isEnabled());
    ASSERT_TRUE(finish());

    // The whole list is compared, so a status that is missing, repeated or out of order fails the
    // test as well.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                  "Conversion successful!"}));
    // This is an ASSERT because the lines below read seen[0], which is out of range when no dialog
    // came up.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::info);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!");
    // The message tells where the file went, and how large it is.
    const std::string output = dir / "out/clip_DR_compatible.mov";
    ASSERT_TRUE(paths::entry_exists(output));
    EXPECT_EQ(str(seen[0].call.details),
              output + " (" + decimal_size(std::filesystem::file_size(output)) + ")");
    // The buttons come back only once the dialog is closed.
    EXPECT_FALSE(seen[0].convert_enabled);
    EXPECT_TRUE(seen[0].cancel_enabled);
    EXPECT_EQ(seen[0].bar, 1.0);
    // Values strictly between empty and full are needed here: a bar that jumped from 0 to 1 would
    // still pass the order check below.
    EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](double v) { return v > 0 && v < 1; }))
        << "the bar never moved";
    // Equal neighbours count as sorted, so the bar may report a value twice but may not fall back.
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));

    EXPECT_TRUE(gui.convert_button->isEnabled());
    EXPECT_FALSE(gui.cancel_button->isEnabled());
    EXPECT_EQ(gui.progress->value(), 1.0);
    EXPECT_EQ(str(gui.status_var->get()), "Conversion successful!");
    const nlohmann::json info = probe(dir / "out/clip_DR_compatible.mov");
    EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd");
    EXPECT_EQ(info["streams"][0]["profile"], "DNXHR SQ");
    // The brand is a four-character code, so QuickTime's is padded with two spaces, and the
    // comparison needs them.
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
    EXPECT_EQ(read_file(source), before);
}

// ffmpeg at the pace of playback (-re), so that the conversion of a short
// clip lasts long enough for its pace to be known.
class PlaybackPace : public Cancel {
protected:
    void SetUp() override {
        Cancel::SetUp();
        // This path is relative while the script below goes to dir / "bin", so the two agree only
        // as long as the working directory is dir.
        ASSERT_EQ(::mkdir("bin", 0755), 0);
        // find_program runs before write_script creates a file of the same name, as arguments are
        // evaluated first. -re stands ahead of the job's own arguments because it is an input
        // option and has to precede the -i it applies to. exec puts ffmpeg in the shell's place,
        // so a signal sent to the child reaches ffmpeg itself, and the quoted "$@" keeps paths
        // with spaces whole.
        write_script(dir / "bin/ffmpeg", "exec '" + find_program("ffmpeg") + "' -re \"$@\"\n");
        // Read at playback pace, six seconds of video keep ffmpeg busy for about six seconds.
        make_clip(dir / "src/clip.mp4", {.seconds = 6.0});
        choose(dir / "src/clip.mp4", dir / "out");
    }

    // A bar text that tells the time left, as "42% · 0:12 left".
    static bool tells_time_left(const std::string& text) {
        // \xC2\xB7 is the middle dot in UTF-8, matched as two bytes. The group before the minutes
        // is for hours and may be absent: "42% · 0:12 left" has none, while "7% · 1:02:03 left"
        // has 1.
        static const std::regex form("[0-9]{1,3}% \xC2\xB7 ([0-9]+:)?[0-9]{1,2}:[0-9]{2} left");
        // regex_match wants the whole text to fit, so anything before the percentage or after
        // "left" makes it fail.
        return std::regex_match(text, form);
    }
    // Looks through the texts gathered so far, which lets it serve both as a condition to wait for
    // and as a check after the end.
    bool told_time_left() const {
        return std::any_of(bar_texts.begin(), bar_texts.end(), tells_time_left);
    }

    // As a member it is constructed before SetUp, when bin does not exist yet, and destroyed after
    // TearDown, so it covers the whole test.
    PathPrepend path{dir / "bin"};
};

TEST_F(PlaybackPace, TheBarTellsTheTimeLeftUntilTheConversionEnds) {
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(told_time_left()) << "never a time left in: "
                                  << ::testing::PrintToString(bar_texts);
    // A text with "left" in it must have the complete form, so a half-filled one such as "42% ·
    // left" fails. Texts without the word, such as "100%", pass.
    for (const std::string& text : bar_texts)
        EXPECT_TRUE(text.find("left") == std::string::npos || tells_time_left(text)) << text;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    // The time left has to be gone by the time the dialog is up, and the next line checks that
    // closing the dialog does not bring it back.
    EXPECT_EQ(str(seen[0].bar_text), "100%");
    EXPECT_EQ(str(bar_text()), "100%");
}

TEST_F(PlaybackPace, ACancelledConversionKeepsNoTimeLeft) {
    gui.convert_button->click();
    // Cancel waits until a time left has been shown. Otherwise the test could pass without there
    // being one to clear.
    ASSERT_TRUE(run_until([this] { return told_time_left(); }));
    cancel_and_finish();
    expect_cancelled();
    EXPECT_EQ(str(bar_text()), "0%");
}

TEST_F(Job, DownloadsFirstWhenGivenAnAddress) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    make_clip(dir / "site/video.mp4", {.seconds = 1.0});
    LocalHttpServer server(dir / "site");
    gui.url_entry->setText(q(server.url("video.mp4")));
    // A file is chosen as well, and the test does not create it: the job can succeed only if the
    // address wins over the file.
    choose(dir / "src/ignored.mp4", dir / "out");
    gui.convert_button->click();
    // Read before finish(), so the label has to change during the click and not when the download
    // starts or ends.
    EXPECT_EQ(str(gui.filepath_label->text()), "Using URL");
    ASSERT_TRUE(finish());

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Starting...", "Downloading video...",
                                        "Converting video...", "Conversion successful!"}));
    // The download is stored under a fixed name, not the address's "video.mp4", and byte for byte
    // as it was served.
    EXPECT_EQ(read_file(dir / "out/yt_dlp_downloaded_video.mp4"),
              read_file(dir / "site/video.mp4"));
    // The output's name is built from the downloaded file's: "recoded_" in front of
    // "yt_dlp_downloaded_video" and "_DR_compatible" behind it. A local file gets no such prefix:
    // clip.mp4 becomes clip_DR_compatible.mov.
    EXPECT_EQ(
        probe(dir /
              "out/recoded_yt_dlp_downloaded_video_DR_compatible.mov")["streams"][0]["codec_name"],
        "dnxhd");
    // The address and "Using URL" stay for the next job.
    EXPECT_EQ(str(gui.filepath_label->text()), "Using URL");
    EXPECT_EQ(str(gui.url_entry->text()), server.url("video.mp4"));
}

// An 8 MB video from a server that sends 2 MB a second: the bar tells how
// far the download is and how long it still needs, then the conversion
// runs; the Success message names both files.
TEST_F(Job, TheBarFollowsTheDownloadThenTheConversion) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    make_noise_clip(dir / "site/video.mp4", 14.0);
    // Guards the test's timing: 7,000,000 bytes at 2,097,152 bytes a second take over three
    // seconds, which gives the bar time to move and the pace time to be known.
    ASSERT_GT(std::filesystem::file_size(dir / "site/video.mp4"), 7'000'000u);
    const auto server = throttled_server(dir / "server.py", dir / "site", 2 * 1024 * 1024);
    gui.url_entry->setText(q(server->url("video.mp4")));
    choose("", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Starting...", "Downloading video...",
                                        "Converting video...", "Conversion successful!"}));
    static const std::regex time_left("[0-9]{1,3}% \xC2\xB7 ([0-9]+:)?[0-9]{1,2}:[0-9]{2} left");
    std::vector<double> values;
    bool told_time_left = false;
    // bars, bar_statuses and bar_texts run in parallel: one index stands for the same moment in
    // each of them.
    for (size_t i = 0; i < bars.size(); ++i) {
        // While the bar shows a text, it is determinate.
        if (bar_statuses[i] != "Downloading video..." || bar_texts[i].empty())
            continue;
        values.push_back(bars[i]);
        // Once true it stays true, so a single text with a time left is enough, and the regex is
        // not run again after that.
        told_time_left = told_time_left || std::regex_match(bar_texts[i], time_left);
    }
    // The set drops repeated values, so the bar must have stood at three different places during
    // the download, not merely have been reported three times.
    EXPECT_GE(std::set<double>(values.begin(), values.end()).size(), 3u)
        << ::testing::PrintToString(values);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    EXPECT_TRUE(told_time_left) << ::testing::PrintToString(bar_texts);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    // The details name both files, the converted one first.
    const std::string output = dir / "out/recoded_yt_dlp_downloaded_video_DR_compatible.mov";
    const std::string downloaded = dir / "out/yt_dlp_downloaded_video.mp4";
    EXPECT_EQ(str(seen[0].call.details),
              "Converted file: " + output + " (" +
                  decimal_size(std::filesystem::file_size(output)) + ")\nDownloaded source: " +
                  downloaded + " (" + decimal_size(std::filesystem::file_size(downloaded)) + ")");
    EXPECT_EQ(read_file(dir / "out/yt_dlp_downloaded_video.mp4"),
              read_file(dir / "site/video.mp4"));
}

TEST_F(Job, AFailedDownloadIsReported) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    // The served folder is empty, so the request for missing.mp4 is answered with a 404, which has
    // to turn up in the log lines of the message.
    LocalHttpServer server(dir / "site");
    gui.url_entry->setText(q(server.url("missing.mp4")));
    choose("", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Downloading video...",
                                                  "Error: Download failed."}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(str(seen[0].call.message),
                StartsWith("An error occurred: Download failed.\n\nLast 10 lines of log:\n"));
    EXPECT_THAT(str(seen[0].call.message), HasSubstr("HTTP Error 404"));
    // Whatever state the download had put the bar in, a failure must leave it determinate, at rest
    // and empty.
    EXPECT_EQ(gui.progress->mode(), ProgressBar::Mode::determinate);
    EXPECT_FALSE(gui.progress->animating());
    EXPECT_EQ(gui.progress->value(), 0.0);
}

TEST_F(Job, AProbeDocumentThatDoesNotParseEndsTheJob) {
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    // "$*" joins the arguments into one string, so the pattern finds format=duration anywhere
    // among them. That query gets a valid 2.0, and any other gets text that is not JSON, so it is
    // the parsing of the probe document that fails and not the duration.
    write_script(dir / "bin/ffprobe", "case \"$*\" in *format=duration*) echo 2.0 ;; "
                                      "*) echo 'this is not json' ;; esac\n");
    PathPrepend path(dir / "bin");
    // The content does not matter, since the ffprobe script above answers without opening the
    // file.
    write_file("src/clip.mp4", "whatever");
    choose(dir / "src/clip.mp4", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    ASSERT_EQ(seen.size(), 1u);
    // The text is the what() of nlohmann::json's parse error. Only its start is compared because
    // the position and the offending input follow.
    EXPECT_THAT(statuses.back(), StartsWith("Error: [json.exception.parse_error.101]"));
    EXPECT_THAT(str(seen[0].call.message),
                StartsWith("An error occurred: [json.exception.parse_error.101]"));
    EXPECT_THAT(str(seen[0].call.message), HasSubstr("\n\nCould not find log file."));
}

// The checks of Convert before anything starts.
struct InputCase {
    // The instantiation below uses this as the test's name, so it must be unique and consist of
    // letters, digits and underscores.
    std::string name;
    std::string file_label;
    std::string url;
    // "<out>" stands for the test's own output folder, whose path is not known when the table of
    // cases is built. The test body replaces it.
    std::string folder_label;
    std::optional<std::string> refusal; // the error dialog, or nothing: the job starts
    std::string file_label_after;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // its raw bytes.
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
        // There is no finish() before this: a refusal has to show its dialog during the click,
        // with no job created and the status still at "Ready".
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].call.kind, Kind::error);
        EXPECT_EQ(str(seen[0].call.title), "Error");
        EXPECT_EQ(str(seen[0].call.message), *c.refusal);
        EXPECT_EQ(jobs.latest(), nullptr);
        EXPECT_TRUE(gui.convert_button->isEnabled());
        EXPECT_EQ(str(gui.status_var->get()), "Ready");
    } else {
        EXPECT_NE(jobs.latest(), nullptr);
        EXPECT_EQ(str(gui.status_var->get()), "Starting...");
        // The job is brought to its end inside the test body, while the override of PATH above is
        // still in force.
        ASSERT_TRUE(finish());
    }
    // A refused click can change the label too: with an address but no folder it already reads
    // "Using URL" when the folder is found missing.
    EXPECT_EQ(str(gui.filepath_label->text()), c.file_label_after);
}

// The cases also fix the order of the checks: "neither" lacks both source and folder and is told
// about the source. A "Using URL" left in the label does not count as a file, while an address of
// three blanks does count as an address, as it is not empty.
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
    // This takes the name the job would use first, so the job has to move on to
    // long_DR_compatible_1.mov, the name whose part file is awaited below.
    write_file("out/long_DR_compatible.mov", "an earlier output");
    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until([&] {
        // With the part file there and the bar above zero, ffmpeg is known to be at work, so
        // Cancel meets a running conversion and not one about to start.
        return part_file_for(dir / "out/long_DR_compatible_1.mov") && gui.progress->value() > 0;
    }));
    cancel_and_finish();
    expect_cancelled();
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"long_DR_compatible.mov"});
    EXPECT_EQ(read_file("out/long_DR_compatible.mov"), "an earlier output");
    EXPECT_EQ(read_file(source), before);

    // A second job runs to success, and nothing of the first one shows.
    make_clip(dir / "src/short.mp4", {.seconds = 0.5});
    choose(dir / "src/short.mp4", dir / "out");
    // Both records are emptied before the second job, so that a status or dialog still coming from
    // the first one would stand out in the comparisons below.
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
    ASSERT_TRUE(run_until([&] { return part_file_for(dir / "out/long_DR_compatible.mov"); }));
    // Kept because jobs.latest() gives the newer job after the next click, and the test still has
    // to ask whether this one ended.
    const auto first = jobs.latest();

    // Convert again right after Cancel, before the first worker has ended
    // or anything it handed over has been carried out.
    gui.cancel_button->click();
    choose(dir / "src/short.mp4", dir / "out");
    // Cleared after the click on Cancel: from here on, a report from the first job would show up
    // in the exact comparison of statuses.
    seen.clear();
    statuses.clear();
    gui.convert_button->click();
    EXPECT_NE(jobs.latest(), first);
    ASSERT_TRUE(finish());
    // By the time the second job is done the first must have ended too, not still be running in
    // the background.
    EXPECT_TRUE(first->ended());

    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                  "Conversion successful!"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"short_DR_compatible.mov"});
}

TEST_F(Cancel, DuringTheDownloadStopsYtDlpAndRemovesItsPartialFile) {
    write_file("stalling_server.py", stalling_server_script);
    // The port is handed in by the fixture's server, and the callback turns it into the command
    // line. The script's path is captured by value, so the callback does not depend on a local
    // variable.
    LocalHttpServer server([script = dir / "stalling_server.py"](int port) {
        return std::vector<std::string>{"python3", script, std::to_string(port)};
    });
    // A file that is not the job's own, there to show that the clean-up after Cancel removes the
    // partial download and leaves the rest of the folder alone.
    write_file("out/source.mp4", "kept");
    gui.url_entry->setText(q(server.url("video.mp4")));
    choose("", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(run_until([&] {
        // yt-dlp's partial file, under the download's own name, and its
        // first bytes of the announced length on the bar.
        for (const std::string& name : entries_of(dir / "out"))
            if (name.ends_with(".part"))
                return gui.progress->mode() == ProgressBar::Mode::determinate &&
                       str(bar_text()) == "0%";
        return false;
    }));
    EXPECT_FALSE(gui.progress->animating());
    // The value is above zero although the text reads "0%": the text shows whole percents, so the
    // first bytes of a long download move only the value.
    EXPECT_GT(gui.progress->value(), 0.0);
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
    ASSERT_TRUE(run_until([&] { return part_file_for(dir / "out/long_DR_compatible.mov"); }));
    const auto start = Clock::now();
    EXPECT_TRUE(gui.shutdown(2s));
    // The limit is a second above the two that shutdown() was given, so a slow machine does not
    // fail the test, but a wait for the long clip's conversion would.
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(running_tools().empty());
    EXPECT_FALSE(paths::entry_exists(dir / "out/long_DR_compatible.mov"));
    EXPECT_TRUE(messages().empty());
}

// What a job reports reaches the window only while it is the job shown.
TEST_F(Job, AJobThatANewerOneReplacedChangesNothing) {
    // One job that fails at once makes the window show job number 1.
    EnvOverride path("PATH", (dir / "empty").c_str());
    choose("/v/clip.mp4", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    const QString status = gui.status_var->get();

    // The window shows job 1, so every report made under number 0 has to be dropped, including the
    // end of the job.
    JobView older(gui, 0);
    older.status("from an older job");
    older.bar_value(0.75);
    older.ended(JobOutcome::cancelled);
    // Delivers what the calls above may have queued. Without it the checks below could pass merely
    // because nothing had arrived yet.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gui.status_var->get(), status);
    EXPECT_EQ(gui.progress->value(), 0.0);

    // The counterpart: the same bar_value(0.75) under the number shown does arrive. This proves
    // that it was the number that held back the older job's report, and not a bar that ignores
    // such calls.
    JobView shown(gui, 1);
    shown.bar_value(0.75);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(gui.progress->value(), 0.75);
}

} // namespace
