// Texts for the system's error codes, shared by the win32 backend files.
// Kept free of <windows.h> so that it can sit beside the platform headers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace platform::win32 {

// The system's own wording of a last-error code, in UTF-8, with the code
// itself, e.g. "The system cannot find the file specified. (error 2)".
std::string SystemErrorText(std::uint32_t code);

// A FileAccess error naming what was being done, the path and the reason.
PlatformError FileAccessError(const char* action, const std::u16string& path, std::uint32_t code);

}  // namespace platform::win32
