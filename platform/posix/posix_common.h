// Pieces the posix backend's services share: the errno to Windows
// last-error mapping, the lock around the process environment, and the
// thread's last error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::posix {

// The Windows last-error code closest to an errno value.
DWORD WindowsError(int errnoValue);

// Records errno as the thread's last error.
void SetLastErrorFromErrno(int errnoValue);

// Held around every read or change of the process environment (and around
// fork, so a child never copies a half-changed environment).
std::mutex& EnvironmentMutex();

// A UTF-16 path as the bytes the kernel takes, and back: UTF-8, with the
// bytes that are not UTF-8 kept as they were (PathBytes, PathFromBytes).
std::string NativePath(const std::u16string& path);
std::u16string FromNativePath(std::string_view bytes);

// The reason an errno value gives, with its name where the name says more
// to a reader than the text: "No space left on device (ENOSPC)".
std::string ErrnoText(int errnoValue);

}  // namespace platform::posix
