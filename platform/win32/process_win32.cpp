// Processes, standard handles, last errors and the environment, over the
// Windows calls of the same names, through our handles
// (handle_table_win32.h). Pipes: pipes_win32.cpp; closing and inheritance:
// handles_win32.cpp; waits and events: waits_win32.cpp; the census of open
// handles and children: census_win32.cpp.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::HandleKind;
using win32::HandleUse;

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Field by field: the system's record and ours are separate types.
::SECURITY_ATTRIBUTES* ToSystem(const SECURITY_ATTRIBUTES* ours, ::SECURITY_ATTRIBUTES* theirs) {
  if (ours == nullptr) return nullptr;
  theirs->nLength = sizeof *theirs;
  theirs->lpSecurityDescriptor = ours->lpSecurityDescriptor;
  theirs->bInheritHandle = ours->bInheritHandle;
  return theirs;
}

::STARTUPINFOW ToSystem(const STARTUPINFOW& ours) {
  ::STARTUPINFOW theirs{};
  theirs.cb = sizeof theirs;
  theirs.lpReserved = Wide(ours.lpReserved);
  theirs.lpDesktop = Wide(ours.lpDesktop);
  theirs.lpTitle = Wide(ours.lpTitle);
  theirs.dwX = ours.dwX;
  theirs.dwY = ours.dwY;
  theirs.dwXSize = ours.dwXSize;
  theirs.dwYSize = ours.dwYSize;
  theirs.dwXCountChars = ours.dwXCountChars;
  theirs.dwYCountChars = ours.dwYCountChars;
  theirs.dwFillAttribute = ours.dwFillAttribute;
  theirs.dwFlags = ours.dwFlags;
  theirs.wShowWindow = ours.wShowWindow;
  theirs.cbReserved2 = ours.cbReserved2;
  theirs.lpReserved2 = ours.lpReserved2;
  theirs.hStdInput = ours.hStdInput;
  theirs.hStdOutput = ours.hStdOutput;
  theirs.hStdError = ours.hStdError;
  return theirs;
}

// A job that ends every process in it once its last handle is closed.
// Null when the system cannot make one.
HANDLE MakeTreeJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  ::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The handles a child given its standard handles inherits: those of them
// that are open and inheritable, each once. A process attribute list that
// names them (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so that the child holds
// no other inheritable handle of this process, such as one another thread
// made for a child of its own at the same moment.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(const ::HANDLE (&standard)[3]) {
    for (::HANDLE handle : standard) {
      ::DWORD flags = 0;
      if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
      if (!::GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) continue;
      bool listed = false;
      for (std::size_t i = 0; i < count_; ++i) listed = listed || handles_[i] == handle;
      if (!listed) handles_[count_++] = handle;
    }
    if (count_ == 0) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      storage_.clear();
      return;
    }
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, count_ * sizeof(::HANDLE),
                                     nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      storage_.clear();
      return;
    }
    list_ = list;
  }
  ~InheritedHandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;

  // No handle to inherit: the child is started without inheritance.
  bool Empty() const { return count_ == 0; }
  // Null when the system could not make the list (the child then inherits
  // as it would without one).
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  ::HANDLE handles_[3] = {};
  std::size_t count_ = 0;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

