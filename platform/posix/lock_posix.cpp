/*
 * Backs the lock with a heap-allocated std::mutex, owned through state_ and cast back before each
 * use.
 */
#include <mutex>

#include "platform/lock.h"

namespace platform {

SlimLock::SlimLock() : state_(new std::mutex) {}
SlimLock::~SlimLock() { delete static_cast<std::mutex*>(state_); }
void SlimLock::lock() { static_cast<std::mutex*>(state_)->lock(); }
void SlimLock::unlock() { static_cast<std::mutex*>(state_)->unlock(); }

}  // namespace platform
