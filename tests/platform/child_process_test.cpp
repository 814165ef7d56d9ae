/*
 * Runs real shell scripts and small tools as child processes and checks what comes back. A run
 * blocks its calling thread, then returns the output or throws, so whatever must happen meanwhile,
 * such as a stop or a kill, comes from another thread or from the line callback. Scripts and tests
 * tell each other how far they are through files in the test's temporary directory. The exception
 * type tells the failures apart: a missing program, one that cannot be started, a bad exit or
 * signal, or a stop that came first.
 */
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "platform/text_reading.h"
#include "platform/unique_fd.h"
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {
using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ChildProcess : public InTempDir {};

TEST_F(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    // printf repeats its format for each argument, so a bar closes each one and the empty last
    // argument still shows, as the second bar of "-leading||".
    const proc::CapturedOutput out = proc::run_captured(
        {"printf", "%s|", "two words", "it's \"quoted\"", "$(echo no)", "-leading", ""});
    EXPECT_EQ(out.out, "two words|it's \"quoted\"|$(echo no)|-leading||");
    EXPECT_EQ(out.err, "");
}

TEST_F(ChildProcess, ReadsBothStreamsTogetherWithoutHanging) {
    // Megabytes on standard error before a word on standard output: a reader
    // that drained one pipe after the other would wait forever.
    const proc::CapturedOutput out =
        proc::run_captured({"sh", "-c", "head -c 8000000 /dev/zero | tr '\\0' x >&2; echo done"});
    EXPECT_EQ(out.out, "done\n");
    EXPECT_EQ(out.err.size(), 8000000u);
}

// Standard output line by line while the child runs: each line as its
// bytes, whatever they are, and standard error kept as text.
TEST_F(ChildProcess, HandsStandardOutputOverLineByLineWhileTheChildRuns) {
    std::vector<std::string> lines;
    // The script goes on once the callback has created "seen" at the first line. If lines came
    // only after the child's end, it would give up after 3000 waits of 0.01 s, about 30 s, and
    // print "never seen".
    const proc::CapturedOutput out = proc::run_reading_lines(
        {"sh", "-c",
         "printf 'one\\ntwo\\r\\n\\nthree\\rno text \\377\\n'; echo said >&2\n"
         "i=0; while [ ! -e seen ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
         "[ -e seen ] || echo 'never seen'\n"
         "head -c 70000 /dev/zero | tr '\\0' x; printf '\\nafter the long one\\nlast'"},
        [&](std::string_view line) {
            lines.emplace_back(line);
            if (lines.size() == 1)
                write_file("seen", "");
        });
    // A line feed, a carriage return or the two together end a line, and the last line needs no
    // end. The empty line and the one of 70000 bytes are not handed over.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "no text \xff",
                                               "after the long one", "last"}));
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "said\n");
}

TEST_F(ChildProcess, ReadingLinesIsStrictLikeACapturedRun) {
    std::vector<std::string> lines;
    try {
        proc::run_reading_lines({"sh", "-c", "echo progress; echo failed >&2; exit 3"},
                                [&](std::string_view line) { lines.emplace_back(line); });
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.exit_status(), 3);
        EXPECT_EQ(failure.stderr_text(), "failed\n");
    }
    EXPECT_EQ(lines, std::vector<std::string>{"progress"});
}

TEST_F(ChildProcess, InheritsWorkingDirectoryAndEnvironment) {
    EnvOverride var("VC_TEST_VALUE", "from parent");
    const proc::CapturedOutput out =
        proc::run_captured({"sh", "-c", "pwd; printf %s \"$VC_TEST_VALUE\""});
    EXPECT_EQ(out.out, paths::current_dir() + "\nfrom parent");
}

TEST_F(ChildProcess, TheChildGetsNoOtherOpenFiles) {
    UniqueFd extra(::open(".", O_RDONLY | O_CLOEXEC));
    const proc::CapturedOutput out = proc::run_captured({"sh", "-c", "ls /proc/$$/fd"});
    EXPECT_EQ(out.out, "0\n1\n2\n");
}