BOOL CreateProcessW(const char16_t* lpApplicationName, char16_t* lpCommandLine,
                    SECURITY_ATTRIBUTES* lpProcessAttributes, SECURITY_ATTRIBUTES* lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    const char16_t* lpCurrentDirectory, STARTUPINFOW* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation) {
  if (lpStartupInfo == nullptr || lpProcessInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ::SECURITY_ATTRIBUTES processAttributes{}, threadAttributes{};
  ::STARTUPINFOW startup = ToSystem(*lpStartupInfo);
  // The standard handles given are ours: the system gets the handles they
  // stand for, kept open until the child has its copies. A null one stays
  // null (no such stream); one that is not open is an error.
  HandleUse input(lpStartupInfo->hStdInput), output(lpStartupInfo->hStdOutput), error(lpStartupInfo->hStdError);
  if ((lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
    const HandleUse* uses[3] = {&input, &output, &error};
    HANDLE given[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
    for (int i = 0; i < 3; ++i)
      if (given[i] != nullptr && !uses[i]->IsOpen()) return Fail(ERROR_INVALID_HANDLE);
    startup.hStdInput = input.system();
    startup.hStdOutput = output.system();
    startup.hStdError = error.system();
  }
  // The child's tree runs in a job of its own, entered before the child runs
  // its first instruction (it starts suspended), so that no descendant is
  // started outside it. A system that refuses the job (one without nested
  // jobs, for a host already in a job) runs the child without it.
  HANDLE job = MakeTreeJob();
  const bool suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
  // A child given its standard handles inherits those alone.
  ::STARTUPINFOEXW extended{};
  extended.StartupInfo = startup;
  extended.StartupInfo.cb = sizeof extended;
  ::DWORD systemFlags = dwCreationFlags | CREATE_SUSPENDED;
  // The child leads a process group of its own, which ignores the console's
  // Ctrl-C: the host alone hears it, and decides whether to cancel.
  systemFlags |= CREATE_NEW_PROCESS_GROUP;
  BOOL inherit = bInheritHandles;
  const ::HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  InheritedHandleList inherited(standard);
  if (inherit && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
    if (inherited.Empty()) {
      inherit = 0;
    } else if (inherited.list() != nullptr) {
      extended.lpAttributeList = inherited.list();
      systemFlags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  ::STARTUPINFOW* startupGiven =
      extended.lpAttributeList != nullptr ? &extended.StartupInfo : &startup;
  ::PROCESS_INFORMATION started{};
  auto start = [&] {
    return ::CreateProcessW(Wide(lpApplicationName), Wide(lpCommandLine),
                            ToSystem(lpProcessAttributes, &processAttributes),
                            ToSystem(lpThreadAttributes, &threadAttributes), inherit, systemFlags, lpEnvironment,
                            Wide(lpCurrentDirectory), startupGiven, &started);
  };
  BOOL created = start();
  // A system that takes the list but refuses the start with it (an older
  // one, or wine) starts the child as it would without the list.
  if (!created && startupGiven == &extended.StartupInfo && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    startupGiven = &startup;
    systemFlags &= ~static_cast<::DWORD>(EXTENDED_STARTUPINFO_PRESENT);
    created = start();
  }
  if (!created) {
    const ::DWORD failure = ::GetLastError();
    if (job != nullptr) ::CloseHandle(job);
    return Fail(failure);
  }
  if (job != nullptr && !::AssignProcessToJobObject(job, started.hProcess)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  if (!suspended) ::ResumeThread(started.hThread);
  HANDLE process = win32::AddProcessHandle(started.hProcess, job);
  HANDLE thread = process != nullptr ? win32::AddHandle(HandleKind::Thread, started.hThread) : nullptr;
  if (thread == nullptr) {
    // Without a handle to give back the child could be neither waited for
    // nor ended, so it is ended now, with its tree, before its handles go.
    ::TerminateProcess(started.hProcess, 1);
    if (job != nullptr) ::TerminateJobObject(job, 1);
    if (process != nullptr) {
      win32::CloseValue(process);  // the job with it
    } else {
      ::CloseHandle(started.hProcess);
      if (job != nullptr) ::CloseHandle(job);
    }
    ::CloseHandle(started.hThread);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  lpProcessInformation->hProcess = process;
  lpProcessInformation->hThread = thread;
  lpProcessInformation->dwProcessId = started.dwProcessId;
  lpProcessInformation->dwThreadId = started.dwThreadId;
  test_hooks::Reach(test_hooks::Point::ProcessStarted, std::u16string_view(lpCommandLine ? lpCommandLine : u""));
  return 1;
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  if (lpExitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HandleUse use(hProcess);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  ::DWORD code = 0;
  if (!::GetExitCodeProcess(use.system(), &code)) return 0;
  *lpExitCode = code;
  return 1;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  HandleUse use(hProcess);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Windows refuses to end a process that has ended already (and keeps its
  // exit code); wine would report success, so the check is made here.
  if (use.Is(HandleKind::Process) && ::WaitForSingleObject(use.system(), 0) == WAIT_OBJECT_0)
    return Fail(ERROR_ACCESS_DENIED);
  // The whole tree; the child itself first, so that its exit code is the
  // one given.
  if (!::TerminateProcess(use.system(), uExitCode)) return 0;
  if (use.Is(HandleKind::Process) && use.entry().job != nullptr) ::TerminateJobObject(use.entry().job, uExitCode);
  return 1;
}

HANDLE GetStdHandle(DWORD nStdHandle) {
  HANDLE system = ::GetStdHandle(nStdHandle);
  if (system == nullptr || system == INVALID_HANDLE_VALUE) return nullptr;
  return win32::StandardHandleValue(system);
}

DWORD GetLastError() { return ::GetLastError(); }

void SetLastError(DWORD dwErrCode) { ::SetLastError(dwErrCode); }

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }
DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

std::u16string GetModuleFileNameW() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    ::DWORD length = ::GetModuleFileNameW(nullptr, Wide(path.data()), static_cast<::DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

namespace {

// The full path of a module's file; empty when it cannot be read.
std::u16string ModuleFile(HMODULE module) {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    ::DWORD length = ::GetModuleFileNameW(module, Wide(path.data()), static_cast<::DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::u16string Beside(const std::u16string& file, const std::u16string& name) {
  const std::size_t cut = file.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return {};
  return file.substr(0, cut + 1) + name;
}

bool IsFile(const std::u16string& path) {
  const ::DWORD attributes = ::GetFileAttributesW(Wide(path.c_str()));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::u16string ProgramBesideModule(const std::u16string& name) {
  // The module that holds this function: the library, or the program the
  // platform layer is linked into.
  HMODULE self = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ProgramBesideModule), &self)) {
    const std::u16string beside = Beside(ModuleFile(self), name);
    if (!beside.empty() && IsFile(beside)) return beside;
  }
  return Beside(ModuleFile(nullptr), name);
}

BOOL GetEnvironmentVariableW(const std::u16string& name, std::u16string* value) {
  if (value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string buffer(64, u'\0');
  for (;;) {
    // An empty value also answers 0; only the last error tells it from a
    // missing name.
    ::SetLastError(ERROR_SUCCESS);
    ::DWORD length =
        ::GetEnvironmentVariableW(Wide(name.c_str()), Wide(buffer.data()), static_cast<::DWORD>(buffer.size()));
    if (length == 0 && ::GetLastError() != ERROR_SUCCESS) return 0;
    if (length < buffer.size()) {
      buffer.resize(length);
      *value = std::move(buffer);
      return 1;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

BOOL SetEnvironmentVariableW(const std::u16string& name, const char16_t* value) {
  return ::SetEnvironmentVariableW(Wide(name.c_str()), Wide(value)) ? 1 : 0;
}

}  // namespace platform
