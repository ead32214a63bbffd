#include "platform/win32/system_error_win32.h"

#include "platform/utf.h"

#include <windows.h>

namespace platform::win32 {

std::string SystemErrorText(std::uint32_t code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast of &text and the LocalFree below.
  wchar_t* text = nullptr;
  ::DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason;
  if (length != 0 && text != nullptr) reason.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) ::LocalFree(text);
  // The system's texts end in a line break.
  while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' || reason.back() == u' '))
    reason.pop_back();
  std::string number = "error " + std::to_string(code);
  // A code the system has no text for gives the number alone, such as "error 99999".
  return reason.empty() ? number : ToUtf8(reason) + " (" + number + ")";
}

}  // namespace platform::win32

namespace platform {

std::string LastErrorText(std::uint32_t code) { return win32::SystemErrorText(code); }

}  // namespace platform

namespace platform::win32 {

PlatformError FileAccessError(const char* action, const std::u16string& path, std::uint32_t code) {
  return PlatformError(PlatformError::Kind::FileAccess,
                       std::string(action) + " \"" + ToUtf8(path) + "\": " + SystemErrorText(code));
}

}  // namespace platform::win32
