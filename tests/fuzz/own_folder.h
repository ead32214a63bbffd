// A fuzz target that reads a working file from the current directory works
// in a folder of its own, made at the first input and removed when the
// program ends.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace fuzzing {

inline std::u16string& OwnFolder() {
  static std::u16string folder;
  return folder;
}

inline void EnterOwnFolder(const char16_t* prefix) {
  if (!OwnFolder().empty()) return;
  OwnFolder() = platform::CreateTemporaryDirectory(prefix);
  platform::SetCurrentDirectoryW(OwnFolder());
  std::atexit([] { platform::RemoveDirectoryTree(OwnFolder()); });
}

}  // namespace fuzzing
