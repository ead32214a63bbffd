/*
 * Picks the default history file by the rights the process runs with; without a base folder the
 * result is empty, not a relative path.
 */
#include "cli/history/history_paths.h"

#include "platform/files.h"
#include "platform/user_folders.h"

namespace storagediag_history {

std::u16string DefaultHistoryPath() {
  const std::u16string base =
      platform::RunningAsAdministrator() ? platform::SystemDataFolder() : platform::UserDataFolder();
  if (base.empty()) return {};
  return platform::JoinPath(platform::JoinPath(base, u"storagediag"), u"history.db");
}

}  // namespace storagediag_history
