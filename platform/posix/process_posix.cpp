// Child processes: CreateProcessW, their exit codes, waits and termination.
//
// The process a handle stands for is the child's keeper
// (child_start_posix.h), which holds the program's whole tree; its exit
// status is the program's.
//
// Each child gets one reaper thread, blocked in waitid() until the child
// ends. It reaps the child at once, whether or not anyone still holds a
// handle, so no zombie outlives its process, and the thread ends with it.
// The reaper first waits without reaping (WNOWAIT) and reaps only under
// WaitMutex(): while that lock is held and the record is not marked ended,
// the pid still names our child (running or a zombie), so TerminateProcess
// can signal it without hitting a recycled pid. (The host must not set
// SIGCHLD to be ignored or reap children of its own with waitpid(-1): an
// exit status taken that way is lost and reads as exit code 1.)
//
// Where POSIX differs from Windows:
// - With STARTF_USESTDHANDLES the three handles are put on the child's 0, 1
//   and 2 even when bInheritHandles is FALSE (Windows would hand the child
//   unusable values then); no other handle is inherited in that case.
// - A child killed by a signal other than through TerminateProcess reads as
//   exit code 128 + the signal's number, as a shell shows it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "platform/cmdline.h"
#include "platform/posix/child_start_posix.h"
#include "platform/posix/fd_object_posix.h"
#include "platform/posix/posix_common.h"
#include "platform/posix/program_lookup_posix.h"
#include "platform/posix/waitable_posix.h"
#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/utf.h"

namespace platform::posix {

namespace {

// Exit code recorded when the child's status was taken by someone else
// (another waitpid in the host, or SIGCHLD set to be ignored).
constexpr DWORD kLostExitCode = 1;
// TerminateProcess waits this long for the kernel to finish off the child.
constexpr auto kTerminateWait = std::chrono::seconds(10);

struct ProcessRecord {
  explicit ProcessRecord(pid_t id) : pid(id) {}
  const pid_t pid;
  // Guarded by WaitMutex().
  bool ended = false;
  bool terminated = false;
  DWORD exitCode = STILL_ACTIVE;
};

class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessRecord> record) : record(std::move(record)) {}
  bool IsSignaled() const override { return record->ended; }
  const std::shared_ptr<ProcessRecord> record;
};

// The child's main thread (PROCESS_INFORMATION::hThread): it ends with the
// process, and that is all it offers.
class ThreadObject : public Waitable {
 public:
  explicit ThreadObject(std::shared_ptr<ProcessRecord> record) : record(std::move(record)) {}
  bool IsSignaled() const override { return record->ended; }
  const std::shared_ptr<ProcessRecord> record;
};

DWORD ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128 + static_cast<DWORD>(WTERMSIG(status));
  return kLostExitCode;
}

