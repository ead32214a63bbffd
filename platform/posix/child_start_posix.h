// Starting a child process: fork, set the child up, exec.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::posix {

struct ChildPlan {
  std::string program;            // path to execute
  std::vector<std::string> argv;  // argv[0] first
  // Descriptors for the child's 0, 1 and 2; -1 keeps the parent's own.
  int standardFds[3] = {-1, -1, -1};
  // Descriptors (3 and up) the child keeps; all others are closed at exec.
  std::vector<int> inheritedFds;
  bool belowNormalPriority = false;
};

// Starts the child. Returns ERROR_SUCCESS once the program is executing,
// or the Windows error why it could not be started (then no child is left
// behind).
//
// The child of this process is a keeper, which runs the program as its own
// child and holds its tree: it is the reaper of every orphan of that tree
// (PR_SET_CHILD_SUBREAPER), so no descendant escapes it by starting a
// session of its own or by daemonising. Once the program has ended, or
// when the keeper receives SIGTERM (TerminateProcess), the keeper ends the
// program and every process left in the tree, reaps them, and exits with
// the program's exit status (a signal's death as 128 + its number). It
// holds none of the program's descriptors and takes no other signal, so a
// terminal's interrupt or hangup cannot end it and lose the tree; and it
// puts itself and the program in a process group of their own, so a
// terminal's interrupt reaches the host alone. It does the same when the
// host ends, however it ends (a parent-death signal, with its parent read
// again once the signal is armed, for a host that ended before). Only the
// standard descriptors and those the plan names reach the program.
// *keeper is the process to wait for and to signal, *program the program's
// own process (the one a console interrupt is sent to).
DWORD StartChild(const ChildPlan& plan, pid_t* keeper, pid_t* program);

}  // namespace platform::posix
