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

// Starts the child. Returns ERROR_SUCCESS with *pid set once the program is
// executing, or the Windows error why it could not be started (then no
// child is left behind).
DWORD StartChild(const ChildPlan& plan, pid_t* pid);

}  // namespace platform::posix
