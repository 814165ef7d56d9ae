#include "platform/child_process.h"

#include "platform/child_guard.h"
#include "platform/spawn.h"
#include "platform/text_reading.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;

// The process-descriptor call, straight through the kernel: the descriptor
// becomes readable when the child ends, which poll can wait for together
// with the pipes.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Whether a process that has not yet ended (zombies do not count) belongs to
// process group `pgid`. The kernel offers no call for this, so /proc is read;
// it is only asked while a stopped run waits for its group to go.
bool group_has_live_members(pid_t pgid) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc_dir(::opendir("/proc"), ::closedir);
    if (!proc_dir)
        return false;
    while (const dirent* entry = ::readdir(proc_dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        UniqueFd stat(
            ::open(("/proc/" + std::string(name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
        std::array<char, 512> buf{};
        const ssize_t n = stat ? ::read(stat.get(), buf.data(), buf.size() - 1) : -1;
        if (n <= 0)
            continue; // gone meanwhile
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parens.
        const char* close = std::strrchr(buf.data(), ')');
        char state = 0;
        int parent = 0, group = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d %d", &state, &parent, &group) == 3 &&
            group == pgid && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string exit_failure_message(const Command& command, int exit_status, int sig) {
    if (sig != 0)
        return "Command '" + describe_command(command) + "' was terminated by signal " +
               signal_name(sig) + " (" + std::to_string(sig) + ").";
    return "Command '" + describe_command(command) + "' returned non-zero exit status " +
           std::to_string(exit_status) + ".";
}

// Every child that a run is waiting for and has not yet reaped, by its pid,
// which is also the id of its process group. A child leaves the set before it
// is reaped, so while it is in the set its pid cannot have been given to
// another process and signalling its group is safe.
class RunningChildren {
public:
    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.insert(pid);
    }
    void remove(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
    }
    void kill_all() noexcept {
        std::lock_guard lock(mutex_);
        for (pid_t pid : pids_)
            ::kill(-pid, SIGKILL);
    }

private:
    std::mutex mutex_;
    std::set<pid_t> pids_;
};

RunningChildren& running_children() {
    static RunningChildren* children = new RunningChildren; // lives until the process ends
    return *children;
}

// A started child and the process group it leads. Whatever happens to the
// run, the child is waited for: if the run is left early by an exception, the
// group is killed first so that no zombie or stray process outlives it.
//
// The group is signalled by its id, the child's pid, with kill(-pid). That
// number cannot name anyone else while the child is not reaped: even as a
// zombie the child holds its pid, and with it the group id. Once reaped, the
// number is free again as soon as the group is empty, and a new process that
// got it could lead a group of its own by the same id; so the group is only
// ever signalled before the child is reaped, and a stopped run keeps its
// exited child unreaped until the rest of the group has gone.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid), pidfd_(pidfd_open(pid)) {
        if (!pidfd_) {
            const int e = errno;
            kill_and_reap();
            throw std::system_error(e, std::generic_category(), "pidfd_open");
        }
        running_children().add(pid_);
    }
    ~Child() {
        if (!reaped_)
            kill_and_reap();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pidfd() const noexcept { return pidfd_.get(); }
    bool reaped() const noexcept { return reaped_; }
    int wait_status() const noexcept { return status_; }

    // Sends `sig` to the child's whole group (see above why only before the
    // child is reaped).
    void send_to_group(int sig) noexcept {
        if (!reaped_)
            ::kill(-pid_, sig);
    }

    // Whether the group still has a member besides the child itself.
    bool group_lives_on() const { return !reaped_ && group_has_live_members(pid_); }

    void reap() {
        running_children().remove(pid_);
        stop_guarding(pid_);
        for (;;) {
            if (::waitpid(pid_, &status_, 0) == pid_)
                break;
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        reaped_ = true;
    }

private:
    void kill_and_reap() noexcept {
        running_children().remove(pid_);
        // The group exists from the spawn on: spawn_child returns only after
        // the child has joined it.
        ::kill(-pid_, SIGKILL);
        stop_guarding(pid_);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    pid_t pid_;
    UniqueFd pidfd_;
    bool reaped_ = false;
    int status_ = 0;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Stream {
    UniqueFd fd;
    std::string data; // everything read; with a reader, only the unfinished line
    const LineReader* on_line = nullptr;
    bool overlong = false; // the unfinished line is longer than longest_line
};

// Hands the finished lines of `s.data` to its reader and keeps the
// unfinished one; `at_end`, that one too.
void hand_over_lines(Stream& s, bool at_end) {
    size_t start = 0;
    for (size_t end; (end = s.data.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
        if (end > start && !s.overlong && end - start <= longest_line)
            (*s.on_line)(std::string_view(s.data).substr(start, end - start));
        s.overlong = false;
    }
    s.data.erase(0, start);
    if (s.data.size() > longest_line) {
        s.data.clear();
        s.overlong = true;
    }
    if (at_end) {
        if (!s.data.empty() && !s.overlong)
            (*s.on_line)(s.data);
        s.data.clear();
    }
}

// A stop in progress: SIGTERM to the child's group at once, SIGKILL to what
// is left of it after the grace period.
struct GroupStop {
    bool term_sent = false;
    bool kill_sent = false;
    Clock::time_point kill_deadline{};

    void begin(Child& child) {
        child.send_to_group(SIGTERM);
        term_sent = true;
        kill_deadline = Clock::now() + kill_grace_period;
    }
    void kill_when_due(Child& child) {
        if (term_sent && !kill_sent && Clock::now() >= kill_deadline) {
            child.send_to_group(SIGKILL);
            kill_sent = true;
        }
    }
};

// How often a stopped run looks whether the rest of its group has gone: the
// members are not this process's children, so nothing tells it when.
constexpr std::chrono::milliseconds group_check_interval{50};

// The poll time-out in milliseconds (-1: none) while the child runs or, after
// a stop, while its group outlives it.
int poll_timeout_ms(const GroupStop& stop, bool child_exited) {
    if (!stop.term_sent)
        return -1;
    if (stop.kill_sent)
        return static_cast<int>(group_check_interval.count());
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(stop.kill_deadline - Clock::now());
    const auto wait = child_exited ? std::min(left, group_check_interval) : left;
    return wait.count() > 0 ? static_cast<int>(wait.count()) + 1 : 0;
}

// Reads what `fd` holds into its stream, closing the stream at its end.
void drain(std::vector<Stream*>& streams, int fd, std::array<char, 65536>& buf) {
    for (Stream* s : streams) {
        if (s->fd.get() != fd)
            continue;
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            s->data.append(buf.data(), static_cast<size_t>(n));
            if (s->on_line != nullptr)
                hand_over_lines(*s, false);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            s->fd.reset();
            if (s->on_line != nullptr)
                hand_over_lines(*s, true);
        }
    }
}

void close_streams(std::vector<Stream*>& streams) {
    for (Stream* s : streams)
        s->fd.reset();
}

bool any_open(const std::vector<Stream*>& streams) {
    return std::any_of(streams.begin(), streams.end(),
                       [](const Stream* s) { return static_cast<bool>(s->fd); });
}

// Waits for the child while draining `streams`, and carries out a stop
// request that arrives through `wake_fd`. A child that ends by itself is
// reaped at once and its group left alone; after a stop the child stays
// unreaped until no other member of its group is left, so that the group's
// id cannot pass to someone else while SIGKILL may still be sent to it.
class Supervisor {
public:
    Supervisor(Child& child, int wake_fd, std::vector<Stream*>& streams)
        : child_(child), wake_fd_(wake_fd), streams_(streams) {}

    void run() {
        for (;;) {
            if (exited_ && !child_.reaped() && !(stop_.term_sent && child_.group_lives_on()))
                child_.reap();
            if (child_.reaped() && !any_open(streams_))
                return;
            std::vector<pollfd> fds = watched();
            const int r = ::poll(fds.data(), fds.size(), poll_timeout_ms(stop_, exited_));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            stop_.kill_when_due(child_);
            for (const pollfd& p : fds)
                if (p.revents != 0)
                    on_ready(p.fd);
        }
    }

private:
    // What one round waits on: the child's end, a stop request, output.
    std::vector<pollfd> watched() const {
        std::vector<pollfd> fds;
        if (!exited_)
            fds.push_back({child_.pidfd(), POLLIN, 0});
        if (!stop_.term_sent)
            fds.push_back({wake_fd_, POLLIN, 0});
        for (const Stream* s : streams_)
            if (s->fd)
                fds.push_back({s->fd.get(), POLLIN, 0});
        return fds;
    }

    void on_ready(int fd) {
        if (fd == wake_fd_) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
            stop_.begin(child_);
            // A child that has ended by itself leaves its group alone, but
            // what it started may still hold its pipes: no more waiting.
            if (child_.reaped())
                close_streams(streams_);
        } else if (fd == child_.pidfd()) {
            exited_ = true;
            // The stopped child's group may still hold its pipes; do not
            // wait for them.
            if (stop_.term_sent)
                close_streams(streams_);
        } else {
            drain(streams_, fd, buf_);
        }
    }

    Child& child_;
    const int wake_fd_;
    std::vector<Stream*>& streams_;
    GroupStop stop_;
    bool exited_ = false;
    std::array<char, 65536> buf_{};
};

void supervise(Child& child, int wake_fd, std::vector<Stream*>& streams) {
    Supervisor(child, wake_fd, streams).run();
}

struct Outcome {
    int exit_status = 0;
    int signal = 0;
};

Outcome outcome_of(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return {0, WTERMSIG(wait_status)};
    return {WEXITSTATUS(wait_status), 0};
}

// Runs the child from start to end with `redirections`; `streams` are
// drained while it runs, and the descriptors in `close_after_spawn` (the
// child's ends of its pipes) are closed here once the child has its own
// copies.
Outcome run(const Command& command, std::stop_token stop,
            const std::vector<Redirection>& redirections, std::vector<Stream*>& streams,
            std::vector<UniqueFd*> close_after_spawn) {
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    std::stop_callback on_stop(stop, [fd = wake.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    });
    if (stop.stop_requested())
        throw Stopped();

    Child child(spawn_child(command, redirections));
    for (UniqueFd* fd : close_after_spawn)
        fd->reset();
    supervise(child, wake.get(), streams);
    return outcome_of(child.wait_status());
}

} // namespace

void kill_running_children() noexcept {
    running_children().kill_all();
}

ExitFailure::ExitFailure(Command command, int exit_status, int sig, std::string stderr_text)
    : std::runtime_error(exit_failure_message(command, exit_status, sig)),
      command_(std::move(command)), exit_status_(exit_status), signal_(sig),
      stderr_(std::move(stderr_text)) {}

std::optional<int> ExitFailure::exit_status() const noexcept {
    return signal_ == 0 ? std::optional<int>(exit_status_) : std::nullopt;
}

std::optional<int> ExitFailure::signal() const noexcept {
    return signal_ != 0 ? std::optional<int>(signal_) : std::nullopt;
}

CapturedOutput run_captured(const Command& command, std::stop_token stop) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const std::vector<Redirection> redirections{{out.write_end.get(), STDOUT_FILENO},
                                                {err.write_end.get(), STDERR_FILENO}};

    Stream out_stream{std::move(out.read_end), {}};
    Stream err_stream{std::move(err.read_end), {}};
    std::vector<Stream*> streams{&out_stream, &err_stream};
    const Outcome outcome =
        run(command, stop, redirections, streams, {&out.write_end, &err.write_end});

    CapturedOutput result{text::decode(out_stream.data), text::decode(err_stream.data)};
    if (outcome.signal != 0 || outcome.exit_status != 0)
        throw ExitFailure(command, outcome.exit_status, outcome.signal, std::move(result.err));
    return result;
}

CapturedOutput run_reading_lines(const Command& command, const LineReader& on_line,
                                 std::stop_token stop) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const std::vector<Redirection> redirections{{out.write_end.get(), STDOUT_FILENO},
                                                {err.write_end.get(), STDERR_FILENO}};

    Stream out_stream{std::move(out.read_end), {}, &on_line};
    Stream err_stream{std::move(err.read_end), {}};
    std::vector<Stream*> streams{&out_stream, &err_stream};
    const Outcome outcome =
        run(command, stop, redirections, streams, {&out.write_end, &err.write_end});

    CapturedOutput result{{}, text::decode(err_stream.data)};
    if (outcome.signal != 0 || outcome.exit_status != 0)
        throw ExitFailure(command, outcome.exit_status, outcome.signal, std::move(result.err));
    return result;
}

void run_logged(const Command& command, int fd, std::stop_token stop) {
    std::vector<Stream*> no_streams;
    const Outcome outcome =
        run(command, stop, {{fd, STDOUT_FILENO}, {fd, STDERR_FILENO}}, no_streams, {});
    if (outcome.signal != 0 || outcome.exit_status != 0)
        throw ExitFailure(command, outcome.exit_status, outcome.signal, {});
}

std::string describe_command(const Command& command) {
    std::string line;
    for (const std::string& arg : command) {
        if (!line.empty())
            line.push_back(' ');
        const bool plain =
            !arg.empty() &&
            arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789_@%+=:,./-") == std::string::npos;
        if (plain) {
            line += arg;
            continue;
        }
        line.push_back('\'');
        for (char c : arg)
            if (c == '\'')
                line += "'\"'\"'";
            else
                line.push_back(c);
        line.push_back('\'');
    }
    return line;
}

} // namespace proc
