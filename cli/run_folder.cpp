/*
 * Moves the process into a working folder for the life of a RunFolder and back again afterwards.
 * The constructor first makes file names from the environment absolute, while the starting folder
 * is still known, then makes, enters and checks the folder. A private folder's path is also held
 * in a mutex-guarded static, so that RemoveRunFolderNow can delete it without the object.
 */
#include "cli/run_folder.h"

#include <mutex>

#include "cli/cli_commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace storagediag_cli {
namespace {

constexpr char16_t kMachineVariable[] = u"STORAGEDIAG_MACHINE";

// The private folder of the run, for RemoveRunFolderNow.
std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}
std::u16string& PrivateFolder() {
  static std::u16string folder;
  return folder;
}

bool IsAbsolute(const std::u16string& path) {
  if (path.empty()) return false;
  if (path[0] == u'/' || path[0] == u'\\') return true;
  // With a drive letter the separator counts: "C:\x" is absolute, while "C:x" and "C:" are joined
  // to the folder.
  return path.size() > 2 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A machine file or history store named relative to the starting folder
// is named absolute, so that this process and the engine find it from the
// run's folder.
void AnchorNamedFile(const char16_t* variable, const std::u16string& started) {
  std::u16string file;
  if (!platform::GetEnvironmentVariableW(variable, &file) || file.empty() || file == platform::kBuiltinMachine ||
      IsAbsolute(file))
    return;
  platform::SetEnvironmentVariableW(variable, AbsoluteIn(started, file).c_str());
}

[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
  throw CommandError{kExitNotWritable, what + ": " + why};
}

}  // namespace

std::u16string AbsoluteIn(const std::u16string& folder, const std::u16string& path) {
  return IsAbsolute(path) ? path : platform::JoinPath(folder, path);
}

RunFolder::RunFolder(const std::optional<std::u16string>& workDir) : started_(platform::GetCurrentDirectoryW()) {
  AnchorNamedFile(kMachineVariable, started_);
  AnchorNamedFile(u"STORAGEDIAG_HISTORY", started_);
  try {
    if (workDir) {
      path_ = AbsoluteIn(started_, *workDir);
      platform::CreateDirectories(path_);
    } else {
      path_ = platform::CreateTemporaryDirectory(u"storagediag-");
      private_ = true;
      std::lock_guard lock(FolderMutex());
      PrivateFolder() = path_;
    }
  } catch (const platform::PlatformError& error) {
    Refuse(workDir ? "the working folder cannot be made" : "the run's private folder cannot be made", error.message());
  }
  if (!platform::SetCurrentDirectoryW(path_)) {
    RemoveRunFolderNow();
    Refuse("the working folder cannot be entered", platform::ToUtf8(path_));
  }
  // A constructor that throws gets no destructor call, so the way back and the removal are done
  // here. The folder is left first, since Windows does not remove a process's current directory.
  try {
    CheckWorkingFolder();
  } catch (...) {
    platform::SetCurrentDirectoryW(started_);
    RemoveRunFolderNow();
    throw;
  }
}

RunFolder::~RunFolder() {
  platform::SetCurrentDirectoryW(started_);
  if (private_) RemoveRunFolderNow();
}

void RemoveRunFolderNow() {
  std::u16string folder;
  {
    std::lock_guard lock(FolderMutex());
    // Taking the path out under the lock lets one caller do the removal; a later call, such as the
    // destructor's, finds it empty and returns.
    folder.swap(PrivateFolder());
  }
  if (folder.empty()) return;
  try {
    platform::RemoveDirectoryTree(folder);
  } catch (const platform::PlatformError&) {
    // A folder under the temporary folder that cannot be removed stays.
  }
}

}  // namespace storagediag_cli
