/*
 * Runs fetch_video from end to end and checks the file it leaves, what it prints and how it ends,
 * both with the real yt-dlp fed by local HTTP servers and with small shell scripts put on PATH in
 * its place. The download tests go through download(), which captures the standard streams and
 * packs everything observable into an Outcome. Relative paths such as "out" and "site" are
 * resolved in the temporary working folder of the fixture. Tests of cancelling start a second
 * thread that waits for a sign on disk and then requests the stop. The last tests cover reading
 * yt-dlp's version and the decisions drawn from it, mostly with tables.
 */
#include "engine/downloader.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "platform/text_reading.h"
#include "support/test_support.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// The argument vector yt-dlp must get, written out in full but for the
// templates of its progress lines (download_progress_test.cpp reads what
// they make yt-dlp print).
Strings expected_vector(const std::string& url, const std::string& output,
                        const Strings& cookie_args = {}, const Strings& runtime_args = {}) {
    // Entries 3 and 5 are the two templates and are taken over as they are; the option names
    // around them are spelled out below, so a renamed or reordered option makes the comparison
    // fail. at() throws on a vector that is too short, which matters because the size is checked
    // only afterwards.
    const Strings progress = yt_dlp_progress_arguments();
    Strings v{"yt-dlp",
              "--format",
              "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]",
              "--output",
              output,
              "--no-playlist",
              "--quiet",
              "--no-warnings",
              "--force-overwrites",
              "--progress",
              "--newline",
              "--progress-template",
              progress.at(3),
              "--print",
              progress.at(5)};
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_TRUE(progress.at(3).starts_with("download:")) << progress.at(3);
    // The stage matters: a plain --print makes yt-dlp simulate and fetch nothing, while one tied
    // to "before_dl" prints and still downloads.
    EXPECT_TRUE(progress.at(5).starts_with("before_dl:")) << progress.at(5);
    v.insert(v.end(), runtime_args.begin(), runtime_args.end());
    v.insert(v.end(), cookie_args.begin(), cookie_args.end());
    // "--" ends the options, so an address that begins with a dash stays an address. It has to
    // come after all other arguments, directly before the address.
    v.insert(v.end(), {"--", url});
    return v;
}

// A run writes under a hidden name of its own until it has succeeded: that
// name, the first in `text`, joined to `folder`; empty when there is none.
std::string run_output_in(const std::string& text, const std::string& folder) {
    // Eight hexadecimal digits tell runs apart. The search also finds the name inside a longer
    // text: from "out/.yt_dlp_downloaded_video.0a1b2c3d.mp4.part" it takes the part up to ".mp4".
    // The regex is static so that it is built once.
    static const std::regex name(R"(\.yt_dlp_downloaded_video\.[0-9a-f]{8}\.mp4)");
    std::smatch match;
    return std::regex_search(text, match, name) ? paths::join(folder, match.str()) : "";
}

// What one call of fetch_video shows to the outside. `result` is set only when the download ended
// as downloaded, so an empty `result` with `stopped` false means a failure.
struct Outcome {
    std::optional<std::string> result;
    FailureLog failure_log;
    bool stopped = false; // the download ended stopped
    std::string out;
    std::string err;
    double seconds = 0;
};

// Takes the same arguments as fetch_video, with defaults for what most tests leave alone, and
// folds the ending into `result` and `stopped`.
Outcome download(const std::string& url, std::optional<std::string> folder,
                 std::optional<std::string> cookies = std::nullopt, std::stop_token stop = {},
                 const DownloadOptions& options = {}) {
    // Must exist before fetch_video runs, or the messages would go to the test's own output and
    // `err` would miss them.
    CapturedStreams captured;
    const auto start = Clock::now();
    Outcome o;
    DownloadResult result = fetch_video(url, folder, cookies, std::move(stop), options);
    if (result.ending == DownloadResult::Ending::downloaded)
        o.result = result.path;
    o.failure_log = std::move(result.failure);
    o.stopped = result.ending == DownloadResult::Ending::stopped;
    // Measured on the steady clock, so that a change of the system time cannot upset the tests
    // that bound the duration.
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    o.out = captured.out();
    o.err = captured.err();
    return o;
}

