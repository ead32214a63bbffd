#include "platform/process.h"
#include "platform/user_folders.h"

#include <windows.h>

namespace platform {
namespace {

std::u16string Variable(const char16_t* name) {
  std::u16string value;
  if (!GetEnvironmentVariableW(name, &value)) return {};
  return value;
}

}  // namespace

bool RunningAsAdministrator() {
  ::HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ::TOKEN_ELEVATION elevation{};
  ::DWORD size = 0;
  const bool elevated = ::GetTokenInformation(token, ::TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

std::u16string SystemDataFolder() { return Variable(u"ProgramData"); }

std::u16string UserDataFolder() { return Variable(u"LOCALAPPDATA"); }

}  // namespace platform
