// The table of pipe ends (pipe_ends_win32.h): open ends by their handed-out
// value, and the values of retired ones.

#include <mutex>  // std::lock_guard
#include <unordered_map>
#include <unordered_set>

#include "platform/win32/pipe_ends_win32.h"

#include <windows.h>

namespace platform::win32 {
namespace {

// A slim lock: unlike the threads runtime's mutex it never takes a kernel
// handle, not even under contention, so it cannot disturb the census of
// open handles.
class SlimLock {
 public:
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

 private:
  ::SRWLOCK lock_ = SRWLOCK_INIT;
};

class PipeEndTable {
 public:
  static PipeEndTable& Instance() {
    static PipeEndTable* table = new PipeEndTable;  // never destroyed: used until the process ends
    return *table;
  }

  // Both or neither.
  void Add(const std::shared_ptr<PipeEnd>& readEnd, const std::shared_ptr<PipeEnd>& writeEnd) {
    std::lock_guard<SlimLock> lock(lock_);
    open_.emplace(readEnd->standIn, readEnd);
    try {
      open_.emplace(writeEnd->standIn, writeEnd);
    } catch (...) {
      open_.erase(readEnd->standIn);
      throw;
    }
  }

  // Counts a call in flight on an open end; Leave() must follow.
  PipeEndLookup Enter(HANDLE handle, std::shared_ptr<PipeEnd>* end) {
    std::lock_guard<SlimLock> lock(lock_);
    auto found = open_.find(handle);
    if (found == open_.end()) return retired_.count(handle) != 0 ? PipeEndLookup::Retired : PipeEndLookup::NotAPipeEnd;
    if (found->second->closed) return PipeEndLookup::Retired;
    ++found->second->callsInFlight;
    *end = found->second;
    return PipeEndLookup::Open;
  }

  void Leave(const std::shared_ptr<PipeEnd>& end) {
    std::lock_guard<SlimLock> lock(lock_);
    if (--end->callsInFlight == 0 && end->closed) ReleaseLocked(*end);
  }

  PipeEndLookup Abandon(HANDLE handle) {
    std::lock_guard<SlimLock> lock(lock_);
    PipeEnd* found = FindLocked(handle);
    if (found == nullptr) return retired_.count(handle) != 0 ? PipeEndLookup::Retired : PipeEndLookup::NotAPipeEnd;
    if (found->closed) return PipeEndLookup::Retired;
    if (!found->isReadEnd) return PipeEndLookup::NotAPipeEnd;
    AbandonLocked(*found);
    return PipeEndLookup::Open;
  }

  PipeEndLookup Close(HANDLE handle) {
    std::lock_guard<SlimLock> lock(lock_);
    PipeEnd* found = FindLocked(handle);
    if (found == nullptr) return retired_.count(handle) != 0 ? PipeEndLookup::Retired : PipeEndLookup::NotAPipeEnd;
    if (found->closed) return PipeEndLookup::Retired;
    found->closed = true;
    if (found->isReadEnd) AbandonLocked(*found);
    if (found->callsInFlight == 0) ReleaseLocked(*found);
    return PipeEndLookup::Open;
  }

  std::size_t RetiredCount() {
    std::lock_guard<SlimLock> lock(lock_);
    return retired_.size();
  }

 private:
  PipeEnd* FindLocked(HANDLE handle) {
    auto found = open_.find(handle);
    return found == open_.end() ? nullptr : found->second.get();
  }

  static void AbandonLocked(PipeEnd& end) {
    end.abandoned = true;
    ::SetEvent(end.standIn);
  }

  // Under the lock, so that the pipe's handle value cannot come back from
  // the system while the end is still in the table.
  void ReleaseLocked(PipeEnd& end) {
    HANDLE key = end.standIn;
    ::CloseHandle(end.system);
    end.system = nullptr;
    try {
      retired_.insert(key);
    } catch (...) {
      // Without room to remember the value, let it go rather than keep a
      // handle nobody knows of.
      ::CloseHandle(key);
    }
    open_.erase(key);  // may free `end`
  }

  SlimLock lock_;
  std::unordered_map<HANDLE, std::shared_ptr<PipeEnd>> open_;
  std::unordered_set<HANDLE> retired_;
};

}  // namespace

void AddPipeEnds(const std::shared_ptr<PipeEnd>& readEnd, const std::shared_ptr<PipeEnd>& writeEnd) {
  PipeEndTable::Instance().Add(readEnd, writeEnd);
}

PipeEndLookup AbandonReads(HANDLE handle) { return PipeEndTable::Instance().Abandon(handle); }

PipeEndLookup ClosePipeEnd(HANDLE handle) { return PipeEndTable::Instance().Close(handle); }

std::size_t RetiredPipeEnds() { return PipeEndTable::Instance().RetiredCount(); }

HandleUse::HandleUse(HANDLE handle) : system_(handle) {
  switch (PipeEndTable::Instance().Enter(handle, &end_)) {
    case PipeEndLookup::Open:
      system_ = end_->system;
      break;
    case PipeEndLookup::Retired:
      retired_ = true;
      system_ = nullptr;
      break;
    case PipeEndLookup::NotAPipeEnd:
      break;
  }
}

HandleUse::~HandleUse() {
  if (end_ == nullptr) return;
  ::DWORD error = ::GetLastError();
  PipeEndTable::Instance().Leave(end_);
  ::SetLastError(error);
}

}  // namespace platform::win32
