// A program killed without a chance to stop its children (SIGKILL): the
// guard ends them and what they started. The "program" is a forked copy of
// the test process that runs children as the program does.

#include "platform/child_guard.h"
#include "platform/child_process.h"
#include "support/test_support.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace testing_support;
using namespace std::chrono_literals;

// Whether `pid` has ended (a zombie that no one reaped counts as ended).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A forked copy of this process that runs `body`, then waits to be killed,
// with a pipe each way: it reports numbers, and waits for a go when asked.
class Program {
public:
    explicit Program(const std::function<void(Program&)>& body) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            up_ = up[1];
            down_ = down[0];
            body(*this);
            for (;;)
                ::pause();
        }
        ::close(up[1]);
        ::close(down[0]);
        up_ = up[0];
        down_ = down[1];
    }
    ~Program() {
        kill();
        ::close(up_);
        ::close(down_);
    }

    pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ > 0 && !killed_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            killed_ = true;
        }
    }
    // The program's side.
    void report(pid_t number) { [[maybe_unused]] ssize_t n = ::write(up_, &number, sizeof number); }
    void await_go() {
        char go = 0;
        [[maybe_unused]] ssize_t n = ::read(down_, &go, 1);
    }
    // The test's side.
    pid_t next_report() {
        pid_t number = -1;
        return ::read(up_, &number, sizeof number) == sizeof number ? number : -1;
    }
    void go() { [[maybe_unused]] ssize_t n = ::write(down_, "g", 1); }

private:
    pid_t pid_ = -1;
    int up_ = -1, down_ = -1;
    bool killed_ = false;
};

// A child run on a thread of its own that outlives the call.
void run_in_background(const proc::Command& command) {
    std::thread([command] {
        try {
            proc::run_captured(command);
        } catch (...) {
        }
    }).detach();
}

TEST(ChildGuard, AKilledProgramsChildrenAndWhatTheyStartedEndWithinASecond) {
    Program program([](Program& self) {
        // The guard starts with the first child, on a thread that ends at
        // once; the children started later live on all the same.
        std::thread([] { proc::run_captured({"true"}); }).join();
        self.report(proc::child_guard_pid());
        // A child that starts another program in its group, as yt-dlp
        // starts ffmpeg to merge.
        run_in_background({"sh", "-c", "sleep 1000.25 & sleep 1000.5"});
    });
    const pid_t guard = program.next_report();
    ASSERT_GT(guard, 0);
    ASSERT_TRUE(eventually([] {
        return !processes_with_argument("1000.25").empty() &&
               !processes_with_argument("1000.5").empty();
    }));
    // Signals meant for the program, or from its terminal, leave the guard
    // running: it must outlive the program.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        ASSERT_EQ(::kill(guard, sig), 0);
    ASSERT_TRUE(eventually([&] { return state_of(guard) == 'S'; }, 2s));
    EXPECT_FALSE(ended(guard));
    EXPECT_TRUE(eventually([] { return !processes_with_argument("1000.25").empty(); }, 1s));

    program.kill();
    EXPECT_TRUE(eventually(
        [&] {
            return processes_with_argument("1000.25").empty() &&
                   processes_with_argument("1000.5").empty() && ended(guard);
        },
        1s));
}

// The guard holds nothing of the program's: no descriptor but its socket,
// not the working directory, not the program's process group; and it is
// not among the program's children, which the program waits for.
TEST(ChildGuard, TheGuardHoldsNothingOfTheProgramsAndIsNoChildOfIt) {
    TempDir dir;
    proc::start_child_guard();
    const pid_t guard = proc::child_guard_pid();
    ASSERT_GT(guard, 0);
    std::vector<std::string> fds;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(guard) + "/fd"))
        fds.push_back(e.path().filename().string());
    EXPECT_EQ(fds, std::vector<std::string>{"0"});
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(guard) + "/cwd"), "/");
    EXPECT_EQ(process_group_of(guard), guard);
    EXPECT_TRUE(child_processes().empty());
    EXPECT_EQ(read_file("/proc/" + std::to_string(guard) + "/comm"),
              std::string(proc::guard_process_name) + "\n");
}

// A guard that someone killed while the program lives is started again at
// the next child's start, and still ends the children that were running.
TEST(ChildGuard, AGuardThatWasKilledIsReplacedAndKnowsTheRunningChildren) {
    Program program([](Program& self) {
        run_in_background({"sleep", "1000.75"});
        while (processes_with_argument("1000.75").empty())
            std::this_thread::sleep_for(10ms);
        self.report(proc::child_guard_pid());
        self.await_go();
        proc::run_captured({"true"});
        self.report(proc::child_guard_pid());
    });
    const pid_t first = program.next_report();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ended(first); }, 5s));
    program.go();
    const pid_t second = program.next_report();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(processes_with_argument("1000.75").empty());

    program.kill();
    EXPECT_TRUE(eventually(
        [&] { return processes_with_argument("1000.75").empty() && ended(second); }, 1s));
}

} // namespace
