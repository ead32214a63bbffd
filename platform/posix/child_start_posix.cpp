#include "platform/posix/child_start_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/posix/posix_common.h"

namespace platform::posix {

namespace {

// Nice value of BELOW_NORMAL_PRIORITY_CLASS.
constexpr int kBelowNormalNice = 10;
// Highest descriptor the child walks when close_range is not available.
constexpr long kDescriptorWalkLimit = 65536;
// Tries and pause for a program file that is busy (ETXTBSY).
constexpr int kBusyRetries = 5;
constexpr auto kBusyPause = std::chrono::milliseconds(20);

struct PreparedExec {
  const char* program;
  char* const* argv;
  const int* standardFds;
  const int* inheritedFds;
  std::size_t inheritedCount;
  bool belowNormalPriority;
  int statusFd;
  long descriptorLimit;
};

[[noreturn]] void ReportAndExit(int statusFd, int error) {
  [[maybe_unused]] ssize_t n = ::write(statusFd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only,
// no allocation, no locks.
[[noreturn]] void ExecInChild(const PreparedExec& exec) {
  // A fresh process, as on Windows: no blocked signals, SIGPIPE kills.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);

  if (exec.belowNormalPriority) {
    errno = 0;
    int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < kBelowNormalNice) setpriority(PRIO_PROCESS, 0, kBelowNormalNice);
  }

  // Copies above 2 first, so that a source that is itself 0, 1 or 2 is not
  // overwritten before it is used.
  int copies[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (exec.standardFds[i] < 0) continue;
    copies[i] = fcntl(exec.standardFds[i], F_DUPFD_CLOEXEC, 3);
    if (copies[i] < 0) ReportAndExit(exec.statusFd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (copies[i] >= 0 && dup2(copies[i], i) < 0) ReportAndExit(exec.statusFd, errno);
  }

  // Only what the plan names survives the exec (descriptors the host opened
  // without O_CLOEXEC included).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < exec.descriptorLimit; ++fd) {
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }
  for (std::size_t i = 0; i < exec.inheritedCount; ++i) {
    if (fcntl(exec.inheritedFds[i], F_SETFD, 0) < 0) ReportAndExit(exec.statusFd, errno);
  }

  execv(exec.program, exec.argv);
  ReportAndExit(exec.statusFd, errno);
}

long DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kDescriptorWalkLimit;
  return std::min(static_cast<long>(limit.rlim_cur), kDescriptorWalkLimit);
}

void ReapAtOnce(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int StartOnce(const ChildPlan& plan, pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(plan.argv.size() + 1);
  for (const std::string& word : plan.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The child reports an exec failure through this pipe; a successful exec
  // closes it (O_CLOEXEC), so the parent reads end of file.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return errno;

  PreparedExec exec{plan.program.c_str(), argv.data(), plan.standardFds, plan.inheritedFds.data(),
                    plan.inheritedFds.size(), plan.belowNormalPriority, status[1], DescriptorLimit()};
  pid_t child;
  int forkError = 0;
  {
    // A child must not copy an environment another thread is changing.
    std::lock_guard lock(EnvironmentMutex());
    child = fork();
    if (child == 0) ExecInChild(exec);
    forkError = errno;
  }
  ::close(status[1]);
  if (child < 0) {
    ::close(status[0]);
    return forkError;
  }

  int childError = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got > 0) {
    ReapAtOnce(child);
    return childError == 0 ? ENOEXEC : childError;
  }
  *pid = child;
  return 0;
}

}  // namespace

DWORD StartChild(const ChildPlan& plan, pid_t* pid) {
  int error = StartOnce(plan, pid);
  // A program file still open for writing somewhere (typically a copy just
  // written, whose descriptor a child forked meanwhile by another thread
  // holds until its own exec) cannot be executed for a moment.
  for (int retry = 0; error == ETXTBSY && retry < kBusyRetries; ++retry) {
    std::this_thread::sleep_for(kBusyPause);
    error = StartOnce(plan, pid);
  }
  return WindowsError(error);
}

}  // namespace platform::posix
