#include "wrapper/working_files.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace StorageDiag {

std::u16string PreviousName(const std::u16string& name) { return name + u".previous"; }

std::string SetAsideEarlier(const std::u16string& name) {
  // The stamp is had only for a regular file, opened without following a
  // link. What is swapped in after this look is moved as itself, never
  // followed, and then judged as any file the run did not write.
  if (!platform::StampOf(name)) return "";
  if (platform::MoveFileReplacingW(name, PreviousName(name))) return "";
  return "the earlier " + platform::ToUtf8(name) + " cannot be moved to " + platform::ToUtf8(PreviousName(name)) +
         " (error " + std::to_string(platform::GetLastError()) + ")";
}

}  // namespace StorageDiag
