#include <windows.h>

#include "platform/lock.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRW lock is one pointer wide");

// The lock record is the SRW lock itself, stored in state_ (SRWLOCK_INIT is
// all zero bits).
SlimLock::SlimLock() : state_(nullptr) {}
SlimLock::~SlimLock() = default;
void SlimLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
void SlimLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

}  // namespace platform
