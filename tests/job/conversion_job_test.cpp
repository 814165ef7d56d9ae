// The conversion job without a window: the real ffmpeg, ffprobe and yt-dlp,
// a local HTTP server, and a report that records what the job said.

#include "engine/downloader.h"
#include "engine/output_size.h"
#include "job/job_queue.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "recording_report.h"
#include "support/test_support.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class Job : public InTempDir {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir("src", 0755), 0);
        ASSERT_EQ(::mkdir("out", 0755), 0);
    }

    // A job converting the local file `input_path`, or the download of
    // `url`, into out/ at the "medium" level, without cookies.
    std::shared_ptr<ConversionJob> start(const std::string& input_path, const std::string& url = "",
                                         std::vector<std::shared_ptr<ConversionJob>> earlier = {},
                                         std::shared_ptr<RecordingReport> to = nullptr) {
        return std::make_shared<ConversionJob>(
            JobParameters{input_path.empty() ? std::vector<std::string>{} : std::vector{input_path},
                          url, dir / "out", "medium", "none"},
            to ? to : report, std::move(earlier));
    }

    std::shared_ptr<RecordingReport> report = std::make_shared<RecordingReport>();
};

TEST_F(Job, ConvertsALocalFileWhileTheBarFollows) {
    const std::string source = dir / "src/clip.mp4";
    make_long_clip(source, 8.0);
    const auto job = start(source);
    ASSERT_TRUE(ended_within(*job, 120s));

    EXPECT_EQ(job->outcome(), JobOutcome::succeeded);
    EXPECT_EQ(report->ends(), std::vector<JobOutcome>{JobOutcome::succeeded});
    EXPECT_EQ(report->statuses(),
              (std::vector<std::string>{"Converting video...", "Conversion successful!"}));
    const std::vector<std::string> bar = report->bar();
    ASSERT_GE(bar.size(), 3u);
    EXPECT_EQ(bar[0], "determinate");
    EXPECT_EQ(bar[1], "0.000000");
    EXPECT_EQ(bar.back(), "1.000000");
    const std::vector<double> values = report->values();
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0 && v < 1; }))
        << "the bar never moved";
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::info);
    EXPECT_EQ(messages[0].title, "Success");
    EXPECT_EQ(messages[0].text, "Conversion completed successfully!");
    EXPECT_EQ(messages[0].output_paths,
              std::vector<std::string>{dir / "out/clip_DR_compatible.mov"});
    // The details tell the file and its size, as a file manager shows it.
    EXPECT_EQ(messages[0].details,
              dir / "out/clip_DR_compatible.mov (" +
                  decimal_size(std::filesystem::file_size(dir / "out/clip_DR_compatible.mov")) +
                  ")");
    EXPECT_EQ(probe(dir / "out/clip_DR_compatible.mov")["streams"][0]["codec_name"], "dnxhd");
    // A time left told while ffmpeg ran is taken back before the end.
    const auto times_left = report->times_left();
    if (!times_left.empty()) {
        EXPECT_EQ(times_left.back(), std::nullopt);
    }
}

TEST_F(Job, DownloadsFirstWhenGivenAnAddress) {
    ASSERT_EQ(::mkdir("site", 0755), 0);
    make_clip(dir / "site/video.mp4", {.seconds = 1.0});
    LocalHttpServer server(dir / "site");
    const auto job = start("", server.url("video.mp4"));
    ASSERT_TRUE(ended_within(*job, 120s));

    EXPECT_EQ(job->outcome(), JobOutcome::succeeded);
    EXPECT_EQ(report->statuses(),
              (std::vector<std::string>{"Downloading video...", "Converting video...",
                                        "Conversion successful!"}));
    const std::vector<std::string> bar = report->bar();
    ASSERT_GE(bar.size(), 2u);
    EXPECT_EQ(bar[0], "indeterminate");
    EXPECT_EQ(bar[1], "determinate");
    EXPECT_EQ(read_file(dir / "out/yt_dlp_downloaded_video.mp4"),
              read_file(dir / "site/video.mp4"));
    // The Success message names both files.
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].output_paths.at(0),
              dir / "out/recoded_yt_dlp_downloaded_video_DR_compatible.mov");
    EXPECT_THAT(messages[0].details,
                ::testing::MatchesRegex("Converted file: " + messages[0].output_paths.at(0) +
                                        " \\([0-9.]+ [KM]B\\)\nDownloaded source: " + dir.path() +
                                        "/out/yt_dlp_downloaded_video.mp4 \\([0-9.]+ [KM]B\\)"));
}

