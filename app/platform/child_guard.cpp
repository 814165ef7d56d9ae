#include "platform/child_guard.h"

#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc {
namespace {

// One message on the guard's socket: a group to guard (positive) or to
// forget (negative). A sequenced-packet socket keeps each one whole, whoever
// sends it.
using Message = std::int32_t;

// ---- The guard's side: async-signal-safe calls only, nothing allocated.

std::int64_t monotonic_ms() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class GroupTable {
public:
    void add(pid_t group) noexcept {
        for (size_t i = 0; i < count_; ++i)
            if (groups_[i] == group)
                return;
        if (count_ < groups_.size())
            groups_[count_++] = group;
    }
    void remove(pid_t group) noexcept {
        for (size_t i = 0; i < count_; ++i)
            if (groups_[i] == group) {
                groups_[i] = groups_[--count_];
                return;
            }
    }
    void signal_all(int sig) const noexcept {
        for (size_t i = 0; i < count_; ++i)
            ::kill(-groups_[i], sig);
    }
    bool any_left() const noexcept {
        for (size_t i = 0; i < count_; ++i)
            if (::kill(-groups_[i], 0) == 0 || errno == EPERM)
                return true;
        return false;
    }

private:
    std::array<pid_t, max_guarded_groups> groups_{};
    size_t count_ = 0;
};

// Detaches the guard from everything of the program's that could keep it
// from seeing the end or stop it early; its socket becomes descriptor 0.
void detach(int socket_fd) noexcept {
    ::prctl(PR_SET_NAME, guard_process_name, 0, 0, 0);
    ::setpgid(0, 0);
    [[maybe_unused]] const int cd = ::chdir("/");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        const bool ignored = sig == SIGINT || sig == SIGQUIT || sig == SIGTSTP || sig == SIGTTIN ||
                             sig == SIGTTOU || sig == SIGHUP || sig == SIGTERM || sig == SIGPIPE;
        ::sigaction(sig, ignored ? &ignore : &fallback, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (socket_fd != 0) {
        ::dup2(socket_fd, 0);
        ::close(socket_fd);
    }
    if (::close_range(1, ~0U, 0) != 0)
        for (int fd = 1; fd < 65536; ++fd)
            ::close(fd);
}

// Ends the groups still known once the program has gone.
void end_groups(const GroupTable& table) noexcept {
    table.signal_all(SIGTERM);
    const std::int64_t kill_at = monotonic_ms() + kill_delay.count();
    while (table.any_left() && monotonic_ms() < kill_at)
        ::poll(nullptr, 0, 10);
    if (table.any_left())
        table.signal_all(SIGKILL);
}

[[noreturn]] void guard_main(int socket_fd) noexcept {
    detach(socket_fd);
    const pid_t me = ::getpid();
    ::send(0, &me, sizeof me, MSG_NOSIGNAL);
    GroupTable table;
    for (;;) {
        Message message = 0;
        const ssize_t got = ::recv(0, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof message))
            break; // the program has gone (or the socket failed: the same)
        if (message > 0)
            table.add(message);
        else if (message < 0)
            table.remove(-message);
    }
    end_groups(table);
    ::_exit(0);
}

// ---- The program's side.

bool send_message(int fd, Message message) noexcept {
    for (;;) {
        if (::send(fd, &message, sizeof message, MSG_NOSIGNAL) == sizeof message)
            return true;
        if (errno != EINTR)
            return false;
    }
}

class Guard {
public:
    void start() noexcept {
        std::lock_guard lock(mutex_);
        ensure_running();
    }

    int descriptor_for_child() noexcept {
        std::lock_guard lock(mutex_);
        if (!ensure_running())
            return -1;
        return ::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 3);
    }

    void keep(pid_t group) noexcept {
        std::lock_guard lock(mutex_);
        try {
            groups_.insert(group);
        } catch (...) {
            // Without memory the group goes untold to a later guard only.
        }
        if (socket_)
            send_message(socket_.get(), group);
    }

    void forget(pid_t group) noexcept {
        std::lock_guard lock(mutex_);
        groups_.erase(group);
        if (socket_)
            send_message(socket_.get(), -group);
    }

    pid_t pid() noexcept {
        std::lock_guard lock(mutex_);
        return pid_;
    }

private:
    // Whether the guard runs, starting it when it never did or has gone:
    // its end of the socket closed.
    bool ensure_running() noexcept {
        if (socket_) {
            pollfd p{socket_.get(), 0, 0};
            if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLERR)) == 0)
                return true;
            socket_.reset();
        }
        if (!launch())
            return false;
        for (const pid_t group : groups_)
            send_message(socket_.get(), group);
        return true;
    }

    bool launch() noexcept {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        UniqueFd ours(ends[0]);
        UniqueFd theirs(ends[1]);
        // No handler of the program's may run in the copies before they
        // have set their own.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        const pid_t middle = ::fork();
        if (middle == 0) {
            if (::fork() == 0)
                guard_main(theirs.get());
            ::_exit(0);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        theirs.reset();
        if (middle < 0)
            return false;
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        pid_t guard = -1;
        // The guard says its pid once it has detached; nothing when it could
        // not be forked.
        if (::recv(ours.get(), &guard, sizeof guard, 0) != sizeof guard)
            return false;
        socket_ = std::move(ours);
        pid_ = guard;
        return true;
    }

    std::mutex mutex_;
    UniqueFd socket_;
    pid_t pid_ = -1;
    std::set<pid_t> groups_;
};

Guard& guard() {
    static Guard* instance = new Guard; // lives until the process ends
    return *instance;
}

} // namespace

void start_child_guard() noexcept {
    guard().start();
}

int guard_descriptor_for_child() noexcept {
    return guard().descriptor_for_child();
}

void announce_to_guard(int fd, pid_t group) noexcept {
    if (fd >= 0)
        send_message(fd, group);
}

void keep_guarded(pid_t group) noexcept {
    guard().keep(group);
}

void stop_guarding(pid_t group) noexcept {
    guard().forget(group);
}

pid_t child_guard_pid() noexcept {
    return guard().pid();
}

} // namespace proc