void Reap(const std::shared_ptr<ProcessRecord>& record) {
  siginfo_t info{};
  int waited;
  do {
    waited = waitid(P_PID, static_cast<id_t>(record->pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  {
    std::lock_guard lock(WaitMutex());
    DWORD code = kLostExitCode;
    if (waited == 0) {
      int status = 0;
      pid_t reaped;
      do {
        reaped = waitpid(record->pid, &status, 0);  // a zombie by now: returns at once
      } while (reaped < 0 && errno == EINTR);
      if (reaped == record->pid) code = ExitCodeFromStatus(status);
    }
    if (!record->terminated) record->exitCode = code;
    record->ended = true;
  }
  WaitStateChanged().notify_all();
}

// SIGTERM is the keeper's order to end the program and its tree
// (child_start_posix.h).
void KillAndReap(pid_t pid) {
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Descriptors to stand in for a null standard handle: /dev/null opened the
// wrong way round, so the stream is taken (no later open lands on it) yet
// every read or write on it fails, as on a Windows child without it.
class NullStreams {
 public:
  NullStreams() = default;
  NullStreams(const NullStreams&) = delete;
  NullStreams& operator=(const NullStreams&) = delete;
  ~NullStreams() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  int For(int stream) {
    int& fd = stream == 0 ? input_ : output_;
    if (fd < 0) fd = ::open("/dev/null", (stream == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    return fd;
  }

 private:
  int input_ = -1;
  int output_ = -1;
};

BOOL StartProcess(const char16_t* applicationName, const std::u16string& commandLine, BOOL inheritHandles,
                  DWORD creationFlags, const STARTUPINFOW& startup, PROCESS_INFORMATION* info) {
  std::vector<std::u16string> words = SplitCommandLine(commandLine);
  if (words.empty() && !applicationName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  ChildPlan plan;
  const DWORD found = applicationName ? CheckProgramPath(plan.program = NativePath(applicationName))
                                      : FindProgram(words[0], &plan.program);
  if (found != ERROR_SUCCESS) {
    SetLastError(found);
    return FALSE;
  }
  if (words.empty()) words.push_back(applicationName);
  // Bytes of a path that are not UTF-8 go to the program as they came.
  for (const std::u16string& word : words) plan.argv.push_back(NativePath(word));

  // Held until the child has started, so their descriptors stay open.
  std::vector<std::shared_ptr<Object>> held;
  if (inheritHandles) {
    held = InheritableObjects();
    for (const auto& object : held) {
      int fd = object->InheritableDescriptor();
      if (fd > 2) plan.inheritedFds.push_back(fd);
    }
  }
  NullStreams nullStreams;
  if (startup.dwFlags & STARTF_USESTDHANDLES) {
    HANDLE given[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int stream = 0; stream < 3; ++stream) {
      std::shared_ptr<FdObject> source;
      if (given[stream] && given[stream] != INVALID_HANDLE_VALUE) source = LookupHandleAs<FdObject>(given[stream]);
      if (source) {
        plan.standardFds[stream] = source->fd();
        held.push_back(std::move(source));
      } else {
        plan.standardFds[stream] = nullStreams.For(stream);
        if (plan.standardFds[stream] < 0) {
          SetLastErrorFromErrno(errno);
          return FALSE;
        }
      }
    }
  }
  plan.belowNormalPriority = (creationFlags & BELOW_NORMAL_PRIORITY_CLASS) != 0;

  pid_t pid = 0;
  pid_t program = 0;
  // StartChild sets the last error from the errno of a failed start.
  if (StartChild(plan, &pid, &program) != ERROR_SUCCESS) return FALSE;

  auto record = std::make_shared<ProcessRecord>(pid);
  try {
    std::thread(Reap, record).detach();
  } catch (const std::system_error&) {
    KillAndReap(pid);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // From here on the reaper owns the child's end; a failure below only
  // ends the child.
  HANDLE process = InsertHandle(std::make_shared<ProcessObject>(record));
  HANDLE thread = process ? InsertHandle(std::make_shared<ThreadObject>(record)) : nullptr;
  if (!thread) {
    DWORD error = GetLastError();
    if (process) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    } else {
      kill(pid, SIGTERM);
    }
    SetLastError(error);
    return FALSE;
  }
  info->hProcess = process;
  info->hThread = thread;
  info->dwProcessId = static_cast<DWORD>(program);
  info->dwThreadId = static_cast<DWORD>(program);
  return TRUE;
}

}  // namespace

}  // namespace platform::posix

namespace platform {

using namespace posix;

BOOL CreateProcessW(const char16_t* lpApplicationName, char16_t* lpCommandLine,
                    SECURITY_ATTRIBUTES* /*lpProcessAttributes*/, SECURITY_ATTRIBUTES* /*lpThreadAttributes*/,
                    BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    const char16_t* lpCurrentDirectory, STARTUPINFOW* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation) {
  if ((lpApplicationName && *lpApplicationName != u'/') || !lpCommandLine || lpEnvironment ||
      lpCurrentDirectory || !lpStartupInfo || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const BOOL started =
        StartProcess(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, *lpStartupInfo,
                     lpProcessInformation);
    if (started) test_hooks::Reach(test_hooks::Point::ProcessStarted, std::u16string_view(lpCommandLine));
    return started;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  auto process = LookupHandleAs<ProcessObject>(hProcess);
  if (!process) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(WaitMutex());
  const ProcessRecord& record = *process->record;
  *lpExitCode = record.ended || record.terminated ? record.exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = LookupHandleAs<ProcessObject>(hProcess);
  if (!process) return FALSE;
  ProcessRecord& record = *process->record;
  std::unique_lock lock(WaitMutex());
  if (record.ended) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has exited
    return FALSE;
  }
  if (!record.terminated) {
    // Not yet reaped (that happens only under this lock), so the pid is our
    // keeper's, which ends the program and the rest of its tree.
    kill(record.pid, SIGTERM);
    record.terminated = true;
    record.exitCode = uExitCode;
  }
  WaitStateChanged().wait_for(lock, kTerminateWait, [&] { return record.ended; });
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

}  // namespace platform
