#include "platform/test_hooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "platform/utf.h"

namespace platform::test_hooks {

struct ScopedHook::Entry {
  Point point;
  Action action;
  std::atomic<int> running{0};  // calls of the action in progress
};

namespace {

using Entry = ScopedHook::Entry;

std::atomic<int> installedCount{0};

// Process-wide, so a lock that holds no kernel object.
SlimLock& RegistryLock() {
  static SlimLock lock;
  return lock;
}

std::vector<Entry*>& Registry() {
  static std::vector<Entry*> entries;
  return entries;
}

}  // namespace

void Reach(Point point, std::string_view detail) noexcept {
  if (installedCount.load(std::memory_order_acquire) == 0) return;
  std::vector<Entry*> due;
  {
    std::lock_guard lock(RegistryLock());
    for (Entry* entry : Registry()) {
      if (entry->point != point) continue;
      entry->running.fetch_add(1);
      due.push_back(entry);
    }
  }
  for (Entry* entry : due) {
    entry->action(detail);
    entry->running.fetch_sub(1);
  }
}

void Reach(Point point, std::u16string_view detail) noexcept {
  if (installedCount.load(std::memory_order_acquire) == 0) return;
  std::string utf8;
  try {
    utf8 = ToUtf8(detail);
  } catch (...) {
    // A text that cannot be converted (or no memory for it) leaves the detail empty.
  }
  Reach(point, std::string_view(utf8));
}

namespace {

// Set by an action on the thread that reached a refusable point.
thread_local bool refused = false;

}  // namespace

bool ReachRefusable(Point point, std::string_view detail) noexcept {
  refused = false;
  Reach(point, detail);
  const bool answer = refused;
  refused = false;
  return answer;
}

void RefuseThisCall() noexcept { refused = true; }

ScopedHook::ScopedHook(Point point, Action action) : entry_(new Entry{point, std::move(action)}) {
  std::lock_guard lock(RegistryLock());
  Registry().push_back(entry_);
  installedCount.fetch_add(1, std::memory_order_release);
}

ScopedHook::~ScopedHook() {
  {
    std::lock_guard lock(RegistryLock());
    std::vector<Entry*>& entries = Registry();
    entries.erase(std::remove(entries.begin(), entries.end(), entry_), entries.end());
    installedCount.fetch_sub(1, std::memory_order_release);
  }
  // No new call can start now; the calls already made are short (a test's
  // own action), so a yielding wait holds nothing for long.
  while (entry_->running.load() != 0) std::this_thread::yield();
  delete entry_;
}

}  // namespace platform::test_hooks
