/*
 * Turns a program's name into the path of a file to execute, and finds the folders of the running
 * executable and of the module holding this code. Each candidate is classified by one probe, and
 * callers map its four outcomes to error codes or to a decision to go on searching. Folders come
 * from /proc/self, the working directory and PATH, read afresh on each call, so nothing is cached
 * here. PATH is read under the shared environment mutex.
 */
#include "platform/posix/program_lookup_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/posix/posix_common.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace platform::posix {

namespace {

enum class Probe { Missing, Folder, Runnable, NotRunnable };

Probe ProbeFile(const std::string& path) {
  struct stat info {};
  // A failed stat of whatever cause counts as Missing, including a parent folder that may not be
  // entered. Links are followed, so a dangling one is Missing too.
  if (::stat(path.c_str(), &info) != 0) return Probe::Missing;
  if (S_ISDIR(info.st_mode)) return Probe::Folder;
  return ::access(path.c_str(), X_OK) == 0 ? Probe::Runnable : Probe::NotRunnable;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
    // Only ERANGE means the buffer was too small; other failures, such as a deleted working
    // directory, would repeat forever if retried.
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders{ExecutableFolder(), CurrentFolder()};
  std::string path;
  {
    // The text is copied while the lock is held, because getenv's pointer may go stale once the
    // environment is changed.
    std::lock_guard lock(EnvironmentMutex());
    if (const char* value = std::getenv("PATH")) path = value;
  }
  std::size_t start = 0;
  // The bound includes path.size() so that a trailing colon yields its empty last entry: "/a:"
  // gives "/a", then start is 3, equal to the size, and the current folder is added. An unset or
  // empty PATH adds nothing.
  while (start <= path.size() && !path.empty()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    folders.push_back(folder.empty() ? CurrentFolder() : folder);  // an empty entry means "here"
    start = end + 1;
  }
  return folders;
}

std::string FolderOf(const std::string& path) {
  auto cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  // A file directly under the root keeps "/" as its folder, since cutting at 0 would leave an
  // empty string.
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool IsRunnableFile(const std::string& path) { return ProbeFile(path) == Probe::Runnable; }

std::string Beside(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

std::string ModuleFolder() {
  // The mapping that holds this function names the file it came from, by
  // its full path, whether that is a shared library or the executable.
  const auto self = reinterpret_cast<std::uintptr_t>(&ModuleFolder);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) continue;
    // The end address of a mapping is exclusive, so an address equal to it belongs to a later
    // line.
    if (self < start || self >= end) continue;
    const auto path = line.find('/');
    if (path == std::string::npos) return "";
    return FolderOf(line.substr(path));
  }
  return "";
}

DWORD CheckProgramPath(const std::string& path) {
  switch (ProbeFile(path)) {
    case Probe::Missing: return ERROR_FILE_NOT_FOUND;
    case Probe::Folder:
    case Probe::NotRunnable: return ERROR_ACCESS_DENIED;
    case Probe::Runnable: return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return ".";
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold a partial path and is retried at twice the size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string self(buffer.data(), static_cast<std::size_t>(n));
      auto cut = self.rfind('/');
      if (cut == std::string::npos) return ".";
      return cut == 0 ? "/" : self.substr(0, cut);
    }
    buffer.resize(buffer.size() * 2);
  }
}

DWORD FindProgram(const std::u16string& firstWord, std::string* path) {
  std::string name = NativePath(firstWord);
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::size_t lastSlash = name.rfind('/');
  std::string lastComponent = lastSlash == std::string::npos ? name : name.substr(lastSlash + 1);
  // Only the last component is tested, so "v1.2\run" becomes "v1.2/run.exe". Appending leaves
  // lastSlash valid.
  if (lastComponent.find('.') == std::string::npos) name += ".exe";

  if (lastSlash != std::string::npos) {
    const DWORD checked = CheckProgramPath(name);
    if (checked == ERROR_SUCCESS) *path = name;
    return checked;
  }
  for (const std::string& folder : SearchFolders()) {
    std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
    switch (ProbeFile(candidate)) {
      case Probe::Missing:
      case Probe::Folder: continue;
      // A file that cannot be executed ends the search, even if a later folder has a runnable one;
      // a folder of that name is passed over.
      case Probe::NotRunnable: return ERROR_ACCESS_DENIED;
      case Probe::Runnable: *path = candidate; return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform::posix

namespace platform {

std::u16string ProgramBesideModule(const std::u16string& name) {
  const std::string file = posix::NativePath(name);
  const std::string module = posix::ModuleFolder();
  const std::string executable = posix::ExecutableFolder();
  if (!module.empty()) {
    if (posix::IsRunnableFile(posix::Beside(module, file))) return posix::FromNativePath(posix::Beside(module, file));
    // Installed, the programs sit in the system's own folder below libexec,
    // reached from the library's folder or, where the code is linked into
    // the executable, from the executable's.
    const std::string installed =
        posix::Beside(module, module == executable ? STORAGEDIAG_BIN_TO_PROGRAMS : STORAGEDIAG_LIB_TO_PROGRAMS);
    if (posix::IsRunnableFile(posix::Beside(installed, file)))
      return posix::FromNativePath(posix::Beside(installed, file));
  }
  // This last choice is returned without a probe, so a path coming back does not prove that the
  // program exists.
  return posix::FromNativePath(posix::Beside(executable, file));
}

}  // namespace platform
