// The whole-file reads of files.h, over the backend's one reading
// (file_backend.h).
#include "platform/file_backend.h"
#include "platform/files.h"

namespace platform {

std::optional<std::string> ReadFileIfPresent(const std::u16string& path, std::size_t limit) {
  return file_backend::ReadRegular(path, limit, true);
}

std::string ReadWholeFile(const std::u16string& path, std::size_t limit) {
  // With absentIsNone false a missing file throws instead of giving none, so the optional always
  // holds a value here.
  return std::move(*file_backend::ReadRegular(path, limit, false));
}

std::optional<std::string> ReadWholeFileIfItOpens(const std::u16string& path, std::optional<PlatformError>& refusal,
                                                  std::size_t limit) {
  bool opened = false;
  try {
    return file_backend::ReadRegular(path, limit, false, &opened);
  } catch (const PlatformError& error) {
    // The flag parts the two failures: past the open, an oversized file or failed read still
    // throws.
    if (opened) throw;
    // Assigned only here, so a successful read leaves the caller's earlier value.
    refusal = error;
    return std::nullopt;
  }
}

}  // namespace platform