// The bar while yt-dlp fetches from a server that sends slowly: what it is
// told up to "Converting video...".
class ThrottledDownload : public Job {
protected:
    void SetUp() override {
        Job::SetUp();
        ASSERT_EQ(::mkdir("site", 0755), 0);
    }

    // Runs the job of `url` to its end; the bar's reports until the
    // conversion began.
    std::vector<std::string> bar_while_downloading(const std::string& url) {
        const auto job = start("", url);
        EXPECT_TRUE(ended_within(*job, 120s));
        EXPECT_EQ(job->outcome(), JobOutcome::succeeded);
        // The conversion's bar starts with a mode and 0.
        std::vector<std::string> bar = report->bar();
        const auto conversion = std::find(bar.begin(), bar.end(), "0.000000");
        bar.erase(conversion == bar.end() ? bar.end() : conversion - 1, bar.end());
        return bar;
    }
};

TEST_F(ThrottledDownload, AResponseWithoutALengthKeepsTheBarAnimating) {
    make_noise_clip(dir / "site/video.mp4", 0.5);
    const auto server = throttled_server(dir / "server.py", dir / "site", 200 * 1024, "chunked");
    EXPECT_EQ(bar_while_downloading(server->url("video.mp4")),
              (std::vector<std::string>{"indeterminate", "determinate"}));
}

TEST_F(ThrottledDownload, VideoAndAudioApartNeverTakeTheBarBack) {
    make_clip(dir / "clip.mp4", {.seconds = 6});
    proc::run_captured({find_program("ffmpeg"), "-v", "error", "-i", dir / "clip.mp4", "-map",
                        "0:v", "-map", "0:a", "-c", "copy", "-f", "dash", "-adaptation_sets",
                        "id=0,streams=v id=1,streams=a", dir / "site/manifest.mpd"});
    const auto server = throttled_server(dir / "server.py", dir / "site", 80 * 1024);
    const std::vector<std::string> bar = bar_while_downloading(server->url("manifest.mpd"));

    // Animated until the first progress, then determinate, animated again
    // for the merge, and determinate once the download is over.
    ASSERT_GE(bar.size(), 5u);
    EXPECT_EQ(bar[0], "indeterminate");
    EXPECT_EQ(bar[1], "determinate");
    EXPECT_EQ(bar[bar.size() - 2], "indeterminate");
    EXPECT_EQ(bar.back(), "determinate");
    std::vector<double> values;
    for (size_t i = 2; i + 2 < bar.size(); ++i)
        values.push_back(std::stod(bar[i]));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(bar);
    EXPECT_GE(std::set<double>(values.begin(), values.end()).size(), 3u)
        << ::testing::PrintToString(bar);
}

// When yt-dlp had no JavaScript runtime or challenge solver for YouTube,
// the "Error" message ends with what to do about it.
struct RuntimeCase {
    std::string name;
    std::string yt_dlp_says;
    bool explained;
    friend void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }
};

