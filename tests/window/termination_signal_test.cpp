// The program ends by SIGINT, SIGTERM or SIGHUP as it ends by closing its
// window: it leaves through its own way out (stopping its jobs), with
// status 0, instead of being killed by the signal.

#include "support/test_support.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Whether `pid` has a handler for `signal` (the SigCgt mask in /proc).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, EndsTheProgramThroughItsOwnWayOut) {
    const int signal = GetParam();
    char* argv[] = {const_cast<char*>(VC_PROGRAM), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, VC_PROGRAM, nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 1000 && !catches(pid, signal); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(catches(pid, signal));
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

} // namespace
