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
// A file with a second name (hard link) is refused too. Windows files have
// owners too, but the working folder's access list, not the file's owner,
// says who may put a file there; no owner is checked.
OpenedFile OpenRegular(const std::u16string& path, ::DWORD access, ::DWORD share, ::DWORD disposition);

// True, with the last error set (ERROR_DISK_FULL, ERROR_WRITE_PROTECT,
// ERROR_IO_DEVICE), when a test has made writes to the file at path fail.
bool InjectedWriteFault(const std::u16string& path);

}  // namespace platform::win32
