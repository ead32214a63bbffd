#include "platform/posix/child_start_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

// The status pipe carries ints: the program's pid (positive) from the
// keeper once it has started it, an errno (negated) from whichever of the
// two failed. End of file without an error means the program is executing.
[[noreturn]] void ReportAndExit(int statusFd, int error) {
  const int message = -error;
  [[maybe_unused]] ssize_t n = ::write(statusFd, &message, sizeof message);
  ::_exit(127);
}

// The keeper and the program's start run in a forked copy of a process that
// may have other threads: system calls only, no allocation, no locks (the
// libc wrappers used are plain system calls).
pid_t ForkRaw() { return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

// Writes the decimal digits of a positive value at text + *at.
void AppendNumber(char* text, std::size_t* at, long value) {
  char digits[24];
  std::size_t count = 0;
  for (; value > 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0) text[(*at)++] = digits[--count];
}

void AppendText(char* text, std::size_t* at, const char* tail) {
  while (*tail != '\0') text[(*at)++] = *tail++;
  text[*at] = '\0';
}

// Reads at most size - 1 bytes of a file into text; the length read, or -1.
long ReadSmallFile(const char* path, char* text, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text + length, size - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == size - 1) break;
  }
  ::close(fd);
  return static_cast<long>(length);
}

// The parent named by /proc/<pid>/stat ("pid (name) state ppid ..."; the
// name may hold anything, so the fields are read after its last ')'), or 0.
pid_t ParentOf(long pid) {
  char path[64];
  std::size_t at = 0;
  AppendText(path, &at, "/proc/");
  AppendNumber(path, &at, pid);
  AppendText(path, &at, "/stat");
  char text[512];
  const long length = ReadSmallFile(path, text, sizeof text);
  if (length <= 0) return 0;
  long close = length - 1;
  while (close >= 0 && text[close] != ')') --close;
  // ") S 123 ..."
  long i = close + 4;
  long parent = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) parent = parent * 10 + (text[i] - '0');
  return close >= 0 ? static_cast<pid_t>(parent) : 0;
}

struct DirectoryEntry64 {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Without the children list (a kernel built without it) every process's
// stat line is asked for its parent.
std::size_t ScanForChildren(pid_t self, pid_t* pids, std::size_t room) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  alignas(8) char entries[4096];
  std::size_t found = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    for (long offset = 0; offset < got && found < room;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry64*>(entries + offset);
      offset += entry->length;
      long pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c == '\0' && pid > 0 && ParentOf(pid) == self) pids[found++] = static_cast<pid_t>(pid);
    }
  }
  ::close(proc);
  return found;
}

// The keeper's own children, read from /proc/self/task/<pid>/children;
// at most `room` of them. 0 when there are none (or /proc cannot be read).
std::size_t ReadChildren(pid_t* pids, std::size_t room) {
  const pid_t self = ::getpid();
  char path[64];
  std::size_t at = 0;
  AppendText(path, &at, "/proc/self/task/");
  AppendNumber(path, &at, self);
  AppendText(path, &at, "/children");
  char text[4096];
  const long read = ReadSmallFile(path, text, sizeof text);
  if (read < 0) return ScanForChildren(self, pids, room);
  auto length = static_cast<std::size_t>(read);
  // A full buffer may end inside a number: that one waits for the next round.
  if (length == sizeof text - 1) {
    while (length > 0 && text[length - 1] != ' ') --length;
  }
  std::size_t found = 0;
  long value = 0;
  bool inNumber = false;
  for (std::size_t i = 0; i <= length && found < room; ++i) {
    const char c = i < length ? text[i] : ' ';
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      inNumber = true;
    } else if (inNumber) {
      pids[found++] = static_cast<pid_t>(value);
      value = 0;
      inNumber = false;
    }
  }
  return found;
}

// Ends and reaps every child the keeper has, round after round: a process
// ended leaves its own children to the keeper, and they are the next
// round's. Those the keeper may not signal are left; a round that can end
// none is the last.
void EndTree() {
  pid_t pids[256];
  for (;;) {
    const std::size_t listed = ReadChildren(pids, sizeof pids / sizeof pids[0]);
    std::size_t ended = 0;
    for (std::size_t i = 0; i < listed; ++i)
      if (::kill(pids[i], SIGKILL) == 0) pids[ended++] = pids[i];
    if (ended == 0) break;
    for (std::size_t i = 0; i < ended; ++i) {
      while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Zombies of processes that ended by themselves.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

[[noreturn]] void ExecProgram(const PreparedExec& exec) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(exec.program, exec.argv);
  ReportAndExit(exec.statusFd, errno);
}

// The keeper (child_start_posix.h): starts the program, then waits for its
// end or for SIGTERM, and ends what is left of the tree.
[[noreturn]] void KeepTree(const PreparedExec& exec) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // A host that ignores SIGCHLD would have the keeper's children reaped
  // unseen, and the keeper would never hear the program end.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &defaultAction, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  const pid_t program = ForkRaw();
  if (program < 0) ReportAndExit(exec.statusFd, errno);
  if (program == 0) ExecProgram(exec);
  const int started = static_cast<int>(program);
  [[maybe_unused]] ssize_t n = ::write(exec.statusFd, &started, sizeof started);
  // The keeper holds nothing of the program's: not its standard streams,
  // not the pipes it inherits, not the status pipe.
  if (close_range(0, ~0U, 0) != 0) {
    for (long fd = 0; fd < exec.descriptorLimit; ++fd) ::close(static_cast<int>(fd));
  }

  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  int exitStatus = 1;
  bool ended = false;
  while (!ended) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&wanted, &info);
    if (signal == SIGTERM) {
      ::kill(program, SIGKILL);
      break;
    }
    int status = 0;
    for (pid_t reaped; (reaped = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (reaped == program) {
        exitStatus = ExitStatusOf(status);
        ended = true;
      }
    }
  }
  EndTree();
  ::_exit(exitStatus);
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

  KeepTree(exec);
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

int StartOnce(const ChildPlan& plan, pid_t* keeper, pid_t* program) {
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
  pid_t started = 0;
  for (;;) {
    int message = 0;
    const ssize_t got = ::read(status[0], &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got < static_cast<ssize_t>(sizeof message)) break;
    if (message > 0) started = static_cast<pid_t>(message);
    else childError = -message;
  }
  ::close(status[0]);
  if (childError != 0 || started == 0) {
    ReapAtOnce(child);  // the keeper ends once the program has
    return childError == 0 ? ENOEXEC : childError;
  }
  *keeper = child;
  *program = started;
  return 0;
}

}  // namespace

DWORD StartChild(const ChildPlan& plan, pid_t* keeper, pid_t* program) {
  int error = StartOnce(plan, keeper, program);
  // A program file still open for writing somewhere (typically a copy just
  // written, whose descriptor a child forked meanwhile by another thread
  // holds until its own exec) cannot be executed for a moment.
  for (int retry = 0; error == ETXTBSY && retry < kBusyRetries; ++retry) {
    std::this_thread::sleep_for(kBusyPause);
    error = StartOnce(plan, keeper, program);
  }
  // The last error keeps the errno, so that a message can name it (EMFILE,
  // EAGAIN).
  SetLastErrorFromErrno(error);
  return WindowsError(error);
}

}  // namespace platform::posix
