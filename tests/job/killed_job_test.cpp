// A job's program killed with SIGKILL at many moments (the probes, ffmpeg's
// run, the second file of a batch, the end of a file, a download): within a
// second nothing it started is left, no final name holds anything but a
// whole file, and the next conversion into the folder leaves only whole
// files. Two programs converting into one folder at once keep each other's
// files. The program is the job driver (job_driver.cpp), as a child of the
// test, with the real ffprobe, ffmpeg and yt-dlp.

#include "engine/mov_duration.h"
#include "engine/part_file.h"
#include "platform/path_rules.h"
#include "support/test_support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double clip_seconds = 1.0;

// The job driver as a child of the test, its standard output into a file;
// every process it starts inherits `marker` in its environment.
class Driver {
public:
    Driver(const std::vector<std::string>& arguments, const std::string& marker,
           const std::string& out_file)
        : out_file_(out_file) {
        std::vector<std::string> env_text{"VC_KILL_TEST=" + marker};
        for (char** e = environ; *e != nullptr; ++e)
            env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_text{VC_TEST_JOB};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn(&pid_, VC_TEST_JOB, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Driver() {
        if (!reaped_)
            kill();
    }

    bool started() const { return pid_ > 0; }
    std::string output() const {
        try {
            return read_file(out_file_);
        } catch (const std::exception&) {
            return {};
        }
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        reap();
    }
    // The exit status once it has ended by itself.
    int wait() { return reap(); }

private:
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out_file_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The processes, zombies aside, that carry `marker` in their environment:
// everything the driver started, and what those started in turn.
std::vector<std::string> marked_processes(const std::string& marker) {
    const std::string entry = "VC_KILL_TEST=" + marker;
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environment, stat, comm;
        try {
            environment = read_file("/proc/" + pid + "/environ");
            stat = read_file("/proc/" + pid + "/stat");
            comm = read_file("/proc/" + pid + "/comm");
        } catch (const std::exception&) {
            continue;
        }
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0)
            continue;
        for (size_t start = 0; start < environment.size();) {
            const size_t end = std::min(environment.find('\0', start), environment.size());
            if (environment.compare(start, end - start, entry) == 0) {
                found.push_back(comm.substr(0, comm.find('\n')));
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

bool has(const std::vector<std::string>& processes, const std::string& name) {
    return std::find(processes.begin(), processes.end(), name) != processes.end();
}

enum class Moment { probes, ffmpeg_writes, second_file, end_of_a_file, download };

struct KillCase {
    std::string name;
    Moment moment;
    std::chrono::milliseconds after;
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class KilledJob : public InTempDir, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir("src", 0755), 0);
        ASSERT_EQ(::mkdir("out", 0755), 0);
        // The drivers' private folders go here, where the test sees them.
        ASSERT_EQ(::mkdir("runtime", 0700), 0);
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1), 0);
    }

    // Whether a conversion has written its last progress report: as it
    // ends, the file is being flushed and named. A batch's conversions
    // write theirs in the job's private folder.
    bool a_progress_report_ended() const {
        std::vector<std::string> reports{"ffmpeg_progress.log"};
        for (const auto& job : fs::directory_iterator(dir / "runtime"))
            for (const auto& e : fs::directory_iterator(job.path()))
                if (e.path().extension() == ".progress")
                    reports.push_back(e.path().string());
        for (const std::string& report : reports)
            try {
                if (read_file(report).find("progress=end") != std::string::npos)
                    return true;
            } catch (const std::exception&) {
                // not written yet, or gone with its job
            }
        return false;
    }

    std::string out() const { return dir / "out"; }

    std::vector<std::string> batch() {
        std::vector<std::string> sources;
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            sources.push_back(dir / ("src/" + std::string(name)));
            make_clip(sources.back(),
                      {.width = 1920, .height = 1080, .seconds = clip_seconds, .rate = 25});
        }
        return sources;
    }

    // Whether some part file in out/ holds data.
    bool part_file_written() const {
        for (const auto& e : fs::directory_iterator(out()))
            if (is_part_file_name(e.path().filename().string(), ".mov") && e.file_size() > 0)
                return true;
        return false;
    }

    // Whether the moment of `c` has come for the run marked `marker`.
    bool moment_came(const KillCase& c, const std::string& marker, const Driver& driver) const {
        const std::vector<std::string> running = marked_processes(marker);
        switch (c.moment) {
        case Moment::probes:
            return has(running, "ffprobe");
        case Moment::ffmpeg_writes:
            return has(running, "ffmpeg") && part_file_written();
        case Moment::second_file:
            return driver.output().find("status: Converting video 2 of 3...") != std::string::npos;
        case Moment::end_of_a_file:
            return a_progress_report_ended();
        case Moment::download:
            return has(running, "yt-dlp");
        }
        return false;
    }

