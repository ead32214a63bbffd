// The table behind handle_table_win32.h.

#include "platform/win32/handle_table_win32.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <mutex>  // std::lock_guard
#include <new>
#include <unordered_map>

#include <windows.h>

namespace platform::win32 {
namespace {

// A slim lock: unlike the threads runtime's mutex it never takes a kernel
// handle, so it cannot disturb the census of open handles.
class SlimLock {
 public:
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

 private:
  ::SRWLOCK lock_ = SRWLOCK_INIT;
};

class HandleTable {
 public:
  static HandleTable& Instance() {
    static HandleTable* table = new HandleTable;  // never destroyed: used until the process ends
    return *table;
  }

  HANDLE Add(HandleKind kind, HANDLE system, HANDLE abandonEvent, HANDLE job = nullptr) {
    try {
      auto entry = std::make_shared<HandleEntry>();
      entry->kind = kind;
      entry->system = system;
      entry->abandonEvent = abandonEvent;
      entry->job = job;
      std::lock_guard<SlimLock> lock(lock_);
      HANDLE value = NextValueLocked();
      open_.emplace(value, std::move(entry));
      return value;
    } catch (const std::bad_alloc&) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }

  HANDLE Standard(HANDLE system) {
    std::lock_guard<SlimLock> lock(lock_);
    auto known = standard_.find(system);
    if (known != standard_.end()) return known->second;
    try {
      auto entry = std::make_shared<HandleEntry>();
      entry->kind = HandleKind::Standard;
      entry->system = system;
      HANDLE value = NextValueLocked();
      open_.emplace(value, entry);
      try {
        standard_.emplace(system, value);
      } catch (const std::bad_alloc&) {
        open_.erase(value);
        throw;
      }
      return value;
    } catch (const std::bad_alloc&) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }

  // Counts a call in flight on an open value; Leave() must follow.
  std::shared_ptr<HandleEntry> Enter(HANDLE value) {
    std::lock_guard<SlimLock> lock(lock_);
    auto found = open_.find(value);
    if (found == open_.end() || found->second->closed) return nullptr;
    ++found->second->callsInFlight;
    return found->second;
  }

  void Leave(HANDLE value, HandleEntry& entry) {
    std::lock_guard<SlimLock> lock(lock_);
    if (--entry.callsInFlight == 0 && entry.closed) ReleaseLocked(value, entry);
  }

  bool Abandon(HANDLE value) {
    std::lock_guard<SlimLock> lock(lock_);
    HandleEntry* entry = FindLocked(value);
    if (entry == nullptr || entry->kind != HandleKind::PipeReadEnd) return false;
    AbandonLocked(*entry);
    return true;
  }

