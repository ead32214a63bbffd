// The census of this process's open handles and child processes, for the
// tests that check that nothing is left behind.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/census.h"
#include "platform/win32/handle_table_win32.h"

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

// This process's entries of the system-wide handle list (none when it
// cannot be read).
std::vector<SystemHandleEntry> OwnSystemHandles() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return {};
  std::vector<unsigned char> buffer(256 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    LONG status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
      continue;
    }
    if (status != 0) return {};
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    const ULONG_PTR self = ::GetCurrentProcessId();
    std::vector<SystemHandleEntry> mine;
    for (ULONG_PTR i = 0; i < list->count; ++i)
      if (list->entries[i].processId == self) mine.push_back(list->entries[i]);
    return mine;
  }
  return {};
}

// The type name of one of this process's handles ("Event", "File" ...),
// from NtQueryObject's type information (a UNICODE_STRING first).
std::string HandleTypeName(HANDLE handle) {
  using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  constexpr ULONG kObjectTypeInformation = 2;
  struct TypeName {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
  };
  alignas(8) unsigned char information[1024] = {};
  ULONG got = 0;
  if (query == nullptr || query(handle, kObjectTypeInformation, information, sizeof information, &got) != 0)
    return "unknown";
  const auto* name = reinterpret_cast<const TypeName*>(information);
  std::string text;
  for (USHORT i = 0; name->buffer != nullptr && i < name->length / 2; ++i)
    text += name->buffer[i] < 0x80 ? static_cast<char>(name->buffer[i]) : '?';
  return text.empty() ? "unknown" : text;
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

// Events are counted through the platform's handle table, which hands out
// every event the platform makes (the stand-ins of its drive objects too):
// the threads runtime and the system's own libraries keep events of their
// own for good, made the first time two threads meet on one of their
// process-wide locks, at a moment no test can order (one was seen to come
// in one run of a test in three, with nothing of the platform's left
// open). Every other kind of handle is counted whole, and so is every
// value of the table.
std::size_t CountOpenHandles() {
  std::call_once(runtimeWarmUp, WarmUpThreadsRuntime);
  ::DWORD error = ::GetLastError();
  std::size_t handles = 0;
  const std::vector<SystemHandleEntry> own = OwnSystemHandles();
  for (const SystemHandleEntry& entry : own)
    if (HandleTypeName(reinterpret_cast<HANDLE>(entry.handleValue)) != "Event") ++handles;
  if (own.empty()) {
    // No system list to read: the process's own count, whole.
    ::DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count)) handles = count;
  }
  handles += win32::CountOpenValues();
  ::SetLastError(error);
  return handles;
}

std::string OpenHandleKinds() {
  ::DWORD error = ::GetLastError();
  std::map<std::string, int> kinds;
  for (const SystemHandleEntry& entry : OwnSystemHandles())
    ++kinds[HandleTypeName(reinterpret_cast<HANDLE>(entry.handleValue))];
  ::SetLastError(error);
  std::string text;
  for (const auto& [kind, count] : kinds) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  // Which of them the platform's handle table hands out (the rest are the
  // runtime's, or opened past it).
  return text + " (of the platform's: " + win32::OpenValueKinds() + ")";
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
