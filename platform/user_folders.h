// Who the program runs as and where it keeps its data between runs: the
// history store's default place is the system's data folder for the
// administrator (root) and the user's own data folder otherwise.
#pragma once

#include <string>

namespace platform {

// Root (effective user id 0) on POSIX; an elevated administrator token on
// Windows.
bool RunningAsAdministrator();

// The folder below which programs keep their state for the whole machine:
// /var/lib; %ProgramData% on Windows (empty when it is not set).
std::u16string SystemDataFolder();

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; %LOCALAPPDATA% on Windows. Empty when none is known.
std::u16string UserDataFolder();

}  // namespace platform
