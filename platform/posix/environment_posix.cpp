// The process's environment variables and its executable's path.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/posix_common.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace platform {

using namespace posix;

std::u16string GetModuleFileNameW() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      return {};
    }
    if (static_cast<std::size_t>(n) < buffer.size()) return FromNativePath(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    buffer.resize(buffer.size() * 2);
  }
}

BOOL GetEnvironmentVariableW(const std::u16string& name, std::u16string* value) {
  if (name.empty() || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = ToUtf8(name);
  std::string found;
  {
    std::lock_guard lock(EnvironmentMutex());
    const char* raw = std::getenv(key.c_str());
    if (!raw) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return FALSE;
    }
    found = raw;
  }
  // A value may be a path: its bytes that are not UTF-8 are kept.
  *value = FromNativePath(found);
  return TRUE;
}

BOOL SetEnvironmentVariableW(const std::u16string& name, const char16_t* value) {
  if (name.empty() || name.find(u'=') != std::u16string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = ToUtf8(name);
  std::string text = value ? NativePath(value) : std::string();
  std::lock_guard lock(EnvironmentMutex());
  int result = value ? ::setenv(key.c_str(), text.c_str(), 1) : ::unsetenv(key.c_str());
  if (result != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