// Lists hidden names and folders as well, so comparing the whole set also reveals a leftover
// partial file. A set makes the comparison independent of the order in which the folder is read.
std::set<std::string> entries_of(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The real yt-dlp against python3's http.server on 127.0.0.1, serving the
// clips that the test makes in "site".
class DownloadReal : public InTempDir {
protected:
    // A failed ASSERT here keeps GoogleTest from running the test body. The two clips differ on
    // purpose: a.mp4 is 256 wide and has sound, b.mp4 is 320 wide and has none, so a test can tell
    // which one arrived.
    void SetUp() override {
        ASSERT_FALSE(find_program("yt-dlp").empty()) << "yt-dlp is not installed";
        fs::create_directory("site");
        fs::create_directory("out");
        make_clip("site/a.mp4", {.width = 256, .height = 120});
        make_clip("site/b.mp4", {.width = 320, .height = 240, .audio = false});
        server = std::make_unique<LocalHttpServer>(dir / "site");
    }

    // Counts the GET lines in the server's log. Zero proves that yt-dlp was not started or never
    // asked for a page.
    int requests_served() const {
        int count = 0;
        for (const std::string& line : lines_of(server->log()))
            count += line.find("\"GET ") != std::string::npos ? 1 : 0;
        return count;
    }

    // A pointer because the server can start only once "site" exists. As a member of the derived
    // class it is destroyed before the base part of the fixture.
    std::unique_ptr<LocalHttpServer> server;
};

// Equal bytes show that nothing was converted on the way; the probe then confirms that the clip
// really had both streams.
TEST_F(DownloadReal, LandsAtTheExpectedPathAsTheServedVideo) {
    const Outcome o = download(server->url("a.mp4"), "out");

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(read_file(*o.result), read_file("site/a.mp4"));
    const nlohmann::json info = probe(*o.result);
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(info["streams"][0]["codec_type"], "video");
    EXPECT_EQ(info["streams"][0]["width"], 256);
    EXPECT_EQ(info["streams"][1]["codec_type"], "audio");
    // A successful run prints nothing, not even what yt-dlp printed.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    // The whole listing is compared, so neither the run's hidden name nor a partial file may
    // remain.
    EXPECT_EQ(entries_of("out"), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
}

// yt-dlp reads its output as a template: a folder named like one of its
// fields is still only a folder.
TEST_F(DownloadReal, AFolderWithPercentSignsInItsNameIsTakenAsItIs) {
    // Has both a bare percent sign and a complete field. Unescaped, yt-dlp would put the video's
    // title in place of "%(title)s" and write to another folder.
    const std::string folder = "100% %(title)s";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const Outcome o = download(server->url("a.mp4"), folder);

    ASSERT_EQ(o.result, folder + "/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(read_file(*o.result), read_file("site/a.mp4"));
    EXPECT_EQ(entries_of(folder), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
}

// The path comes back in the caller's spelling: "./site/../out" is not shortened, and "out/" gets
// no second slash. Without a folder it is the absolute working folder.
TEST_F(DownloadReal, ResultIsTheFolderJoinedWithTheNameAsGiven) {
    const std::string cwd = paths::current_dir();
    struct Case {
        std::optional<std::string> folder;
        std::string result;
    };
    const std::vector<Case> cases{
        {"out", "out/yt_dlp_downloaded_video.mp4"},
        {"out/", "out/yt_dlp_downloaded_video.mp4"},
        {"./site/../out", "./site/../out/yt_dlp_downloaded_video.mp4"},
        {dir / "out/", dir.path() + "/out/yt_dlp_downloaded_video.mp4"},
        {std::nullopt, cwd + "/yt_dlp_downloaded_video.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.value_or("(no folder)"));
        // Both places where the cases can put the file are cleared, so the check at the end proves
        // that this round wrote it.
        fs::remove("out/yt_dlp_downloaded_video.mp4");
        fs::remove("yt_dlp_downloaded_video.mp4");

        const Outcome o = download(server->url("a.mp4"), c.folder);

        EXPECT_EQ(o.result, c.result) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(paths::entry_exists(c.result));
    }
}

// b.mp4 has no sound, so a single stream 320 wide shows that nothing of the first download is
// left.
TEST_F(DownloadReal, SecondDownloadIntoTheSameFolderReplacesTheFirst) {
    ASSERT_EQ(download(server->url("a.mp4"), "out").result, "out/yt_dlp_downloaded_video.mp4");

    const Outcome second = download(server->url("b.mp4"), "out");

    ASSERT_EQ(second.result, "out/yt_dlp_downloaded_video.mp4") << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_file(*second.result), read_file("site/b.mp4"));
    const nlohmann::json info = probe(*second.result);
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["width"], 320);
    EXPECT_EQ(entries_of("out"), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
}

// yt-dlp's own failure comes back whole: the description of the failed run
// (the command and its status), then exactly what yt-dlp wrote on standard
// error, as a direct run of the same argument vector gives them.
TEST_F(DownloadReal, ExitFailureReportsTheCommandAndYtDlpsOwnStandardError) {
    fs::create_directory("home"); // a home without any browser profile
    EnvOverride home("HOME", (dir / "home").c_str());
    // `cookies` goes to fetch_video, while `cookie_args` is what it must become on the command
    // line. `yt_dlp_says` is a fragment of yt-dlp's message that shows the run failed for the
    // intended reason.
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::string> cookies;
        Strings cookie_args;
        std::string yt_dlp_says;
    };
    const std::vector<Case> cases{
        {"missing page", server->url("missing.mp4"), std::nullopt, {}, "HTTP Error 404"},
        {"cookies of a browser that is not there",
         server->url("a.mp4"),
         "firefox",
         {"--cookies-from-browser", "firefox"},
         "could not find firefox cookies database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = download(c.url, "out", c.cookies);
        // The hidden name differs from run to run, so it is read back from the reported command.
        // The direct run below must use the same name, because the failure text quotes the whole
        // command and is compared to the letter.
        const std::string run_output = run_output_in(o.err, "out");
        ASSERT_NE(run_output, "") << o.err;

        const Strings command = expected_vector(c.url, run_output, c.cookie_args);
        std::string direct_failure;
        try {
            // Runs the very same vector without fetch_video, so the expected message comes from
            // the installed yt-dlp and not from a text fixed here.
            proc::run_captured(command);
            FAIL() << "yt-dlp succeeded";
        } catch (const proc::ExitFailure& failure) {
            ASSERT_NE(failure.stderr_text().find(c.yt_dlp_says), std::string::npos)
                << failure.stderr_text();
            direct_failure = std::string("Error running yt-dlp: ") + failure.what() + "\n" +
                             "yt-dlp Stderr: " + failure.stderr_text() + "\n";
        }

        EXPECT_EQ(o.result, std::nullopt);
        EXPECT_EQ(o.err, direct_failure);
        // yt-dlp's own words are what explains the failure to the user.
        EXPECT_NE(o.failure_log.lines.find(c.yt_dlp_says), std::string::npos)
            << o.failure_log.lines;
        // Both cases fail before there is anything to merge.
        EXPECT_FALSE(o.failure_log.ffmpeg_ran);
        EXPECT_FALSE(paths::entry_exists("out/yt_dlp_downloaded_video.mp4"));
    }
}

TEST_F(DownloadReal, AddressThatLooksLikeAnOptionIsOnlyAnAddress) {
    // Taken as options, the first would make yt-dlp print its version and
    // succeed, the second would download the address listed in the file.
    write_file("urls.txt", server->url("a.mp4") + "\n");
    for (const std::string address : {"--version", "--batch-file=urls.txt", "-"}) {
        SCOPED_TRACE(address);

        const Outcome o = download(address, "out");

        EXPECT_EQ(o.result, std::nullopt);
        EXPECT_TRUE(o.err.starts_with("Error running yt-dlp: ")) << o.err;
        // yt-dlp 2023.03.04 says "[generic] None: '<address>' is not a valid
        // URL. Set --default-search ...", current ones "[generic]
        // '<address>' is not a valid URL".
        const std::string said = "\nyt-dlp Stderr: ERROR: [generic] ";
        // Only the beginning up to "[generic] " is common to the two wordings, so the rest is
        // examined on its own.
        const size_t at = o.err.find(said);
        ASSERT_NE(at, std::string::npos) << o.err;
        // A view into o.err, which outlives it. Six characters are dropped because "None: " is six
        // long, and both wordings then continue with the quoted address.
        std::string_view words = std::string_view(o.err).substr(at + said.size());
        if (words.starts_with("None: "))
            words.remove_prefix(6);
        EXPECT_TRUE(words.starts_with("'" + address + "' is not a valid URL")) << o.err;
    }
    // Had "--batch-file=urls.txt" been taken as an option, the address in that file would have
    // been fetched and counted here.
    EXPECT_EQ(requests_served(), 0);
    EXPECT_FALSE(paths::entry_exists("out/yt_dlp_downloaded_video.mp4"));
}

TEST_F(DownloadReal, FolderThatIsNotAFolderStopsBeforeYtDlp) {
    write_file("a_file", "text");
    fs::create_symlink("nowhere", "dangling");
    // Covers a path that is not there, a plain file, the empty string, a link that leads nowhere
    // and a path below a missing folder. All must give the same message with the folder quoted as
    // it was passed.
    for (const std::string folder : {"missing", "a_file", "", "dangling", "missing/deeper"}) {
        SCOPED_TRACE("'" + folder + "'");

        const Outcome o = download(server->url("a.mp4"), folder);

        EXPECT_EQ(o.result, std::nullopt);
        EXPECT_EQ(o.err, "Error: Output directory '" + folder +
                             "' for download does not exist or is not a directory.\n");
        // The failure log holds the same text as standard error but without the final line break.
        EXPECT_EQ(o.failure_log.lines + "\n", o.err);
    }
    // yt-dlp would have fetched the page and made the missing folders.
    EXPECT_EQ(requests_served(), 0);
    EXPECT_EQ(entries_of("."), (std::set<std::string>{"a_file", "dangling", "out", "site"}));
}

// The download in a fresh working folder.
class Download : public InTempDir {};

TEST_F(Download, StopDuringTheDownloadEndsYtDlpAndRemovesOnlyItsPartialFile) {
    write_file("stalling_server.py", stalling_server_script);
    // The lambda receives the port and returns the command that serves on it. The script's path is
    // captured by value, so the lambda does not depend on a temporary.
    LocalHttpServer stalling([script = dir / "stalling_server.py"](int port) {
        return Strings{"python3", script, std::to_string(port)};
    });
    const std::string out = dir / "out";
    fs::create_directory(out);
    // An earlier download, the source of a conversion, and partial files that
    // are not this download's.
    const std::set<std::string> others{"source.mp4", "notes.part",
                                       "yt_dlp_downloaded_video.f999.mp4.part"};
    for (const std::string& name : others)
        write_file(out + "/" + name, "kept");
    write_file(out + "/yt_dlp_downloaded_video.mp4", "earlier download");

    std::stop_source cancel;
    // Written by the cancelling thread and read here only after join(), so it needs no lock.
    std::string partial; // this run's ".part" file, once it is there
    // Waits for a name that begins with a dot and ends in ".part"; "notes.part" has no leading dot
    // and cannot be mistaken for it. The stop is requested whether or not the wait succeeded, so
    // the download is not left running when yt-dlp never writes.
    std::jthread canceller([&] {
        eventually([&] {
            for (const std::string& name : entries_of(out))
                if (name.starts_with(".") && name.ends_with(".part"))
                    partial = out + "/" + name;
            return !partial.empty();
        });
        cancel.request_stop();
    });
    const Outcome o = download(stalling.url("video.mp4"), out, std::nullopt, cancel.get_token());
    // Joining makes the other thread's write to `partial` visible here, so it has to come before
    // the first use of it.
    canceller.join();

    ASSERT_NE(partial, "") << "yt-dlp never began writing";
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.err, "Download cancelled; removed incomplete file '" + partial + "'.\n");
    // Without ".part" this is the path that the run gave to yt-dlp. The next check passes only if
    // it is exactly the hidden name inside the folder, with nothing before or after.
    const std::string run_output = partial.substr(0, partial.size() - std::string(".part").size());
    EXPECT_EQ(run_output_in(run_output, out), run_output);
    // The path is unique to this run, so a process that still carries it as an argument would be
    // this run's yt-dlp.
    EXPECT_TRUE(processes_with_argument(run_output).empty());
    // The earlier download and everything else stay as they were.
    std::set<std::string> before = others;
    before.insert("yt_dlp_downloaded_video.mp4");
    EXPECT_EQ(entries_of(out), before);
    for (const std::string& name : others) {
        EXPECT_EQ(read_file(out + "/" + name), "kept") << name;
    }
    EXPECT_EQ(read_file(out + "/yt_dlp_downloaded_video.mp4"), "earlier download");
}

// The contents of every file in `folder`, by name.
std::map<std::string, std::string> contents_of(const std::string& folder) {
    // Reads each entry as a file, so the folder must not hold folders. Comparing two such maps
    // catches added, missing and changed files at once.
    std::map<std::string, std::string> contents;
    for (const std::string& name : entries_of(folder))
        contents[name] = read_file(folder + "/" + name);
    return contents;
}

// A good download, then a failed and a cancelled one into the same folder:
// the first is still there, byte for byte; a later good one replaces it.
TEST_F(DownloadReal, OnlyASuccessfulDownloadReplacesTheEarlierOne) {
    write_file("stalling_server.py", stalling_server_script);
    LocalHttpServer stalling([script = dir / "stalling_server.py"](int port) {
        return Strings{"python3", script, std::to_string(port)};
    });
    ASSERT_EQ(download(server->url("a.mp4"), "out").result, "out/yt_dlp_downloaded_video.mp4");
    // The state that both the failed and the cancelled download must leave as it is.
    const auto first = contents_of("out");
    ASSERT_EQ(first.at("yt_dlp_downloaded_video.mp4"), read_file("site/a.mp4"));

    const Outcome missing = download(server->url("missing.mp4"), "out");
    EXPECT_EQ(missing.result, std::nullopt);
    EXPECT_EQ(contents_of("out"), first);

    std::stop_source cancel;
    std::jthread canceller([&] {
        // The folder already holds the first download, so a second entry is the sign that the new
        // run has created its file.
        eventually([&] { return entries_of("out").size() > 1; }); // yt-dlp began writing
        cancel.request_stop();
    });
    const Outcome cancelled =
        download(stalling.url("video.mp4"), "out", std::nullopt, cancel.get_token());
    canceller.join();
    EXPECT_TRUE(cancelled.stopped);
    EXPECT_EQ(contents_of("out"), first);

    // Shows that the failure and the cancellation left nothing behind that hinders a later run.
    const Outcome second = download(server->url("b.mp4"), "out");
    ASSERT_EQ(second.result, "out/yt_dlp_downloaded_video.mp4") << second.err;
    EXPECT_EQ(contents_of("out"), (std::map<std::string, std::string>{
                                      {"yt_dlp_downloaded_video.mp4", read_file("site/b.mp4")}}));
}

// A DASH manifest with the video and the audio apart, as ffmpeg's dash muxer
// writes it: yt-dlp fetches two formats and merges them with ffmpeg.
class DownloadDash : public InTempDir {
protected:
    // The path of the real ffmpeg is looked up here, before a test puts another one in front of it
    // on PATH.
    void SetUp() override {
        ASSERT_FALSE(find_program("yt-dlp").empty()) << "yt-dlp is not installed";
        real_ffmpeg = find_program("ffmpeg");
        ASSERT_FALSE(real_ffmpeg.empty());
        fs::create_directory("site");
        fs::create_directory("out");
        // Long enough for a merge at the clip's own pace to be caught.
        make_clip("clip.mp4", {.width = 128, .height = 72, .seconds = 30});
        // Each adaptation set takes one kind of stream, which is what makes yt-dlp see two formats
        // to fetch. "-c copy" repacks the clip without encoding it again.
        proc::run_captured({real_ffmpeg, "-v", "error", "-i", "clip.mp4", "-map", "0:v", "-map",
                            "0:a", "-c", "copy", "-f", "dash", "-adaptation_sets",
                            "id=0,streams=v id=1,streams=a", "site/manifest.mpd"});
        server = std::make_unique<LocalHttpServer>(dir / "site");
    }

    // A full path: the script in the merge test starts ffmpeg through it, where the bare name
    // would find the script itself again.
    std::string real_ffmpeg;
    std::unique_ptr<LocalHttpServer> server;
};

// Two streams in one file and a single entry in "out" show that the merge took place and that the
// separate parts were removed.
TEST_F(DownloadDash, VideoAndAudioFetchedApartAreMergedIntoOneFile) {
    const Outcome o = download(server->url("manifest.mpd"), "out");

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(o.err, "");
    const nlohmann::json info = probe(*o.result);
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(info["streams"][0]["codec_type"], "video");
    EXPECT_EQ(info["streams"][1]["codec_type"], "audio");
    EXPECT_EQ(entries_of("out"), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
}

TEST_F(DownloadDash, CancelDuringTheMergeEndsEveryProcessAndLeavesTheFolderAsItWas) {
    // An ffmpeg first on PATH that reads the merge's inputs ("file:..." after
    // "-i") at their own pace, and says its pid once the merge has begun.
    fs::create_directory("bin");
    // The loop's list is fixed before the first round empties the arguments, so they can be
    // rebuilt one by one. "-i" is held back until its value is known: "-i file:v.mp4 -c copy"
    // becomes "-re -i file:v.mp4 -c copy", and -re makes ffmpeg read the 30-second clip in real
    // time. The pid is written to another name and then moved, so the waiting test never reads
    // half a number. exec keeps the process, so this pid is that of the running ffmpeg.
    write_script("bin/ffmpeg", "for a do\n"
                               "  [ -z \"$started\" ] && { set --; started=1; }\n"
                               "  if [ \"$prev\" = -i ]; then\n"
                               "    case $a in file:*) set -- \"$@\" -re; merging=1;; esac\n"
                               "    set -- \"$@\" -i \"$a\"\n"
                               "  elif [ \"$a\" != -i ]; then set -- \"$@\" \"$a\"; fi\n"
                               "  prev=$a\n"
                               "done\n"
                               "[ -n \"$merging\" ] && { echo $$ > '" +
                                   dir / "merge.tmp" + "'; mv '" + dir / "merge.tmp" + "' '" +
                                   dir / "merge" +
                                   "'; }\n"
                                   "exec '" +
                                   real_ffmpeg + "' \"$@\"\n");
    PathPrepend ffmpeg_first(dir / "bin");
    write_file("out/yt_dlp_downloaded_video.mp4", "earlier download");
    write_file("out/source.mp4", "kept");
    const auto before = contents_of("out");

    std::stop_source cancel;
    // Stays -1 when the merge never begins, which the check after the download reports.
    int merge_group = -1;
    std::jthread canceller([&] {
        // The group is looked up before the stop is requested, while the process still exists;
        // afterwards its pid would lead nowhere.
        if (eventually([&] { return paths::entry_exists(dir / "merge"); }))
            merge_group = process_group_of(std::stoi(read_file(dir / "merge")));
        cancel.request_stop();
    });
    const Outcome o =
        download(server->url("manifest.mpd"), "out", std::nullopt, cancel.get_token());
    canceller.join();

    ASSERT_GT(merge_group, 0) << "the merge never began: " << o.err;
    EXPECT_TRUE(o.stopped);
    // yt-dlp leads the group, and its ffmpeg is in it: none of them is left.
    EXPECT_EQ(processes_in_group(merge_group), std::vector<int>{});
    EXPECT_EQ(contents_of("out"), before);
    // The merge may leave several files to remove, one line for each, so their number is left
    // open; each line must name a hidden file of the run and not "source.mp4".
    for (const std::string& line : lines_of(o.err)) {
        EXPECT_TRUE(line.starts_with("Download cancelled; removed incomplete file 'out/.yt_dlp_"))
            << line;
    }
}

// The real yt-dlp's progress lines, read while it fetches from a server that
// sends slowly: what the bar of the download is told.
class DownloadProgressReal : public InTempDir {
protected:
    // No server is started here, because each test needs its own pace or its own way of sending.
    void SetUp() override {
        ASSERT_FALSE(find_program("yt-dlp").empty()) << "yt-dlp is not installed";
        fs::create_directory("site");
        fs::create_directory("out");
    }

    // The callback records each reported state in order. The tests look at `states` after the
    // download has returned.
    Outcome watched_download(const std::string& url) {
        DownloadOptions options;
        options.on_progress = [this](const DownloadState& state) { states.push_back(state); };
        return download(url, "out", std::nullopt, {}, options);
    }

    // Leaves out merging: its fraction is not a position of the bar, and a 0 at the end would make
    // the order check fail.
    std::vector<double> fractions() const {
        std::vector<double> values;
        for (const DownloadState& state : states)
            if (state.phase == DownloadState::Phase::fetching)
                values.push_back(state.fraction);
        return values;
    }

    // A set drops repeated values, so this counts the different positions that the bar took.
    static size_t distinct(const std::vector<double>& values) {
        return std::set<double>(values.begin(), values.end()).size();
    }

    std::vector<DownloadState> states;
};

TEST_F(DownloadProgressReal, AFileWithItsLengthFillsTheBarOnceOnItsWay) {
    make_noise_clip("site/video.mp4", 1.0);
    // The last number slows the server down, so that yt-dlp has time for several progress lines
    // before the file is complete.
    const auto server = throttled_server(dir / "server.py", dir / "site", 400 * 1024);

    const Outcome o = watched_download(server->url("video.mp4"));

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(read_file(*o.result), read_file("site/video.mp4"));
    EXPECT_EQ(o.err, "");
    const std::vector<double> values = fractions();
    // Equal counts mean that no state was anything but fetching: a single file has nothing to
    // merge.
    EXPECT_EQ(values.size(), states.size()) << "measured from the first line on";
    EXPECT_GE(distinct(values), 3u) << ::testing::PrintToString(values);
    // Equal neighbours are allowed; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    // back() on an empty vector is undefined, so the test must end here if nothing was reported.
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 1.0);
}

TEST_F(DownloadProgressReal, VideoAndAudioFetchedApartShareOneBarThenMerge) {
    const std::string ffmpeg = find_program("ffmpeg");
    make_clip("clip.mp4", {.width = 128, .height = 72, .seconds = 10});
    // Puts video and audio into separate sets, as in DownloadDash, so yt-dlp announces two parts
    // and the bar has to be shared between them.
    proc::run_captured({ffmpeg, "-v", "error", "-i", "clip.mp4", "-map", "0:v", "-map", "0:a", "-c",
                        "copy", "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                        "site/manifest.mpd"});
    const auto server = throttled_server(dir / "server.py", dir / "site", 80 * 1024);

    const Outcome o = watched_download(server->url("manifest.mpd"));

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(probe(*o.result)["streams"].size(), 2u);
    const std::vector<double> values = fractions();
    EXPECT_GE(distinct(values), 3u) << ::testing::PrintToString(values);
    // Never back to the start between the two parts.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().phase, DownloadState::Phase::merging);
    // Merging is announced once and, by the check above, last; a second report would mean that an
    // unchanged state was passed on.
    EXPECT_EQ(std::count_if(
                  states.begin(), states.end(),
                  [](const DownloadState& s) { return s.phase == DownloadState::Phase::merging; }),
              1);
}

TEST_F(DownloadProgressReal, AResponseWithoutALengthIsNeverMeasured) {
    make_noise_clip("site/video.mp4", 0.5);
    // A chunked response has no Content-Length, so yt-dlp knows neither a total nor an estimate.
    // Even the finished line, which does know the size, must not make the bar jump.
    const auto server = throttled_server(dir / "server.py", dir / "site", 200 * 1024, "chunked");

    const Outcome o = watched_download(server->url("video.mp4"));

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(read_file(*o.result), read_file("site/video.mp4"));
    EXPECT_TRUE(fractions().empty()) << ::testing::PrintToString(fractions());
}

// A fake yt-dlp first on PATH, for what the real one will not do on demand.
class DownloadFake : public InTempDir {
protected:
    // "bin" goes in front of PATH and does not replace it, so the scripts still find programs such
    // as touch and head.
    void SetUp() override {
        fs::create_directory("bin");
        fs::create_directory("out");
        bin_first = std::make_unique<PathPrepend>(dir / "bin");
    }

    // The fake appends one line to "runs" for each run and then runs `body`
    // with its arguments.
    void install(const std::string& body) {
        // The run is noted before `body`, so it counts even when the body exits at once.
        // Installing again overwrites the script but keeps the count.
        write_script(dir / "bin/yt-dlp", "echo run >> '" + dir / "runs" + "'\n" + body);
    }

    // A fake that records its program name and arguments and writes the
    // file that "--output" names.
    void install_recorder() {
        // printf repeats its format for each argument and ends each one with a NUL byte, so
        // spaces, quotes and line breaks inside an argument survive. The loop remembers the
        // previous argument to find the value after "--output", and ": >" creates that file empty.
        install("printf '%s\\0' \"$(basename \"$0\")\" \"$@\" > '" + dir / "argv" +
                "'\n"
                "out=; prev=\n"
                "for a in \"$@\"; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n"
                ": > \"$out\"\n");
    }

    // Undoes the recorder's format, which ends every field, the last one included, with a NUL; the
    // loop relies on that. For "yt-dlp\0--quiet\0" the first field ends at 6, the second runs from
    // 7 to 14, and start = 15 is the size, which ends the loop.
    Strings recorded_argv() const {
        Strings argv;
        const std::string bytes = read_file(dir / "argv");
        for (size_t start = 0; start < bytes.size();) {
            const size_t end = bytes.find('\0', start);
            argv.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        return argv;
    }

    // The file appears with the first run, so its absence means that yt-dlp was never started.
    int runs() const {
        return paths::entry_exists(dir / "runs")
                   ? static_cast<int>(lines_of(read_file(dir / "runs")).size())
                   : 0;
    }

    // Held by the fixture so that the changed PATH lasts through the whole test body.
    std::unique_ptr<PathPrepend> bin_first;
};

TEST_F(DownloadFake, CookieOptionsOnlyForABrowserNameOtherThanNone) {
    install_recorder();
    // Reaches yt-dlp as one argument, untouched by any shell.
    const std::string url = "https://example.invalid/watch?v=1&list=2 $(touch pwned) 'x'\n\"y\"";
    const std::string path = "out/yt_dlp_downloaded_video.mp4";
    struct Case {
        std::optional<std::string> cookies;
        Strings cookie_args;
    };
    // Absent, empty and "none" all mean no cookies. The comparison is exact, so "None" with a
    // capital letter is passed on as a browser name.
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {"", {}},
        {"none", {}},
        {"None", {"--cookies-from-browser", "None"}},
        {"firefox", {"--cookies-from-browser", "firefox"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookies ? "'" + *c.cookies + "'" : "absent");
        // Removes the previous round's file, so that the one found below is from this round.
        fs::remove(path);

        const Outcome o = download(url, "out", c.cookies);

        EXPECT_EQ(o.result, path) << o.err;
        EXPECT_EQ(o.err, "");
        const Strings argv = recorded_argv();
        // Guards argv[4], the value after "--output": program, "--format", its value and
        // "--output" take the places 0 to 3.
        ASSERT_GT(argv.size(), 4u);
        // This run's own name in the folder, renamed to the download name
        // once the run has succeeded.
        const std::string run_output = argv[4];
        EXPECT_EQ(run_output_in(run_output, "out"), run_output);
        const Strings expected = expected_vector(url, run_output, c.cookie_args);
        EXPECT_EQ(argv, expected);
        // The vector built by yt_dlp_command must be the one that the started program really
        // received.
        EXPECT_EQ(yt_dlp_command(url, run_output, c.cookies, yt_dlp_progress_arguments()),
                  expected);
        EXPECT_EQ(entries_of("out"), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
    }
    EXPECT_EQ(runs(), static_cast<int>(cases.size()));
    // The file would exist if a shell had expanded the "$(touch pwned)" in the address.
    EXPECT_FALSE(paths::entry_exists("pwned"));
}

// Progress lines that are cut, garbled or no text pass by; the download goes
// on and the lines around them count.
TEST_F(DownloadFake, LinesThatAreNoProgressAreIgnored) {
    // Two of these lines count: 250/1000 and 750/1000. The one with 500 is cut short, the next
    // holds bytes that are not UTF-8, and 1e999 is beyond the range of a double, which rejects its
    // whole line, so 0.6 never appears. Then come 100000 digits without a break and an empty line.
    // The line with 750 ends in "\r\n" and is still read. The last one is cut and has no line
    // break at all.
    install("out=; prev=\n"
            "for a in \"$@\"; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n"
            "echo 'video-converter-parts 1 NA NA NA NA'\n"
            "echo 'video-converter-progress downloading 250 1000 NA 10.0 75 NA NA'\n"
            "echo 'video-converter-progress downloading 500 10'\n"
            "printf 'video-converter-progress downloading \\377\\376 1000 NA NA NA NA NA\\n'\n"
            "printf 'video-converter-progress downloading 600 1000 NA 1e999 NA NA NA\\n'\n"
            "head -c 100000 /dev/zero | tr '\\0' 7; echo\n"
            "printf '\\r\\nvideo-converter-progress downloading 750 1000 NA 10.0 25 NA NA\\r\\n'\n"
            "echo new > \"$out\"\n"
            "printf 'video-converter-progress downloading 900 10'\n");
    std::vector<DownloadState> states;
    DownloadOptions options;
    options.on_progress = [&](const DownloadState& state) { states.push_back(state); };

    const Outcome o = download("https://example.invalid/v", "out", std::nullopt, {}, options);

    EXPECT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(states.size(), 2u);
    // Exact comparison works here because 0.25 and 0.75 have exact binary forms.
    EXPECT_EQ(states[0].fraction, 0.25);
    EXPECT_EQ(states[1].fraction, 0.75);
}

// Node.js serves as yt-dlp's JavaScript runtime when the yt-dlp on the
// search path takes "--js-runtimes", which it is asked only when there is
// a node to pass.
TEST_F(DownloadFake, NodeIsTheJavaScriptRuntimeOfAYtDlpThatTakesOne) {
    struct Case {
        std::string name;
        std::string version;
        bool node;
        std::optional<std::string> runtime;
    };
    const std::vector<Case> cases{
        {"first release that takes it", "2025.11.12", true, "node"},
        {"current", "2026.12.06", true, "node"},
        {"a further release that day", "2025.11.12.1", true, "node"},
        {"the release before", "2025.11.11", true, std::nullopt},
        {"Debian 12's", "2023.03.04", true, std::nullopt},
        {"no node", "2026.12.06", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case: yt-dlp is asked once for each
        // program file.
        const std::string bin = dir / ("bin-" + std::to_string(&c - cases.data()));
        fs::create_directory(bin);
        // Answers whatever it is asked with the version and leaves a line in "asked", so the
        // number of questions can be counted.
        write_script(bin + "/yt-dlp",
                     "echo asked >> '" + bin + "/asked'\necho " + c.version + "\n");
        if (c.node)
            write_script(bin + "/node", "exit 0\n");
        // PATH is this one folder, so a node installed on the machine cannot be found in the case
        // without one.
        EnvOverride path("PATH", bin.c_str());

        // Asked twice on purpose: the second answer must be the same without another start of
        // yt-dlp, as the count below shows.
        EXPECT_EQ(js_runtime_for_yt_dlp(), c.runtime);
        EXPECT_EQ(js_runtime_for_yt_dlp(), c.runtime);

        const int asked = paths::entry_exists(bin + "/asked")
                              ? static_cast<int>(lines_of(read_file(bin + "/asked")).size())
                              : 0;
        // Without a node there is nothing to pass on, so yt-dlp must not be asked at all.
        EXPECT_EQ(asked, c.node ? 1 : 0);
    }
}

TEST_F(DownloadFake, TheRuntimeGoesBeforeTheCookiesAndTheAddress) {
    install_recorder();
    DownloadOptions options;
    options.js_runtime = "node";
    const std::string url = "https://example.invalid/watch?v=1";

    const Outcome o = download(url, "out", "firefox", {}, options);

    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    const Strings argv = recorded_argv();
    ASSERT_GT(argv.size(), 4u);
    // expected_vector puts the runtime options before the cookie options and both before "--", so
    // comparing whole vectors checks the order too.
    EXPECT_EQ(argv, expected_vector(url, argv[4], {"--cookies-from-browser", "firefox"},
                                    {"--js-runtimes", "node"}));
}

TEST_F(DownloadFake, SuccessWithoutAFileGivesNoResultAfterFiveTests) {
    // Reports success but writes nothing, which leaves fetch_video waiting for a file that never
    // comes.
    install("exit 0\n");
    // An earlier download is not this run's file, and stays as it was.
    write_file("out/yt_dlp_downloaded_video.mp4", "earlier");

    const Outcome o = download("https://example.invalid/v", "out");

    EXPECT_EQ(o.result, std::nullopt);
    // The message names the final path and not the hidden one of the run, even though a file from
    // an earlier download lies there.
    EXPECT_EQ(o.err, "Error: Downloaded file not found at expected path after 5 retries: "
                     "out/yt_dlp_downloaded_video.mp4\n");
    // The tests for the file are spread over about five seconds. A single run shows that they look
    // for the file again and do not start yt-dlp anew.
    EXPECT_GE(o.seconds, 4.5);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(o.failure_log.lines + "\n", o.err);
    EXPECT_EQ(read_file("out/yt_dlp_downloaded_video.mp4"), "earlier");
}

// Whatever the run leaves under its own name is the download; it replaces
// an earlier one.
TEST_F(DownloadFake, AnythingAtTheRunsPathCountsAtOnce) {
    const std::string path = "out/yt_dlp_downloaded_video.mp4";
    struct Case {
        std::string kind;
        std::string make; // shell command; "$out" is the path after "--output"
        bool (*is_kind)(const fs::path&);
        bool replaces_earlier_file; // a folder cannot take a file's place
    };
    // The lambdas capture nothing, so they convert to plain function pointers. The link case needs
    // is_symlink next to !exists, because exists follows the link and sees no target.
    const std::vector<Case> cases{
        {"file", "echo new > \"$out\"",
         [](const fs::path& p) { return fs::is_regular_file(p) && read_file(p) == "new\n"; }, true},
        {"empty folder", "mkdir \"$out\"", [](const fs::path& p) { return fs::is_directory(p); },
         false},
        {"dangling link", "ln -s nowhere \"$out\"",
         [](const fs::path& p) { return fs::is_symlink(p) && !fs::exists(p); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Starts each round with an empty folder, since what the previous round left may be a
        // folder or a link.
        fs::remove_all("out");
        fs::create_directory("out");
        if (c.replaces_earlier_file)
            write_file(path, "earlier");
        install("out=; prev=\n"
                "for a in \"$@\"; do [ \"$prev\" = --output ] && out=$a; prev=$a; done\n" +
                c.make + "\n");

        const Outcome o = download("https://example.invalid/v", "out");

        EXPECT_EQ(o.result, path);
        EXPECT_EQ(o.err, "");
        // Looks at the final path, so it also shows that the entry was moved as it is: a link
        // stays a link and is not followed.
        EXPECT_TRUE(c.is_kind(path));
        EXPECT_EQ(entries_of("out"), std::set<std::string>{"yt_dlp_downloaded_video.mp4"});
    }
}

TEST_F(DownloadFake, StopEndsThePausesAtOnce) {
    // "exited" appears just before the script ends without having written a file, which is what
    // leads into the pauses.
    install("touch '" + dir / "exited" + "'\nexit 0\n");
    std::stop_source cancel;
    std::jthread canceller([&] {
        // The deadline lets this thread end even if the script never runs. The 300 ms after the
        // marker give the download time to notice the exit and begin its pauses, so the stop
        // arrives in the middle of them.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!paths::entry_exists(dir / "exited") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.request_stop();
    });

    const Outcome o =
        download("https://example.invalid/v", "out", std::nullopt, cancel.get_token());

    EXPECT_TRUE(o.stopped);
    // No file is mentioned, because the run had created none.
    EXPECT_EQ(o.err, "Download cancelled.\n");
    // Well before the five seconds of pauses would be over.
    EXPECT_LT(o.seconds, 4.0);
}

TEST_F(DownloadFake, StopBeforeTheCallStartsNoYtDlp) {
    install_recorder();
    std::stop_source cancel;
    // Requested before the call, so the token is already stopped when fetch_video receives it; the
    // count of 0 below proves that no program was started.
    cancel.request_stop();

    const Outcome o =
        download("https://example.invalid/v", "out", std::nullopt, cancel.get_token());

    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.err, "Download cancelled.\n");
    EXPECT_EQ(runs(), 0);
}

TEST_F(Download, YtDlpMissingFromTheSearchPath) {
    fs::create_directory("empty");
    // PATH holds nothing but an empty folder. The folder argument is left out, so the working
    // folder serves and the folder check cannot be what fails.
    EnvOverride path("PATH", (dir / "empty").c_str());

    const Outcome o = download("https://example.invalid/v", std::nullopt);

    EXPECT_EQ(o.result, std::nullopt);
    EXPECT_EQ(o.err,
              "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.\n");
    EXPECT_EQ(o.failure_log.lines + "\n", o.err);
}

// Errors other than a missing program or a failed exit are handled too: one
// line, and no result.
TEST_F(Download, OtherErrorsOfTheRunAreReportedNotThrown) {
    struct Case {
        std::string name;
        void (*make)(const std::string& program);
    };
    // The first two cannot be started although an entry named yt-dlp is on PATH, so they must not
    // be reported as "not found". The third starts and exits with 0, but its standard error is not
    // valid UTF-8.
    const std::vector<Case> cases{
        {"not executable",
         [](const std::string& p) {
             write_file(p, "#!/bin/sh\nexit 0\n");
             ::chmod(p.c_str(), 0644);
         }},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
        {"output that does not decode",
         [](const std::string& p) { write_script(p, "printf '\\377\\376' >&2\nexit 0\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers to an element of the vector, so the difference of the addresses is its index.
        // Each case thus gets a folder of its own: "bin-0", "bin-1", "bin-2".
        const std::string bin = dir / ("bin-" + std::to_string(&c - cases.data()));
        fs::create_directory(bin);
        c.make(bin + "/yt-dlp");
        EnvOverride path("PATH", bin.c_str());

        // Optional, because the call sits inside EXPECT_NO_THROW and the value is needed after it.
        // If the call throws, it stays empty and the ASSERT below ends the test.
        std::optional<Outcome> o;
        EXPECT_NO_THROW(o = download("https://example.invalid/v", dir.path()));

        ASSERT_TRUE(o);
        EXPECT_EQ(o->result, std::nullopt);
        const Strings lines = lines_of(o->err);
        ASSERT_EQ(lines.size(), 1u) << o->err;
        EXPECT_TRUE(lines[0].starts_with("An unexpected error occurred during download: "))
            << lines[0];
    }
}

} // namespace

namespace {

TEST(YtDlpVersion, IsTheReleaseThatTheInstalledYtDlpNames) {
    ASSERT_FALSE(find_program("yt-dlp").empty()) << "yt-dlp is not installed";
    CapturedStreams captured;
    const std::optional<std::string> version = yt_dlp_version();
    // Ends the capture before the checks, so that their messages reach the test's output. The
    // captured text can still be read afterwards.
    captured.stop();
    ASSERT_TRUE(version);
    // Accepts year, month and day with an optional further number, as in "2025.11.12.1".
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\d{4}\.\d{2}\.\d{2}(\.\d+)?)")))
        << *version;
    // yt-dlp ends its answer with a line break, which has to be trimmed before the comparison.
    EXPECT_EQ(*version, text::trim(proc::run_captured({"yt-dlp", "--version"}).out));
    EXPECT_EQ(captured.err(), "");
    EXPECT_EQ(captured.out(), "");
}

TEST_F(Download, NoVersionWhenYtDlpCannotSayIt) {
    fs::create_directory("bin");
    write_script("bin/yt-dlp", "exit 2\n");
    struct Case {
        std::string name;
        std::string path;
    };
    // "empty" is never created, so the first case searches a folder that is not there; in the
    // second the program starts but exits with status 2. Both must give no version and print
    // nothing.
    for (const Case& c : std::vector<Case>{{"missing", dir / "empty"}, {"failing", dir / "bin"}}) {
        SCOPED_TRACE(c.name);
        EnvOverride path("PATH", c.path.c_str());
        CapturedStreams captured;
        EXPECT_EQ(yt_dlp_version(), std::nullopt);
        captured.stop();
        EXPECT_EQ(captured.err(), "");
    }
}

// The real yt-dlp gets "--js-runtimes node" only when it takes it (Debian
// 12's 2023.03.04 does not, the current one in Debian 13 does) and node is
// there, and then still downloads.
TEST_F(Download, TheRealYtDlpGetsNodeOnlyWhenItTakesARuntime) {
    ASSERT_FALSE(find_program("yt-dlp").empty()) << "yt-dlp is not installed";
    const std::optional<std::string> version = yt_dlp_version();
    ASSERT_TRUE(version);
    // Worked out from what is installed on the machine, so the test holds with or without node and
    // with old and new releases.
    const bool expected = !find_program("node").empty() && yt_dlp_takes_js_runtimes(*version);
    const std::optional<std::string> runtime = js_runtime_for_yt_dlp();
    EXPECT_EQ(runtime, expected ? std::optional<std::string>("node") : std::nullopt) << *version;

    fs::create_directory("site");
    fs::create_directory("out");
    make_clip("site/a.mp4");
    LocalHttpServer server(dir / "site");
    DownloadOptions options;
    // Passed on even when it is empty, in which case the download must work without the option.
    options.js_runtime = runtime;
    const Outcome o = download(server.url("a.mp4"), "out", std::nullopt, {}, options);
    ASSERT_EQ(o.result, "out/yt_dlp_downloaded_video.mp4") << o.err;
    EXPECT_EQ(read_file(*o.result), read_file("site/a.mp4"));
}

struct RuntimeCase {
    std::string version;
    bool takes;
};

// The quotes make the empty version visible in the output of a failing test.
void PrintTo(const RuntimeCase& c, std::ostream* os) {
    *os << "'" << c.version << "'";
}

class YtDlpRuntimes : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(YtDlpRuntimes, AreTakenFromTheNovember2025ReleaseOn) {
    EXPECT_EQ(yt_dlp_takes_js_runtimes(GetParam().version), GetParam().takes);
}

// The limit is 2025.11.12 itself: the day before fails, and a fourth number on the same day
// passes. 2025.04.30 checks an earlier month of the same year with a higher day, which a
// comparison by day alone would get wrong. Text that is not a version counts as not taking the
// option.
INSTANTIATE_TEST_SUITE_P(
    Download, YtDlpRuntimes,
    ::testing::Values(RuntimeCase{"2025.11.12", true}, RuntimeCase{"2025.11.12.1", true},
                      RuntimeCase{"2026.12.06", true}, RuntimeCase{"2025.11.11", false},
                      RuntimeCase{"2025.04.30", false}, RuntimeCase{"2023.03.04", false},
                      RuntimeCase{"nightly", false}, RuntimeCase{"", false}));

// `today` is part of the case, so the outcome does not depend on the day on which the tests run.
struct AgeCase {
    std::string version;
    std::chrono::sys_days today;
    bool outdated;
};

// Prints the day as a count since 1970-01-01, because sys_days is a point in time without a text
// form of its own here.
void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << "'" << c.version << "' on day " << c.today.time_since_epoch().count();
}

class YtDlpAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(YtDlpAge, IsOutdatedOnlyMoreThan180DaysAfterItsRelease) {
    EXPECT_EQ(yt_dlp_is_outdated(GetParam().version, GetParam().today), GetParam().outdated);
}

using std::chrono::sys_days;
using namespace std::chrono_literals;
// Turns a calendar date into a count of days, so that std::chrono::days can be added to it in the
// table below.
constexpr sys_days day(int y, unsigned m, unsigned d) {
    return sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// The limit is strict: 2023.03.04 plus 180 days is 2023-08-31 and still passes, and one day more
// is outdated. A fourth number does not change the date, so 2025.12.31.2 is one day old on
// 2026-01-01. Whatever gives no valid date is never called outdated: 30 February, month 13, a
// missing day, a fifth number, a dot at the end or trailing letters.
INSTANTIATE_TEST_SUITE_P(
    Download, YtDlpAge,
    ::testing::Values(AgeCase{"2023.03.04", day(2023, 3, 4), false},
                      AgeCase{"2023.03.04", day(2023, 3, 4) + std::chrono::days(180), false},
                      AgeCase{"2023.03.04", day(2023, 3, 4) + std::chrono::days(181), true},
                      AgeCase{"2023.03.04", day(2026, 1, 1), true},
                      AgeCase{"2025.12.31.2", day(2026, 1, 1), false},
                      AgeCase{"2024.01.01.1", day(2026, 1, 1), true},
                      AgeCase{"2026.02.01", day(2026, 1, 1), false}, // newer than today
                      AgeCase{"", day(2026, 1, 1), false},
                      AgeCase{"nightly", day(2026, 1, 1), false},
                      AgeCase{"2023.02.30", day(2026, 1, 1), false},
                      AgeCase{"2023.13.01", day(2026, 1, 1), false},
                      AgeCase{"2023.03", day(2026, 1, 1), false},
                      AgeCase{"2023.03.04.1.2", day(2026, 1, 1), false},
                      AgeCase{"2023.03.04.", day(2026, 1, 1), false},
                      AgeCase{"2023.3.4x", day(2026, 1, 1), false}));

} // namespace
