#include "platform/spawn.h"

#include "platform/child_guard.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace proc {
namespace {

// The paths that execvp tries for `program`, in its order: the name itself
// when it holds a "/", else the name in each folder of the search path (an
// empty entry is the working directory).
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return {program};
    const char* search = std::getenv("PATH");
    std::string folders = search != nullptr ? search : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (size_t start = 0;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end - start);
        candidates.push_back(folder.empty() ? program : folder + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return candidates;
}

// Everything the child needs, made before it starts.
struct ChildPlan {
    std::vector<char*> argv;
    std::vector<std::string> candidates;
    char** envp;
    const std::vector<Redirection>& redirections;
    int guard_fd;
    int error_fd;
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, int error) noexcept {
    while (::write(plan.error_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Standard input from /dev/null, the redirections, and close-on-exec for
// every other descriptor (the error pipe's end stays open until exec).
void set_up_streams(const ChildPlan& plan) noexcept {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0)
        fail_in_child(plan, errno);
    if (null != STDIN_FILENO) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    for (const Redirection& r : plan.redirections) {
        const int done = r.from == r.to ? ::fcntl(r.to, F_SETFD, 0) : ::dup2(r.from, r.to);
        if (done < 0)
            fail_in_child(plan, errno);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < last && fd < 1048576; ++fd)
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

// Tries each candidate as execvp does: a missing or unreadable one passes
// to the next, any other failure ends the search.
[[noreturn]] void exec_first(const ChildPlan& plan) noexcept {
    bool denied = false;
    int error = ENOENT;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
            continue;
        }
        if (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
            error == ETIMEDOUT)
            continue;
        fail_in_child(plan, error);
    }
    fail_in_child(plan, denied ? EACCES : error);
}

[[noreturn]] void become_child(const ChildPlan& plan) noexcept {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &fallback, nullptr);
    ::setpgid(0, 0);
    announce_to_guard(plan.guard_fd, ::getpid());
    set_up_streams(plan);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    exec_first(plan);
}

// The error the child reported before it could run the program, or 0 once
// it runs it: the pipe's end closes at exec.
int error_from_child(int read_end) {
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(read_end, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

[[noreturn]] void throw_cannot_run(const std::string& program, int error) {
    if (error == ENOENT)
        throw LaunchFailure(program, std::string(std::strerror(error)) + ": '" + program + "'");
    throw std::system_error(error, std::generic_category(), "Cannot run '" + program + "'");
}

} // namespace

pid_t spawn_child(const Command& command, const std::vector<Redirection>& redirections) {
    const std::string program = command.empty() ? std::string() : command.front();
    std::vector<std::string> candidates = exec_candidates(program);
    if (candidates.empty())
        throw_cannot_run(program, ENOENT);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    UniqueFd error_read(errors[0]);
    UniqueFd error_write(errors[1]);
    UniqueFd guard(guard_descriptor_for_child());
    ChildPlan plan{{}, std::move(candidates), environ, redirections, guard.get(), errors[1]};
    plan.argv.reserve(command.size() + 1);
    for (const std::string& arg : command)
        plan.argv.push_back(const_cast<char*>(arg.c_str()));
    plan.argv.push_back(nullptr);

    // No handler of the program's may run in the child before it has reset
    // them all.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // The child borrows this thread's memory until it execs, as posix_spawn's
    // does: what it does before is system calls alone, on what the plan
    // made. A fork would copy the page tables of a process whose other
    // threads keep writing, and each of their writes would then fault and
    // flush every core's TLB until the exec: 50 ms of CPU a child beside
    // eight conversions.
    const pid_t pid = ::vfork();
    if (pid == 0)
        become_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    guard.reset();
    error_write.reset();
    if (pid < 0)
        throw std::system_error(fork_error, std::generic_category(), "vfork");
    if (const int error = error_from_child(error_read.get()); error != 0) {
        stop_guarding(pid);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw_cannot_run(program, error);
    }
    keep_guarded(pid);
    return pid;
}

} // namespace proc
