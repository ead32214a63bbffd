// Where the history store is kept unless --history names a file: below
// the system's data folder for root (/var/lib/storagediag/history.db),
// else below the user's ($XDG_DATA_HOME, or ~/.local/share, then
// storagediag/history.db).
#pragma once

#include <string>

namespace storagediag_history {

// Whether this build has the history store (the Windows build has not).
bool HistoryAvailable();

// The default file; empty when no data folder is known (no HOME).
std::u16string DefaultHistoryPath();

}  // namespace storagediag_history
