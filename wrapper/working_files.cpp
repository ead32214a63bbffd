#include "wrapper/working_files.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace StorageDiag {

std::u16string PreviousName(const std::u16string& name) { return name + u".previous"; }

std::string SetAsideEarlier(const std::u16string& name, bool* found) {
  // The stamp is had only for a regular file, opened without following a
  // link; where the name holds nothing at all (the usual case) the file is
  // not even opened. What is swapped in after this look is moved as
  // itself, never followed, and then judged as any file the run did not
  // write.
  if (found != nullptr) *found = false;
  if (!platform::FileExists(name) || !platform::StampOf(name)) return "";
  if (found != nullptr) *found = true;
  if (platform::MoveFileReplacingW(name, PreviousName(name))) return "";
  return "the earlier " + platform::ToUtf8(name) + " cannot be moved to " + platform::ToUtf8(PreviousName(name)) +
         " (error " + std::to_string(platform::GetLastError()) + ")";
}

}  // namespace StorageDiag
