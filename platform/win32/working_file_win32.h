// The one open of a working file on Windows: a reparse point (symbolic link,
// junction) is opened as itself and refused rather than followed, and only
// a regular file on a disk is kept.
#pragma once

#include <string>

#include <windows.h>

namespace platform::win32 {

struct OpenedFile {
  ::HANDLE handle = INVALID_HANDLE_VALUE;
  ::DWORD error = ERROR_SUCCESS;  // the open's last error when it failed
  std::string reason;           // why, as text
  bool folder = false;          // a folder is there
};

// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT; the handle is kept only
// when it is a disk file that is neither a folder nor a reparse point.
OpenedFile OpenRegular(const std::u16string& path, ::DWORD access, ::DWORD share, ::DWORD disposition);

}  // namespace platform::win32
