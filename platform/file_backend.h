// What each file backend (posix/files_posix.cpp, win32/files_win32.cpp)
// gives the whole-file reads of files.h, which file_reads.cpp makes of it
// once for both. For the platform layer only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform::file_backend {

// Opens the file by the working files' rules (files.h) and reads it whole.
// None when nothing is there (nothing, or a folder) and absentIsNone; else
// a file that cannot be opened throws PlatformError (FileAccess), as one
// longer than limit bytes or a failed read does. *wasOpened, when given, is
// set once the file has opened.
std::optional<std::string> ReadRegular(const std::u16string& path, std::size_t limit, bool absentIsNone,
                                       bool* wasOpened = nullptr);

}  // namespace platform::file_backend
