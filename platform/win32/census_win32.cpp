// The census of this process's open handles and child processes, for the
// tests that check that nothing is left behind.

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/census.h"

#include <windows.h>
#include <tlhelp32.h>

namespace platform {
namespace {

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
// once-initialization (a C++ throw does one), and an event the first time
// threads start and end at the same moment. Both are brought about before
// the first count, so that a census does not take them for a leak.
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

bool ProcessIsRunning(unsigned long processId) {
  ::DWORD error = ::GetLastError();
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<::DWORD>(processId));
  bool running = false;
  if (process != nullptr) {
    running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
  }
  ::SetLastError(error);
  return running;
}

bool AdoptOrphanedDescendants() { return false; }  // a process's parent is only a record there
void ReapAdoptedChildren(bool) {}

std::size_t CountThreads() {
  ::DWORD error = ::GetLastError();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return 0;
  }
  const ::DWORD self = ::GetCurrentProcessId();
  std::size_t threads = 0;
  ::THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (bool more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++threads;
  ::CloseHandle(snapshot);
  ::SetLastError(error);
  return threads;
}

}  // namespace platform
