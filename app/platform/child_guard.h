#pragma once
// No child outlives the program, however the program ends.
//
// Cancel, closing the window and the termination signals stop children
// through their process groups (child_process.h). A program that is killed
// (SIGKILL, the out-of-memory killer, a crash) gets no chance to do that, so
// a guard does it for it: a small process of its own, forked from the
// program once, that holds one end of a socket pair whose other end only
// the program holds. Each child, between fork and exec, sends the guard its
// process group (it leads one; see child_process.h), and the program tells
// the guard to forget the group just before it reaps the child. When the
// program's end closes, which the kernel does however the program ends, the
// guard reads the end of the stream, sends SIGTERM to every group it still
// knows, SIGKILL to what is left of them kill_delay later, and exits: all
// within a second of the program's end. The groups hold the programs that
// the children start in turn (the ffmpeg that yt-dlp runs to merge).
//
// Why this shape:
//   - The child announces itself before exec, so a child started in the
//     instant before the program died is announced: it holds a copy of the
//     program's end until exec, so the guard cannot see the end of the
//     stream before the announcement.
//   - Nothing is tied to the thread that started a child (unlike
//     PR_SET_PDEATHSIG, which fires when that thread ends): children are
//     started from short-lived threads and live on while the program does.
//   - The program's end is close-on-exec, so no child holds it after exec
//     and the program's death is seen at once.
//   - The guard runs no code after fork but calls that are
//     async-signal-safe (fork in a threaded program allows no more), and
//     allocates nothing: it keeps up to max_guarded_groups groups in a fixed
//     table (more than any program's children at once).
//   - It is forked twice, so that init (or the session's subreaper) is its
//     parent: the program never waits for it and it never shows among the
//     program's children. It leaves the program's process group, working
//     directory and every inherited descriptor, and ignores the terminal's
//     and the termination signals: Ctrl+C, a hangup or a SIGTERM meant for
//     the program leave it running until the program has ended, as the
//     program's own handlers stop the children then.
//   - A guard that has gone while the program lives (someone killed it) is
//     started again at the next child's start, and told of every group that
//     is still guarded.
//
// A group id names a group only until its last member is reaped; after the
// program's death the guard signals the groups within kill_delay, long
// before the system could give the number to a new group.
//
// Nothing changes for a living program: the children, their arguments,
// descriptors and environment are the same.

#include <chrono>
#include <cstddef>
#include <sys/types.h>

namespace proc {

// How long after SIGTERM the guard sends SIGKILL to what is left.
inline constexpr std::chrono::milliseconds kill_delay{300};

// The most groups that the guard keeps at once.
inline constexpr std::size_t max_guarded_groups = 1024;

// The name the guard goes by in the process list.
inline constexpr char guard_process_name[] = "vc-child-guard";

// Starts the guard now unless it runs. The program calls this first thing,
// while it is small and has one thread: the guard is a copy of the process
// that starts it, and a copy made later keeps copies of the memory that the
// program changes afterwards. Otherwise the first child's start starts it.
void start_child_guard() noexcept;

// A descriptor of the guard's socket (close-on-exec) for one child to
// announce itself on (announce_to_guard), started or restarted when needed;
// -1 when no guard can be started, and the child then runs unguarded. The
// caller closes it once the child has been forked.
int guard_descriptor_for_child() noexcept;

// Sends `group` to the guard on `fd` (-1: nothing). Only calls that are
// async-signal-safe, for the child between fork and exec.
void announce_to_guard(int fd, pid_t group) noexcept;

// After a child has started: the program notes its group too, to tell a
// guard that is started again later. Sends it once more; a group the guard
// knows already stays known once.
void keep_guarded(pid_t group) noexcept;

// Before the child that leads `group` is reaped: the guard forgets it.
void stop_guarding(pid_t group) noexcept;

// The guard's process id, or -1 when none has been started; for tests.
pid_t child_guard_pid() noexcept;

} // namespace proc