TEST_F(ChildProcess, TheChildReadsNothingOfTheProgramsStandardInput) {
    StandardInputFrom typed("typed\n");
    // cat ends only at the end of its input, so an empty result shows that the child got neither
    // the typed line nor an input that stays open.
    EXPECT_EQ(proc::run_captured({"cat"}).out, "");
}

TEST_F(ChildProcess, CapturedTextHasItsLineEndsNormalised) {
    // The doubled backslashes leave the escapes to printf, which writes the real bytes. CR LF
    // becomes one line feed, and so does a lone CR.
    const proc::CapturedOutput out = proc::run_captured({"printf", "a\\r\\nb\\rc"});
    EXPECT_EQ(out.out, "a\nb\nc");
}

TEST_F(ChildProcess, OutputThatIsNotTextFailsTheRead) {
    // The octal escape makes the byte 0xFF, which occurs in no valid UTF-8. Reading by lines hands
    // the same byte over as it is.
    EXPECT_THROW(proc::run_captured({"printf", "\\377"}), text::DecodeError);
}

TEST_F(ChildProcess, ANonZeroExitCarriesCommandStatusAndStandardError) {
    try {
        proc::run_captured({"sh", "-c", "echo out; echo 'went wrong' >&2; exit 3"});
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.exit_status(), 3);
        EXPECT_EQ(failure.signal(), std::nullopt);
        EXPECT_EQ(failure.stderr_text(), "went wrong\n");
        EXPECT_EQ(failure.command().front(), "sh");
        // A quote inside single quotes is written by closing them, adding the quote in double
        // quotes and opening them again.
        EXPECT_STREQ(failure.what(), "Command 'sh -c 'echo out; echo '\"'\"'went wrong'\"'\"' "
                                     ">&2; exit 3'' returned non-zero exit status 3.");
    }
}

TEST_F(ChildProcess, AChildKilledByASignalIsAnExitFailureNamingIt) {
    try {
        proc::run_captured({"sh", "-c", "kill -KILL $$"});
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.signal(), SIGKILL);
        EXPECT_EQ(failure.exit_status(), std::nullopt);
        EXPECT_NE(std::string(failure.what()).find("SIGKILL"), std::string::npos);
    }
}

TEST_F(ChildProcess, AProgramThatDoesNotExistIsALaunchFailure) {
    for (const std::string name : {"no-such-program-here", "", "./missing", "/nowhere/x"}) {
        EXPECT_THROW(proc::run_captured({name}), proc::LaunchFailure) << "'" << name << "'";
        EXPECT_THROW(proc::run_logged({name}, STDOUT_FILENO), proc::LaunchFailure)
            << "'" << name << "'";
    }
}