class MissingRuntime : public Job, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(MissingRuntime, EndsTheErrorMessageWithWhatToDo) {
    // A yt-dlp of today that fails as the current one does.
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    write_file(dir / "says", GetParam().yt_dlp_says);
    write_script(dir / "bin/yt-dlp", "[ \"$1\" = --version ] && { echo 2026.12.06; exit 0; }\n"
                                     "cat '" +
                                         dir / "says" + "' >&2\nexit 1\n");
    PathPrepend path(dir / "bin");
    const auto job = start("", "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    ASSERT_TRUE(ended_within(*job, 60s));

    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& text = messages[0].text;
    EXPECT_THAT(text, ::testing::HasSubstr(GetParam().yt_dlp_says));
    const std::string what_to_do =
        "\nYouTube needs a JavaScript runtime: install Node.js (the package nodejs). Then allow "
        "yt-dlp to fetch its challenge solver once, with the line \"--remote-components "
        "ejs:github\" in ~/.config/yt-dlp/config.";
    EXPECT_EQ(text.ends_with(what_to_do), GetParam().explained) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, MissingRuntime,
    ::testing::Values(
        RuntimeCase{"no_runtime",
                    "WARNING: [youtube] No supported JavaScript runtime could be found. Only deno "
                    "is enabled by default; to use another runtime add  --js-runtimes "
                    "RUNTIME[:PATH]  to your command/config. YouTube extraction without a JS "
                    "runtime has been deprecated, and some formats may be missing.\n"
                    "ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use "
                    "--list-formats for a list of available formats\n",
                    true},
        RuntimeCase{"solver_not_allowed",
                    "WARNING: [youtube] [jsc] Remote components challenge solver script (node) "
                    "and NPM package (node) were skipped. These may be required to solve JS "
                    "challenges. You can enable the download with  --remote-components "
                    "ejs:github  (recommended) or  --remote-components ejs:npm , respectively.\n"
                    "WARNING: [youtube] dQw4w9WgXcQ: n challenge solving failed: Some formats may "
                    "be missing. Ensure you have a supported JavaScript runtime and challenge "
                    "solver script distribution installed.\n"
                    "ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use "
                    "--list-formats for a list of available formats\n",
                    true},
        RuntimeCase{"other_reason",
                    "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is private\n",
                    false}),
    [](const auto& p) { return p.param.name; });

// The failure path when ffmpeg fails: the end of the log it wrote.
struct LogCase {
    std::string name;
    std::optional<std::string> log; // nothing: ffmpeg leaves no log file
    std::string message_end;
    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class FailedJob : public Job, public ::testing::WithParamInterface<LogCase> {};

TEST_P(FailedJob, ShowsTheFailureWithTheEndOfTheLog) {
    const LogCase& c = GetParam();
    // An ffmpeg that writes the case's log and fails; without a log it
    // removes the one the conversion opened for it.
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    if (c.log)
        write_file("log_content", *c.log);
    write_script(dir / "bin/ffmpeg", c.log ? "cat '" + dir / "log_content" + "'\nexit 1\n"
                                           : "rm -f ffmpeg_output.log\nexit 1\n");
    PathPrepend path(dir / "bin");
    make_clip(dir / "src/clip.mp4");
    const auto job = start(dir / "src/clip.mp4");
    ASSERT_TRUE(ended_within(*job, 60s));

    const std::string failure = "Conversion failed. Check logs for details.";
    EXPECT_EQ(job->outcome(), JobOutcome::failed);
    EXPECT_EQ(report->statuses().back(), "Error: " + failure);
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::error);
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].text, "An error occurred: " + failure + "\n\n" + c.message_end);
    EXPECT_EQ(report->ends(), std::vector<JobOutcome>{JobOutcome::failed});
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

// A job that fails before ffmpeg runs shows what the failing tool said, and
// never the log of an earlier, unrelated conversion.
TEST_F(Job, ASourceThatFfprobeCannotReadShowsFfprobesReason) {
    write_file("ffmpeg_output.log", "an earlier conversion's log\n");
    write_file("src/notes.txt", "not a video\n");
    const auto job = start(dir / "src/notes.txt");
    ASSERT_TRUE(ended_within(*job, 60s));
    EXPECT_EQ(report->statuses().back(), "Error: Conversion failed. Check logs for details.");
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].text,
                ::testing::StartsWith("An error occurred: Conversion failed. Check logs for "
                                      "details.\n\nLast 10 lines of log:\n"));
    EXPECT_THAT(messages[0].text, ::testing::HasSubstr("Invalid data found when processing input"));
    EXPECT_THAT(messages[0].text, ::testing::Not(::testing::HasSubstr("earlier conversion")));
}

