#pragma once
// Starting one child process, for child_process.cpp.
//
// The child gets the argument vector (the program found in the search path
// as execvp finds it, unless its name holds a "/"), the environment, the
// working directory, /dev/null as standard input, the redirections given,
// and no other descriptor. It starts with no blocked signals and every
// signal at its default action, leads a process group of its own, and has
// announced that group to the child guard (child_guard.h) before its
// program runs. Between vfork and exec it makes only system calls and
// writes nothing but its own stack: everything it needs is made before it
// starts.
//
// The call returns once the program runs (the child has exec'd), so the
// group exists by then. The program does not exist (the empty name
// included): LaunchFailure, and no child is left. It exists but cannot be
// run: std::system_error with the reason, and no child is left.

#include "platform/child_process.h"

#include <sys/types.h>
#include <vector>

namespace proc {

// The child's descriptor `to` becomes a copy of the program's `from`.
struct Redirection {
    int from;
    int to;
};

pid_t spawn_child(const Command& command, const std::vector<Redirection>& redirections);

} // namespace proc
