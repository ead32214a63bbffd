// A small mutual-exclusion lock for long-lived (static) state.
//
// It holds no kernel object: a std::mutex of the Windows runtime takes an
// event the first time two threads contend for it and keeps it for the
// mutex's life, which a process-wide lock never ends. Meets BasicLockable,
// so std::lock_guard and std::unique_lock work with it. Not re-entrant.
#pragma once

namespace platform {

class SlimLock {
 public:
  SlimLock();
  ~SlimLock();
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;

  void lock();
  void unlock();

 private:
  void* state_;  // the backend's lock record
};

}  // namespace platform