TEST_F(ChildProcess, AProgramThatCannotBeStartedIsAnOrdinaryError) {
    write_file("noexec", "#!/bin/sh\necho hi\n");
    ::chmod("noexec", 0644);
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    write_file("not-a-program", "just text\n");
    ::chmod("not-a-program", 0755);
    // These three exist but cannot run: a file without execute permission, a directory, and a file
    // with neither a #! line nor a program format.
    for (const std::string name : {"./noexec", "./folder", "./not-a-program"}) {
        // The two specific types are caught first: handlers are tried in order, and the general
        // one would take them too if they derived from std::system_error.
        try {
            proc::run_captured({name});
            FAIL() << name << " ran";
        } catch (const proc::LaunchFailure&) {
            FAIL() << name << " counted as missing";
        } catch (const proc::ExitFailure&) {
            FAIL() << name << " counted as exit failure";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST_F(ChildProcess, TheSearchPathIsConsultedAtEachRun) {
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    write_script("bin/vc-fake-tool", "echo fake\n");
    // This failed lookup must not be remembered, or the second run would miss the tool.
    EXPECT_THROW(proc::run_captured({"vc-fake-tool"}), proc::LaunchFailure);
    PathPrepend path(dir / "bin");
    EXPECT_EQ(proc::run_captured({"vc-fake-tool"}).out, "fake\n");
}

TEST_F(ChildProcess, ALoggedRunSharesOneWritePositionForBothStreams) {
    UniqueFd log(::open("run.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Both streams must share one open file: with a position for each, "2" would overwrite "1", as
    // the file is not opened for appending.
    proc::run_logged({"sh", "-c", "echo 1; echo 2 >&2; echo 3; echo 4 >&2"}, log.get());
    log.reset();
    EXPECT_EQ(read_file("run.log"), "1\n2\n3\n4\n");
}

TEST_F(ChildProcess, ALoggedRunIsStrictToo) {
    UniqueFd log(::open("run.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    try {
        proc::run_logged({"sh", "-c", "echo oops >&2; exit 1"}, log.get());
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.exit_status(), 1);
        // Standard error went into the log, so the exception has none to carry.
        EXPECT_EQ(failure.stderr_text(), "");
    }
    EXPECT_EQ(read_file("run.log"), "oops\n");
}

// Stopping from another thread.

TEST_F(ChildProcess, AStopTerminatesTheRunningChild) {
    std::stop_source stop;
    std::thread stopper([&] {
        // The delay lets the child start first; a stop before the start would end in proc::Stopped
        // instead of an exit failure.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    try {
        proc::run_captured({"sleep", "30"}, stop.get_token());
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.signal(), SIGTERM);
    }
    stopper.join();
    EXPECT_LT(Clock::now() - start, 4s);
}

TEST_F(ChildProcess, AChildThatIgnoresTheStopIsKilledAfterTheGracePeriod) {
    std::stop_source stop;
    std::thread stopper([&] {
        // The shell needs this time to set its trap; a SIGTERM before that would end it at once.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    UniqueFd log(::open("run.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const auto start = Clock::now();
    try {
        // The shell ignores SIGTERM and so does the sleep it becomes.
        proc::run_logged({"sh", "-c", "trap '' TERM; echo ready; exec sleep 60"}, log.get(),
                         stop.get_token());
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.signal(), SIGKILL);
    }
    stopper.join();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, proc::kill_grace_period);
    EXPECT_LT(took, proc::kill_grace_period + 10s);
}

// The stop reaches what the child started in turn: a tool that runs another
// (yt-dlp merging with ffmpeg) leaves nothing behind. The script writes its
// pid, which is also its process group's id, once its own child is running.
struct GroupCase {
    std::string name;
    bool script_ignores_term;
    std::string background; // the shell command run in the background
    int expected_signal;    // what ends the script itself
    bool waits_for_grace_period;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

class StopReachesTheGroup : public ChildProcess, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(StopReachesTheGroup, NoMemberOfTheGroupIsLeft) {
    const GroupCase& c = GetParam();
    // The order matters: the trap comes first so that the background command inherits it, "ready"
    // tells that this command runs, and only then is the id written. Writing to another name and
    // renaming it makes "group" appear with its content complete.
    write_script("tool", std::string(c.script_ignores_term ? "trap '' TERM\n" : "") + "( " +
                             c.background + " ) &\n" +
                             "while [ ! -e ready ]; do sleep 0.01; done\n"
                             "echo $$ > group.tmp && mv group.tmp group\n"
                             "wait\n");
    std::stop_source stop;
    std::jthread stopper([&] {
        // If this wait runs out, the stop comes all the same, so the run can still end and the
        // missing file is reported below.
        eventually([] { return paths::entry_exists("group"); });
        stop.request_stop();
    });
    const auto start = Clock::now();
    try {
        proc::run_captured({"./tool"}, stop.get_token());
        FAIL() << "no exit failure";
    } catch (const proc::ExitFailure& failure) {
        EXPECT_EQ(failure.signal(), c.expected_signal);
    }
    const auto took = Clock::now() - start;
    stopper.join();

    ASSERT_TRUE(paths::entry_exists("group"));
    const int group = std::stoi(read_file("group"));
    // Checked at once: the run ends only when its whole group has.
    EXPECT_EQ(processes_in_group(group), std::vector<int>{});
    // A group can outlast its script: in the second case the script dies of SIGTERM at once, but
    // the run lasts until the grandchild is killed after the grace period.
    if (c.waits_for_grace_period) {
        EXPECT_GE(took, proc::kill_grace_period);
    }
    EXPECT_LT(took, proc::kill_grace_period + 3s);
}

// The commands that ignore SIGTERM set their trap before they touch "ready", so the stop cannot
// come before the signal is ignored.
INSTANTIATE_TEST_SUITE_P(
    ChildProcess, StopReachesTheGroup,
    ::testing::Values(GroupCase{"grandchild ends on SIGTERM", false, "touch ready; exec sleep 1000",
                                SIGTERM, false},
                      GroupCase{"grandchild ignores SIGTERM until SIGKILL", false,
                                "trap '' TERM; touch ready; exec sleep 1000", SIGTERM, true},
                      GroupCase{"whole group ignores SIGTERM", true,
                                "trap '' TERM; touch ready; exec sleep 1000", SIGKILL, true}),
    [](const auto& test_case) {
        // GoogleTest takes only letters, digits and underscores here: the first name becomes
        // "grandchild_ends_on_SIGTERM". The cast below keeps negative char values from
        // std::isalnum, which is undefined for them.
        std::string name = test_case.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ChildProcess, AGroupLeftBehindByAChildThatEndedByItselfIsLeftAlone) {
    // The sleep's streams are sent elsewhere, since a background process that kept the pipes open
    // would keep a reader from seeing their end.
    write_script("tool", "sleep 1000 > /dev/null 2>&1 &\necho $! > grandchild\n");
    proc::run_captured({"./tool"});
    const int grandchild = std::stoi(read_file("grandchild"));
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild was stopped";
    ::kill(grandchild, SIGKILL);
}

TEST_F(ChildProcess, AStopBeforeTheStartStartsNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(proc::run_captured({"touch", "started"}, stop.get_token()), proc::Stopped);
    EXPECT_FALSE(paths::entry_exists("started"));
}

TEST_F(ChildProcess, AFinishedRunIgnoresALaterStop) {
    std::stop_source stop;
    EXPECT_EQ(proc::run_captured({"echo", "hi"}, stop.get_token()).out, "hi\n");
    // Stop callbacks run inside request_stop(), so one left over from the run would act here, on a
    // child that is gone.
    stop.request_stop();
}

TEST(DescribeCommand, QuotesOnlyWhatAShellWouldNeedQuoted) {
    EXPECT_EQ(proc::describe_command({"ffmpeg", "-i", "/v/a b.mp4", "it's", "", "x=1,y:2"}),
              "ffmpeg -i '/v/a b.mp4' 'it'\"'\"'s' '' x=1,y:2");
}

} // namespace

namespace {

TEST_F(ChildProcess, KillingAllRunningChildrenEndsEveryRunAndItsGroupAtOnce) {
    std::vector<std::thread> runs;
    std::atomic<int> killed{0};
    const std::vector<std::string> group_files{"group-0", "group-1", "group-2"};
    for (const std::string& group_file : group_files)
        runs.emplace_back([&] {
            // sh -c takes the argument after the script as $0, which is how each shell learns its
            // own file name.
            try {
                // A grandchild that ignores SIGTERM, and the group's id
                // written once it runs.
                proc::run_captured({"sh", "-c",
                                    "trap '' TERM; sleep 60 & echo $$ > $0.tmp && mv $0.tmp $0; "
                                    "wait",
                                    group_file});
            } catch (const proc::ExitFailure& failure) {
                if (failure.signal() == SIGKILL)
                    ++killed;
            }
        });
    // Killing earlier could miss a run whose child has not started yet.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(group_files.begin(), group_files.end(),
                           [](const std::string& f) { return paths::entry_exists(f); });
    }));
    const auto start = Clock::now();
    proc::kill_running_children();
    for (std::thread& t : runs)
        t.join();
    EXPECT_EQ(killed, 3);
    // The scripts ignore SIGTERM, so a kill that began with it and then waited would take at least
    // the grace period.
    EXPECT_LT(Clock::now() - start, proc::kill_grace_period);
    for (const std::string& group_file : group_files) {
        const int group = std::stoi(read_file(group_file));
        // Polled, unlike in the stop test, so that members of the group have a moment to go after
        // the run itself has ended.
        EXPECT_TRUE(eventually([&] { return processes_in_group(group).empty(); })) << group_file;
    }
}

} // namespace
