// A working file left by an earlier run is moved out of the way, under the
// working folder's lock (platform/folder_lock.h), before the run that
// writes it anew starts: whatever is under the name once the run is over
// was then written during it, whatever the file's times say.
#pragma once

#include <string>

namespace StorageDiag {

// The name an earlier file is kept under: the name and ".previous" (no
// longer matched by "disk_results_*.xml").
std::u16string PreviousName(const std::u16string& name);

// Moves a regular file at name to PreviousName(name), in place of an older
// one. Anything else there (nothing, a folder, a link, a FIFO) is left for
// the run's own refusal of it. "" when done or nothing is to be done; else
// why the file could not be moved. *found, when given, tells whether there
// was a file to move.
std::string SetAsideEarlier(const std::u16string& name, bool* found = nullptr);

}  // namespace StorageDiag
