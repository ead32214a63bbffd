/*
 * Replaces a file's content by way of a second file: the bytes go to a temporary file in the same
 * folder, are flushed, and the file is then renamed over the target. Until the rename the target
 * is not touched, so a failed write leaves the old content.
 */
#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/utf.h"

#include <windows.h>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::u16string& path, const char* step, ::DWORD error) {
  throw PlatformError(PlatformError::Kind::FileAccess,
                      ToUtf8(path) + ": " + step + " failed: error " + std::to_string(error));
}

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

void ReplaceFileAtomically(const std::u16string& path, const std::string& bytes) {
  // CREATE_NEW below refuses a name that is taken, so two calls of one process for the same path
  // must not overlap.
  const std::u16string temporary = path + u".tmp." + ToUtf16(std::to_string(::GetCurrentProcessId()));
  ::HANDLE file = ::CreateFileW(Wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(temporary, "creating the temporary file", ::GetLastError());
  ::DWORD error = 0;
  std::size_t written = 0;
  while (written < bytes.size() && error == 0) {
    ::DWORD n = 0;
    const ::DWORD chunk = static_cast<::DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
    if (!::WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) error = ::GetLastError();
    written += n;
  }
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  if (error == 0 && !::MoveFileExW(Wide(temporary), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  // The first error was kept in a variable because the clean-up calls may change the last error.
  if (error != 0) {
    ::DeleteFileW(Wide(temporary));
    Fail(path, "writing the file", error);
  }
}

}  // namespace platform
