/*
 * Implements events and the waits on them and on other waitable handles. A wait first turns its
 * handles into shared pointers, which keep the objects alive until it returns, then tests their
 * state under WaitMutex() and sleeps on the shared condition variable between tests. Setting an
 * event changes its flag under the same mutex and then notifies, and each woken waiter tests its
 * own objects again.
 */
#include "platform/posix/waitable_posix.h"

#include <chrono>
#include <new>
#include <vector>

#include "platform/process.h"

namespace platform::posix {

namespace {

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaled() const override { return signaled_; }
  void OnWaitSatisfied() override {
    if (!manualReset_) signaled_ = false;
  }
  void Set(bool signaled) { signaled_ = signaled; }

 private:
  const bool manualReset_;
  bool signaled_;  // guarded by WaitMutex()
};

constexpr DWORD kMaximumWaitObjects = 64;

// Waits until one object is signaled or the time-out passes; the objects'
// handles have already been checked.
DWORD WaitForAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds) {
  // Tests and consumes in one step under the lock, so one set of an auto-reset event satisfies one
  // wait. The lowest index wins: with objects 1 and 2 both signaled, it returns WAIT_OBJECT_0 + 1
  // and leaves object 2 untouched.
  auto firstSignaled = [&]() -> DWORD {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignaled()) {
        objects[i]->OnWaitSatisfied();
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      }
    }
    return WAIT_TIMEOUT;
  };
  std::unique_lock lock(WaitMutex());
  DWORD result = firstSignaled();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  if (milliseconds == INFINITE) {
    // The predicate keeps the index in result because the test has already consumed the signal; a
    // second call after the wait could miss an auto-reset event.
    WaitStateChanged().wait(lock, [&] { return (result = firstSignaled()) != WAIT_TIMEOUT; });
    return result;
  }
  // A fixed deadline keeps wake-ups meant for other objects from extending the time-out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  WaitStateChanged().wait_until(lock, deadline, [&] { return (result = firstSignaled()) != WAIT_TIMEOUT; });
  return result;
}

BOOL SetEventState(HANDLE hEvent, bool signaled) {
  auto event = LookupHandleAs<EventObject>(hEvent);
  if (!event) return FALSE;
  {
    std::lock_guard lock(WaitMutex());
    event->Set(signaled);
  }
  // Clearing a flag can satisfy no wait. Waiters on all objects share one condition variable, so
  // notify_one could wake only a thread waiting on something else.
  if (signaled) WaitStateChanged().notify_all();
  return TRUE;
}

}  // namespace

std::mutex& WaitMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives static destructors
  return *mutex;
}

std::condition_variable& WaitStateChanged() {
  static std::condition_variable* changed = new std::condition_variable;
  return *changed;
}

}  // namespace platform::posix

namespace platform {

using namespace posix;

HANDLE CreateEventW(SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    const char16_t* lpName) {
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::shared_ptr<EventObject> event;
  try {
    event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  event->inheritable = lpEventAttributes && lpEventAttributes->bInheritHandle;
  return InsertHandle(std::move(event));
}

BOOL SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > kMaximumWaitObjects || !lpHandles || bWaitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  try {
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
      auto object = LookupHandleAs<Waitable>(lpHandles[i]);
      // One bad handle fails the call before any object is tested, so no auto-reset event is
      // consumed.
      if (!object) return WAIT_FAILED;
      objects.push_back(std::move(object));
    }
    return WaitForAny(objects, dwMilliseconds);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
}

}  // namespace platform
