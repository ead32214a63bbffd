// Objects that WaitForSingleObject and WaitForMultipleObjects wait on
// (processes, their threads, events).
//
// Their signaled state lives under one process-wide lock, and every change
// of it wakes every waiter through one condition variable: a wait on
// several objects then needs no per-object wiring, and waits are rare and
// short-lived enough that waking all of them costs nothing worth keeping.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/posix/handle_table_posix.h"

namespace platform::posix {

class Waitable : public Object {
 public:
  // Both are called with WaitMutex() held.
  virtual bool IsSignaled() const = 0;
  // What a satisfied wait does to the object (an auto-reset event clears).
  virtual void OnWaitSatisfied() {}
};

std::mutex& WaitMutex();
// Notify (with or without WaitMutex held) after any change of a signaled
// state.
std::condition_variable& WaitStateChanged();

}  // namespace platform::posix
