/*
 * Tells whether the process has root's effective user id and where system-wide and per-user data
 * go, reading the environment anew on each call.
 */
#include <unistd.h>

#include "platform/process.h"
#include "platform/user_folders.h"

namespace platform {
namespace {

std::u16string Variable(const char16_t* name) {
  std::u16string value;
  if (!GetEnvironmentVariableW(name, &value)) return {};
  return value;
}

}  // namespace

bool RunningAsAdministrator() { return ::geteuid() == 0; }

std::u16string SystemDataFolder() { return u"/var/lib"; }

std::u16string UserDataFolder() {
  // The XDG rule: a relative XDG_DATA_HOME is to be ignored.
  const std::u16string xdg = Variable(u"XDG_DATA_HOME");
  if (!xdg.empty() && xdg[0] == u'/') return xdg;
  const std::u16string home = Variable(u"HOME");
  // HOME=/home/u gives /home/u/.local/share; an unset or relative HOME gives an empty string
  // instead of a folder.
  if (home.empty() || home[0] != u'/') return {};
  return home + u"/.local/share";
}

}  // namespace platform
