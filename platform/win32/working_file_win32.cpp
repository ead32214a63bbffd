#include "platform/win32/working_file_win32.h"

#include "platform/test_hooks.h"
#include "platform/win32/system_error_win32.h"
#include "platform/write_faults.h"

#include <optional>
#include <string>

namespace platform::win32 {
namespace {

constexpr char kReparsePoint[] = "it is a symbolic link or other reparse point, not a regular file";
constexpr char kFolder[] = "it is a folder, not a regular file";

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

bool InjectedWriteFault(const std::u16string& path) {
  std::optional<WriteFault> fault = write_faults::FaultFor(path);
  if (!fault) return false;
  ::SetLastError(*fault == WriteFault::DiskFull ? ERROR_DISK_FULL
                 : *fault == WriteFault::ReadOnly ? ERROR_WRITE_PROTECT
                                                  : ERROR_IO_DEVICE);
  return true;
}

OpenedFile OpenRegular(const std::u16string& path, ::DWORD access, ::DWORD share, ::DWORD disposition) {
  test_hooks::Reach(test_hooks::Point::FileOpen, path);
  OpenedFile opened;
  // A folder needs FILE_FLAG_BACKUP_SEMANTICS to be opened, so it fails here.
  HANDLE handle = ::CreateFileW(Wide(path), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opened.error = ::GetLastError();
    // Only to name what is there; nothing is opened on this answer.
    DWORD attributes = ::GetFileAttributesW(Wide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      opened.reason = kReparsePoint;
    else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      opened.reason = kFolder;
      opened.folder = true;
    } else
      opened.reason = SystemErrorText(opened.error);
    ::SetLastError(opened.error);
    return opened;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const char* refusal = nullptr;
  if (::GetFileType(handle) != FILE_TYPE_DISK)
    refusal = "it is a device or pipe, not a regular file";
  else if (!::GetFileInformationByHandle(handle, &info))
    refusal = "its kind cannot be read";
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    refusal = kReparsePoint;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    refusal = kFolder;
  opened.folder = refusal == kFolder;
  // A second name (hard link) would let a write land in a file elsewhere.
  std::string links;
  if (refusal == nullptr && info.nNumberOfLinks > 1) {
    links = "it has " + std::to_string(info.nNumberOfLinks) + " links (a hard link to a file elsewhere), not one";
    refusal = links.c_str();
  }
  if (refusal != nullptr) {
    ::CloseHandle(handle);
    opened.error = ERROR_ACCESS_DENIED;
    opened.reason = refusal;
    ::SetLastError(opened.error);
    return opened;
  }
  opened.handle = handle;
  return opened;
}

}  // namespace platform::win32
