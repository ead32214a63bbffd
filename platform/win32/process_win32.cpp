// Processes, standard handles, last errors, the environment and the census
// of this process's resources, over the Windows calls of the same names.
// Pipes and the handle calls that must know about them: pipes_win32.cpp.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>
#include <tlhelp32.h>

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

unsigned long long Ticks(const ::FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool CreationTime(HANDLE process, unsigned long long* ticks) {
  ::FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  *ticks = Ticks(created);
  return true;
}

// A process id names our child only if that process began after we did:
// a parent id may be the stale id of an earlier process that ours reuses.
bool StartedAfterUs(::DWORD processId, bool haveOwnStart, unsigned long long ownStart) {
  if (!haveOwnStart) return true;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return true;
  unsigned long long start = 0;
  bool known = CreationTime(process, &start);
  ::CloseHandle(process);
  return !known || start >= ownStart;
}

// The system-wide handle list, for systems whose GetProcessHandleCount
// answers 0 (wine does): our own entries in it are our open handles.
struct SystemHandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};
struct SystemHandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  SystemHandleEntry entries[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

std::size_t CountHandlesInSystemList() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return 0;
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<unsigned char> buffer(256 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    LONG status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
      continue;
    }
    if (status != 0) return 0;
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    ULONG_PTR self = ::GetCurrentProcessId();
    std::size_t mine = 0;
    for (ULONG_PTR i = 0; i < list->count; ++i)
      if (list->entries[i].processId == self) ++mine;
    return mine;
  }
  return 0;
}

// The threads runtime keeps a few handles for good: two after its first
// once-initialization (a C++ throw does one), and an event for each of its
// own locks the first time two threads meet on it, as when threads start
// and end at the same moment. Both are brought about before the first
// count, so that a census does not take them for a leak.
std::once_flag runtimeWarmUp;

void WarmUpThreadsRuntime() {
  std::once_flag first;
  std::call_once(first, [] {});
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i)
    starters.emplace_back([] {
      for (int j = 0; j < 25; ++j) std::thread([] {}).join();
    });
  for (auto& starter : starters) starter.join();
}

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
  ::PROCESS_INFORMATION started{};
  if (!::CreateProcessW(Wide(lpApplicationName), Wide(lpCommandLine),
                        ToSystem(lpProcessAttributes, &processAttributes),
                        ToSystem(lpThreadAttributes, &threadAttributes), bInheritHandles, dwCreationFlags,
                        lpEnvironment, Wide(lpCurrentDirectory), &startup, &started))
    return 0;
  HANDLE process = win32::AddHandle(HandleKind::Process, started.hProcess);
  HANDLE thread = process != nullptr ? win32::AddHandle(HandleKind::Thread, started.hThread) : nullptr;
  if (thread == nullptr) {
    // Without a handle to give back the child could be neither waited for
    // nor ended, so it is ended now.
    if (process != nullptr) win32::CloseValue(process);
    else ::CloseHandle(started.hProcess);
    ::TerminateProcess(started.hProcess, 1);
    ::CloseHandle(started.hThread);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  lpProcessInformation->hProcess = process;
  lpProcessInformation->hThread = thread;
  lpProcessInformation->dwProcessId = started.dwProcessId;
  lpProcessInformation->dwThreadId = started.dwThreadId;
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
  return ::TerminateProcess(use.system(), uExitCode) ? 1 : 0;
}

HANDLE GetStdHandle(DWORD nStdHandle) {
  HANDLE system = ::GetStdHandle(nStdHandle);
  if (system == nullptr || system == INVALID_HANDLE_VALUE) return nullptr;
  return win32::StandardHandleValue(system);
}

DWORD GetLastError() { return ::GetLastError(); }

void SetLastError(DWORD dwErrCode) { ::SetLastError(dwErrCode); }

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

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

std::size_t CountOpenHandles() {
  std::call_once(runtimeWarmUp, WarmUpThreadsRuntime);
  ::DWORD error = ::GetLastError();
  ::DWORD count = 0;
  // A running process always holds some handles, so 0 means "not counted".
  std::size_t handles = ::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0
                            ? count
                            : CountHandlesInSystemList();
  ::SetLastError(error);
  return handles;
}

std::size_t CountChildProcesses() {
  ::DWORD error = ::GetLastError();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return 0;
  }
  ::DWORD self = ::GetCurrentProcessId();
  unsigned long long ownStart = 0;
  bool haveOwnStart = CreationTime(::GetCurrentProcess(), &ownStart);
  std::size_t children = 0;
  ::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == self && entry.th32ProcessID != self &&
        StartedAfterUs(entry.th32ProcessID, haveOwnStart, ownStart))
      ++children;
  }
  ::CloseHandle(snapshot);
  ::SetLastError(error);
  return children;
}

}  // namespace platform