struct DownloadFailureCase {
    std::string name;
    // "<server>" stands for a video on the local server, "<404>" for an
    // address there that it does not have.
    std::string address;
    std::string cookies;
    std::string reason; // in yt-dlp's own words
    friend void PrintTo(const DownloadFailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedDownload : public Job, public ::testing::WithParamInterface<DownloadFailureCase> {};

TEST_P(FailedDownload, ShowsYtDlpsReason) {
    const DownloadFailureCase& c = GetParam();
    write_file("ffmpeg_output.log", "an earlier conversion's log\n");
    ASSERT_EQ(::mkdir("site", 0755), 0);
    make_clip(dir / "site/video.mp4");
    LocalHttpServer server(dir / "site");
    const std::string address = c.address == "<server>" ? server.url("video.mp4")
                                : c.address == "<404>"  ? server.url("missing.mp4")
                                                        : c.address;
    const auto job = std::make_shared<ConversionJob>(
        JobParameters{{}, address, dir / "out", "medium", c.cookies}, report);
    ASSERT_TRUE(ended_within(*job, 60s));

    EXPECT_EQ(report->statuses(),
              (std::vector<std::string>{"Downloading video...", "Error: Download failed."}));
    EXPECT_EQ(report->bar(), (std::vector<std::string>{"indeterminate", "determinate"}));
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& text = messages[0].text;
    EXPECT_THAT(text, ::testing::StartsWith(
                          "An error occurred: Download failed.\n\nLast 10 lines of log:\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(c.reason));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("earlier conversion")));
    // The last line says that an update may help exactly when this yt-dlp
    // was released more than 180 days ago (Debian 12's was, long before
    // today; a current one from backports may not be).
    const std::optional<std::string> version = yt_dlp_version();
    ASSERT_TRUE(version);
    const bool outdated = yt_dlp_is_outdated(
        *version, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    EXPECT_EQ(text.ends_with("\nThis yt-dlp (" + *version +
                             ") is more than 180 days old. Sites change often, so an update of "
                             "yt-dlp may fix this."),
              outdated)
        << text;
    EXPECT_EQ(report->ends(), std::vector<JobOutcome>{JobOutcome::failed});
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FailedDownload,
    ::testing::Values(DownloadFailureCase{"not_found", "<404>", "none", "HTTP Error 404"},
                      DownloadFailureCase{"browser_not_installed", "<server>", "firefox",
                                          "could not find firefox cookies database"},
                      DownloadFailureCase{"not_an_address", "not an address", "none",
                                          "is not a valid URL"}),
    [](const auto& p) { return p.param.name; });

TEST_F(Job, AStopDuringTheConversionEndsItCancelledAndLeavesNoOutput) {
    const std::string source = dir / "src/long.mp4";
    make_long_clip(source);
    const auto job = start(source);
    ASSERT_TRUE(eventually([&] { return part_file_for(dir / "out/long_DR_compatible.mov"); }));
    job->request_stop();
    ASSERT_TRUE(ended_within(*job, 10s));

    EXPECT_EQ(job->outcome(), JobOutcome::cancelled);
    EXPECT_EQ(report->ends(), std::vector<JobOutcome>{JobOutcome::cancelled});
    EXPECT_TRUE(report->messages().empty());
    EXPECT_EQ(report->statuses(), std::vector<std::string>{"Converting video..."});
    EXPECT_FALSE(paths::entry_exists(dir / "out/long_DR_compatible.mov"));
    EXPECT_TRUE(running_tools().empty());
}

TEST_F(Job, WaitsForAnEarlierJobAndCanBeStoppedWhileItWaits) {
    const std::string source = dir / "src/long.mp4";
    make_long_clip(source);
    make_clip(dir / "src/short.mp4", {.seconds = 0.5});
    auto first_report = std::make_shared<RecordingReport>();
    const auto first = start(source, "", {}, first_report);
    for (int i = 0; i < 6000 && first_report->statuses().empty(); ++i)
        std::this_thread::sleep_for(10ms);

    // The second job waits, saying nothing, while the first converts.
    const auto waiting = start(dir / "src/short.mp4", "", {first});
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(waiting->ended());
    EXPECT_TRUE(report->statuses().empty());

    // Stopped while it waits, it ends cancelled at once; the first goes on.
    waiting->request_stop();
    ASSERT_TRUE(ended_within(*waiting, 5s));
    EXPECT_EQ(waiting->outcome(), JobOutcome::cancelled);
    EXPECT_FALSE(first->ended());
    EXPECT_FALSE(paths::entry_exists(dir / "out/short_DR_compatible.mov"));

    // A third one starts once the first has ended.
    first->request_stop();
    auto third_report = std::make_shared<RecordingReport>();
    const auto third = start(dir / "src/short.mp4", "", {first}, third_report);
    ASSERT_TRUE(ended_within(*third, 60s));
    EXPECT_TRUE(first->ended());
    EXPECT_EQ(third->outcome(), JobOutcome::succeeded);
    EXPECT_EQ(first->outcome(), JobOutcome::cancelled);
}

} // namespace

// Cancel, Convert, Cancel, Convert in quick succession: the last job waits
// for the first, which is still stopping, not only for the one before it.
TEST_F(Job, AQueuedJobWaitsForEveryEarlierJob) {
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    const std::string real_ffmpeg = find_program("ffmpeg");
    ASSERT_FALSE(real_ffmpeg.empty());
    // An ffmpeg that takes two seconds to stop for the source named slow.
    write_script(dir / "bin/ffmpeg", "case \"$*\" in *slow.mp4*) ;; *) exec '" + real_ffmpeg +
                                         "' \"$@\" ;; esac\n"
                                         "trap 'sleep 2; exit 255' TERM\n"
                                         "touch started\n"
                                         "while :; do sleep 0.1; done\n");
    PathPrepend path(dir / "bin");
    make_clip(dir / "src/slow.mp4", {.seconds = 0.5});
    make_clip(dir / "src/short.mp4", {.seconds = 0.5});

    JobQueue queue;
    const auto first = queue.start({{dir / "src/slow.mp4"}, "", dir / "out", "medium", "none"},
                                   std::make_shared<RecordingReport>());
    for (int i = 0; i < 3000 && !paths::entry_exists("started"); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(paths::entry_exists("started"));
    queue.stop_latest();
    const auto second = queue.start({{dir / "src/short.mp4"}, "", dir / "out", "medium", "none"},
                                    std::make_shared<RecordingReport>());
    queue.stop_latest();
    const auto third =
        queue.start({{dir / "src/short.mp4"}, "", dir / "out", "medium", "none"}, report);

    ASSERT_TRUE(ended_within(*second, 5s));
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(first->ended()) << "the stand-in stopped too soon to show anything";
    EXPECT_TRUE(report->statuses().empty()) << "the third job ran beside the first";
    ASSERT_TRUE(ended_within(*third, 60s));
    EXPECT_EQ(first->outcome(), JobOutcome::cancelled);
    EXPECT_EQ(second->outcome(), JobOutcome::cancelled);
    EXPECT_EQ(third->outcome(), JobOutcome::succeeded);
    EXPECT_TRUE(queue.shutdown(5s));
}

// The job's three ffprobe runs: the duration for the bar beside the video
// and the audio probe of the conversion.
class SideBySideProbes : public Job {
protected:
    // An ffprobe that notes which probe it is, waits up to 5 s for the
    // other two to have started, then ends as `ending` says ($kind is
    // "duration", "video" or "audio", $together whether all three ran at
    // once).
    void stand_in_ffprobe(const std::string& ending) {
        ASSERT_EQ(::mkdir("bin", 0755), 0);
        write_script(dir / "bin/ffprobe",
                     "case \"$*\" in *format=duration*) kind=duration ;; *v:0*) kind=video ;; "
                     "*) kind=audio ;; esac\n"
                     "touch \"$kind.started\"\n"
                     "together=no\n"
                     "for i in $(seq 50); do\n"
                     "  if [ -e duration.started ] && [ -e video.started ] && "
                     "[ -e audio.started ]; then together=yes; break; fi\n"
                     "  sleep 0.1\n"
                     "done\n" +
                         ending);
        path_.emplace(dir / "bin");
    }

    std::optional<PathPrepend> path_;
};

TEST_F(SideBySideProbes, RunAtOnceAndTellTheirFailuresInTheOrderOfOneAfterTheOther) {
    // The probe whose lines come first ends last.
    stand_in_ffprobe("case $kind in duration) sleep 0.6 ;; video) sleep 0.3 ;; esac\n"
                     "echo \"$kind failed, together=$together\" >&2\n"
                     "exit 1\n");
    make_clip(dir / "src/clip.mp4");
    CapturedStreams io;
    const auto job = start(dir / "src/clip.mp4");
    ASSERT_TRUE(ended_within(*job, 60s));
    io.stop();

    EXPECT_EQ(job->outcome(), JobOutcome::failed);
    const std::vector<std::string> lines = lines_of(io.err());
    const auto position = [&](const std::string& text) {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    };
    const int duration = position("Error getting video duration: ");
    const int video = position("ffprobe Stderr: video failed, together=yes");
    const int audio = position("Stderr: audio failed, together=yes");
    const int abort = position("Error: Could not retrieve video stream information.");
    EXPECT_GE(duration, 0) << io.err();
    EXPECT_GT(video, duration) << io.err();
    EXPECT_GT(audio, video) << io.err();
    EXPECT_GT(abort, audio) << io.err();
    // Each probe's lines stay together: its error, then what ffprobe said.
    EXPECT_THAT(lines.at(static_cast<size_t>(video) - 1),
                ::testing::StartsWith("Error running ffprobe: "));
    EXPECT_THAT(lines.at(static_cast<size_t>(audio) - 1),
                ::testing::StartsWith("Error running ffprobe: "));
    // What the user is shown is the video probe's word, the reason the
    // conversion stopped.
    ASSERT_EQ(report->messages().size(), 1u);
    EXPECT_THAT(report->messages()[0].text, ::testing::HasSubstr("video failed, together=yes"));
}

TEST_F(SideBySideProbes, CancelStopsEveryProbeThatRuns) {
    stand_in_ffprobe("sleep 1000.125 &\nwait\n");
    make_clip(dir / "src/clip.mp4");
    const auto job = start(dir / "src/clip.mp4");
    ASSERT_TRUE(eventually([] {
        return paths::entry_exists("duration.started") && paths::entry_exists("video.started") &&
               paths::entry_exists("audio.started");
    }));
    job->request_stop();
    ASSERT_TRUE(ended_within(*job, 10s));
    EXPECT_EQ(job->outcome(), JobOutcome::cancelled);
    EXPECT_TRUE(report->messages().empty());
    EXPECT_TRUE(running_tools().empty());
    EXPECT_TRUE(processes_with_argument("1000.125").empty());
}

// A job of several files prints each file's lines in its turn, the next
// file's probes (run while ffmpeg converts the one before) included: as if
// the files had been converted one by one.
TEST_F(Job, SeveralFilesPrintTheirLinesInTheOrderOfOneAfterTheOther) {
    make_clip(dir / "src/a.mp4", {.seconds = 0.5});
    make_clip(dir / "src/b.mp4", {.seconds = 0.5});
    write_file(dir / "src/c.txt", "not a video\n");
    CapturedStreams io;
    const auto job = std::make_shared<ConversionJob>(
        JobParameters{{dir / "src/a.mp4", dir / "src/c.txt", dir / "src/b.mp4"},
                      "",
                      dir / "out",
                      "medium",
                      "none"},
        report);
    ASSERT_TRUE(ended_within(*job, 60s));
    io.stop();

    EXPECT_EQ(job->outcome(), JobOutcome::failed);
    const std::string out = io.out();
    const std::string err = io.err();
    const auto at = [](const std::string& text, const std::string& line) {
        const size_t found = text.find(line);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << text;
        return found;
    };
    // Standard output: each file's analysis, then its conversion.
    const size_t analyzing_a = at(out, "Analyzing input file: " + dir / "src/a.mp4");
    const size_t converting_a = at(out, "Converting '" + dir / "src/a.mp4" + "'");
    const size_t analyzing_c = at(out, "Analyzing input file: " + dir / "src/c.txt");
    const size_t analyzing_b = at(out, "Analyzing input file: " + dir / "src/b.mp4");
    const size_t converting_b = at(out, "Converting '" + dir / "src/b.mp4" + "'");
    EXPECT_LT(analyzing_a, converting_a);
    EXPECT_LT(converting_a, analyzing_c);
    EXPECT_LT(analyzing_c, analyzing_b);
    EXPECT_LT(analyzing_b, converting_b);
    // The text file's probe errors come once, in its turn.
    const std::string refused = "Error: Could not retrieve video stream information.";
    EXPECT_EQ(err.find(refused), err.rfind(refused)) << err;
    // Each file's end: the two videos written, one message at the end.
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"a_DR_compatible.mov", "b_DR_compatible.mov"}));
    ASSERT_EQ(report->messages().size(), 1u);
    EXPECT_EQ(report->statuses().back(), "Error: 1 of 3 files could not be converted.");
}
