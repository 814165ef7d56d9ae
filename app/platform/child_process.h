#pragma once
// Running outside programs as child processes.
//
// A program is started with an argument vector, never through a shell; a
// name without "/" is looked up in the search path at each run. The child
// inherits the environment and the working directory; its standard input is
// /dev/null, so nothing typed at the program reaches it. Every run is strict:
//   - the program does not exist (the empty name included): LaunchFailure;
//   - it exits with a status other than 0 or is killed by a signal:
//     ExitFailure, carrying the command, the status and, for a captured run,
//     the captured standard error;
//   - it exists but cannot be started (no execute permission, a folder, not
//     an executable format): std::system_error.
//
// Each child leads a process group of its own, which the programs it starts
// join. A run can be stopped from another thread through its
// std::stop_token: the whole group gets SIGTERM, and SIGKILL if any member
// is still there 5 seconds later, also when the child itself has already
// ended. The run ends only when the group has, and then as the child's exit
// dictates (usually an ExitFailure). A stop requested before the child was
// started throws Stopped instead of starting it. A child that ends by itself
// leaves its group alone.
//
// Each group is also watched by the child guard (child_guard.h), which ends
// it when the program itself ends without stopping it (killed, crashed).
// spawn.h says how a child is started.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace proc {

using Command = std::vector<std::string>;

class LaunchFailure : public std::runtime_error {
public:
    LaunchFailure(std::string program, const std::string& description)
        : std::runtime_error(description), program_(std::move(program)) {}
    const std::string& program() const noexcept { return program_; }

private:
    std::string program_;
};

class ExitFailure : public std::runtime_error {
public:
    ExitFailure(Command command, int exit_status, int signal, std::string stderr_text);

    const Command& command() const noexcept { return command_; }
    // The exit status, or nothing when a signal ended the child.
    std::optional<int> exit_status() const noexcept;
    // The signal that ended the child, or nothing when it exited.
    std::optional<int> signal() const noexcept;
    // The captured standard error (empty for a logged run).
    const std::string& stderr_text() const noexcept { return stderr_; }

private:
    Command command_;
    int exit_status_;
    int signal_;
    std::string stderr_;
};

// A stop was requested before the child could be started.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("The operation was cancelled.") {}
};

struct CapturedOutput {
    std::string out; // standard output, decoded as text
    std::string err; // standard error, decoded as text
};

// Runs `command`, reading both of its output streams together until the child
// has ended. The two streams are decoded as text (text::DecodeError when they
// do not decode); that happens before the exit status is judged.
CapturedOutput run_captured(const Command& command, std::stop_token stop = {});

// Called with each line of a child's standard output as it comes, on the
// thread that runs the child: the line's bytes as written, without its end
// (a line feed or a carriage return), not decoded, so that a line that is
// no text cannot end the run. The last line may lack its end; empty lines
// are not handed over.
using LineReader = std::function<void(std::string_view line)>;

// The longest line handed to a LineReader: a longer one is dropped whole,
// so that output without line ends cannot fill the memory.
inline constexpr size_t longest_line = 64 * 1024;

// Runs `command` like run_captured, but hands its standard output line by
// line to `on_line` while it runs instead of keeping it; only standard
// error is decoded and kept (CapturedOutput::out stays empty).
CapturedOutput run_reading_lines(const Command& command, const LineReader& on_line,
                                 std::stop_token stop = {});

// Runs `command` with `fd` as both standard output and standard error, so the
// two streams share one write position in the file.
void run_logged(const Command& command, int fd, std::stop_token stop = {});

// How long a stopped child may take to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kill_grace_period{5};

// Sends SIGKILL at once to the group of every child that a run is waiting
// for, for a program that must end now and cannot wait for the grace period.
void kill_running_children() noexcept;

// The command as one line for messages: arguments joined by spaces, quoted
// like a shell would need them.
std::string describe_command(const Command& command);

} // namespace proc