  HANDLE AddObject(std::shared_ptr<handles::Object> object, HANDLE system) {
    try {
      auto entry = std::make_shared<HandleEntry>();
      entry->kind = HandleKind::Object;
      entry->system = system;
      entry->object = std::move(object);
      std::lock_guard<SlimLock> lock(lock_);
      HANDLE value = NextValueLocked();
      open_.emplace(value, std::move(entry));
      return value;
    } catch (const std::bad_alloc&) {
      if (system != nullptr) ::CloseHandle(system);
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }

  std::shared_ptr<handles::Object> FindObject(HANDLE value, handles::ObjectKind kind) {
    std::lock_guard<SlimLock> lock(lock_);
    HandleEntry* entry = FindLocked(value);
    if (entry == nullptr || !IsObjectOf(*entry, kind)) return nullptr;
    return entry->object;
  }

  std::size_t CountObjects(handles::ObjectKind kind) {
    std::lock_guard<SlimLock> lock(lock_);
    std::size_t count = 0;
    for (const auto& [value, entry] : open_)
      if (!entry->closed && IsObjectOf(*entry, kind)) ++count;
    return count;
  }

  // Closes the value, if `accept` takes its entry. CloseHandle takes every
  // kind but the objects it may not close.
  template <class Accept>
  bool Close(HANDLE value, Accept accept) {
    std::shared_ptr<handles::Object> object;  // told of the close after the lock
    {
      std::lock_guard<SlimLock> lock(lock_);
      HandleEntry* entry = FindLocked(value);
      if (entry == nullptr || !accept(*entry)) return false;
      entry->closed = true;
      object = entry->object;
      if (entry->kind == HandleKind::PipeReadEnd) AbandonLocked(*entry);
      if (entry->kind == HandleKind::Standard) standard_.erase(entry->system);
      if (entry->callsInFlight == 0) ReleaseLocked(value, *entry);
    }
    if (object) object->OnClose();
    return true;
  }

  std::size_t CountOpen() {
    std::lock_guard<SlimLock> lock(lock_);
    std::size_t count = 0;
    // The standard handles' values are kept for the process's life; the
    // system counts what they stand for.
    for (const auto& [value, entry] : open_) count += entry->closed || entry->kind == HandleKind::Standard ? 0 : 1;
    return count;
  }

  std::string OpenKinds() {
    static const char* const kNames[] = {"PipeReadEnd", "PipeWriteEnd", "Process", "Thread",
                                         "Event",       "Standard",     "Device",  "Object"};
    std::size_t counts[std::size(kNames)] = {};
    {
      std::lock_guard<SlimLock> lock(lock_);
      for (const auto& [value, entry] : open_)
        if (!entry->closed) ++counts[static_cast<std::size_t>(entry->kind)];
    }
    std::string text;
    for (std::size_t i = 0; i < std::size(kNames); ++i)
      if (counts[i] != 0) text += (text.empty() ? "" : ", ") + std::string(kNames[i]) + " " + std::to_string(counts[i]);
    return text;
  }

  static bool IsObjectOf(const HandleEntry& entry, handles::ObjectKind kind) {
    return entry.kind == HandleKind::Object && entry.object->Kind() == kind;
  }

 private:
  // Far from the small multiples of four that the system uses, so that a
  // value of ours is never mistaken for one of its own.
  static constexpr std::uintptr_t kFirstValue = 0x5D0000;

  HANDLE NextValueLocked() { return reinterpret_cast<HANDLE>(kFirstValue + 4 * nextIndex_++); }

  // An open value; null for one that is closed or was never handed out.
  HandleEntry* FindLocked(HANDLE value) {
    auto found = open_.find(value);
    if (found == open_.end() || found->second->closed) return nullptr;
    return found->second.get();
  }

  static void AbandonLocked(HandleEntry& entry) {
    entry.abandoned = true;
    ::SetEvent(entry.abandonEvent);
  }

  void ReleaseLocked(HANDLE value, HandleEntry& entry) {
    if (entry.job != nullptr) ReleaseJob(entry);
    if (entry.system != nullptr) ::CloseHandle(entry.system);
    if (entry.abandonEvent != nullptr) ::CloseHandle(entry.abandonEvent);
    open_.erase(value);  // may free `entry`
  }

  // A child's job is closed with its process handle. The job ends every
  // process in it when its last handle closes (also when this process
  // ends): once the child has ended, that is the rest of its tree. A child
  // that still runs is let go with its tree, as a closed handle lets a
  // process go.
  static void ReleaseJob(HandleEntry& entry) {
    if (::WaitForSingleObject(entry.system, 0) == WAIT_TIMEOUT) {
      ::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      ::SetInformationJobObject(entry.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ::CloseHandle(entry.job);
    entry.job = nullptr;
  }

  SlimLock lock_;
  std::uintptr_t nextIndex_ = 0;
  std::unordered_map<HANDLE, std::shared_ptr<HandleEntry>> open_;
  std::unordered_map<HANDLE, HANDLE> standard_;  // system standard handle -> our value
};

}  // namespace

HANDLE AddHandle(HandleKind kind, HANDLE system, HANDLE abandonEvent) {
  return HandleTable::Instance().Add(kind, system, abandonEvent);
}

HANDLE AddProcessHandle(HANDLE system, HANDLE job) {
  return HandleTable::Instance().Add(HandleKind::Process, system, nullptr, job);
}

HANDLE StandardHandleValue(HANDLE system) { return HandleTable::Instance().Standard(system); }

bool AbandonReads(HANDLE handle) { return HandleTable::Instance().Abandon(handle); }

bool CloseValue(HANDLE handle) {
  return HandleTable::Instance().Close(handle, [](const HandleEntry& entry) {
    return entry.kind != HandleKind::Object || entry.object->Kind() == handles::ObjectKind::Drive;
  });
}

HANDLE AddObjectValue(std::shared_ptr<handles::Object> object, HANDLE system) {
  return HandleTable::Instance().AddObject(std::move(object), system);
}

std::shared_ptr<handles::Object> FindObjectValue(HANDLE handle, handles::ObjectKind kind) {
  return HandleTable::Instance().FindObject(handle, kind);
}

bool CloseObjectValue(HANDLE handle, handles::ObjectKind kind) {
  return HandleTable::Instance().Close(
      handle, [kind](const HandleEntry& entry) { return HandleTable::IsObjectOf(entry, kind); });
}

std::size_t CountObjectValues(handles::ObjectKind kind) { return HandleTable::Instance().CountObjects(kind); }

std::string OpenValueKinds() { return HandleTable::Instance().OpenKinds(); }

std::size_t CountOpenValues() { return HandleTable::Instance().CountOpen(); }

HandleUse::HandleUse(HANDLE handle) : value_(handle), entry_(HandleTable::Instance().Enter(handle)) {}

HandleUse::~HandleUse() {
  if (entry_ == nullptr) return;
  ::DWORD error = ::GetLastError();
  HandleTable::Instance().Leave(value_, *entry_);
  ::SetLastError(error);
}

}  // namespace platform::win32
