// Pieces the posix backend's services share: the errno to Windows
// last-error mapping, the lock around the process environment, and the
// thread's last error.
#pragma once

#include <mutex>
#include <string>

#include "platform/types.h"

namespace platform::posix {

// The Windows last-error code closest to an errno value.
DWORD WindowsError(int errnoValue);

// Records errno as the thread's last error.
void SetLastErrorFromErrno(int errnoValue);

// Held around every read or change of the process environment (and around
// fork, so a child never copies a half-changed environment).
std::mutex& EnvironmentMutex();

// A UTF-16 path as the UTF-8 bytes the kernel takes.
std::string NativePath(const std::u16string& path);

}  // namespace platform::posix