    // Every file under a final name in out/ is whole: a converted file of
    // the clip's length, or the downloaded source.
    void expect_final_names_whole() {
        for (const auto& e : fs::directory_iterator(out())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with('.'))
                continue;
            SCOPED_TRACE(name);
            const std::optional<double> length = mov_duration(e.path().string());
            ASSERT_TRUE(length) << "no index: not a whole file";
            EXPECT_NEAR(*length, clip_seconds, 0.15);
            if (name.ends_with(".mov")) {
                EXPECT_EQ(probe(e.path().string())["streams"][0]["codec_name"], "dnxhd");
            }
        }
    }

    std::vector<std::string> hidden_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out()))
            if (e.path().filename().string().starts_with('.'))
                names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_P(KilledJob, LeavesNoProcessNoHalfFileAndTheNextConversionCleansUp) {
    const KillCase& c = GetParam();
    const std::string marker = "killed-" + c.name;
    std::vector<std::string> arguments{out(), "high"};
    std::unique_ptr<LocalHttpServer> server;
    if (c.moment == Moment::download) {
        ASSERT_EQ(::mkdir("site", 0755), 0);
        make_clip(dir / "site/video.mp4",
                  {.width = 1280, .height = 720, .seconds = clip_seconds, .rate = 25});
        server = throttled_server(dir / "server.py", dir / "site", 256 * 1024);
        arguments.push_back(server->url("video.mp4"));
    } else {
        const std::vector<std::string> sources = batch();
        arguments.insert(arguments.end(), sources.begin(), sources.end());
    }

    Driver driver(arguments, marker, dir / "driver.out");
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(eventually([&] { return moment_came(c, marker, driver); }, 120s))
        << driver.output();
    std::this_thread::sleep_for(c.after); // the timing that this case tries
    driver.kill();

    // Within a second nothing it started is left: its tools, the programs
    // they started, its guard.
    EXPECT_TRUE(eventually([&] { return marked_processes(marker).empty(); }, 1s))
        << ::testing::PrintToString(marked_processes(marker));
    expect_final_names_whole();

    // The next conversion into the folder removes what the killed run left.
    const std::string next = dir / "src/next.mp4";
    make_clip(next, {.seconds = clip_seconds});
    Driver again({out(), "medium", next}, marker + "-next", dir / "next.out");
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.wait(), 0) << again.output();
    EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
    expect_final_names_whole();
    EXPECT_TRUE(paths::entry_exists(out() + "/next_DR_compatible.mov"));
    // And the killed job's private folder.
    EXPECT_TRUE(fs::is_empty(dir / "runtime"));
}

// 23 timings: the kill lands at a condition, then after a delay of its own.
std::vector<KillCase> kill_cases() {
    std::vector<KillCase> cases;
    const auto add = [&](const std::string& what, Moment moment,
                         std::initializer_list<int> delays) {
        for (const int ms : delays)
            cases.push_back(
                {what + "_" + std::to_string(ms) + "ms", moment, std::chrono::milliseconds(ms)});
    };
    add("during_the_probes", Moment::probes, {0, 5, 15, 30, 60});
    add("while_ffmpeg_writes", Moment::ffmpeg_writes, {0, 40, 120, 250, 400});
    add("during_the_second_file", Moment::second_file, {0, 100, 300, 600});
    add("as_a_file_ends", Moment::end_of_a_file, {0, 1, 3, 8, 20});
    add("while_downloading", Moment::download, {0, 300, 800, 1500});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AtManyMoments, KilledJob, ::testing::ValuesIn(kill_cases()),
                         [](const auto& p) { return p.param.name; });

// Two programs convert a clip of the same name into one folder at once:
// neither removes the other's part file, and both outputs come out whole
// under names of their own.
TEST_F(KilledJob, TwoProgramsConvertingIntoOneFolderKeepEachOthersFiles) {
    ASSERT_EQ(::mkdir("src/other", 0755), 0);
    const std::string first = dir / "src/clip.mp4";
    const std::string second = dir / "src/other/clip.mp4";
    make_clip(first, {.width = 1920, .height = 1080, .seconds = clip_seconds, .rate = 25});
    make_clip(second, {.width = 1920, .height = 1080, .seconds = clip_seconds, .rate = 25});
    Driver one({out(), "archive", first}, "two-1", dir / "one.out");
    ASSERT_TRUE(eventually([&] { return part_file_written(); }, 120s)) << one.output();
    // The second starts (and cleans the folder) while the first writes.
    Driver two({out(), "archive", second}, "two-2", dir / "two.out");
    EXPECT_EQ(one.wait(), 0) << one.output();
    EXPECT_EQ(two.wait(), 0) << two.output();

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"clip_DR_compatible.mov", "clip_DR_compatible_1.mov"}));
    expect_final_names_whole();
}

} // namespace
