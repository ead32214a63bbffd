// Which machine this process answers from: installed, named by
// STORAGEDIAG_MACHINE, or the default one.
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace sim {

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const Machine> installed;
  // The file last read through the variable, and what reading it gave.
  std::u16string filePath;
  std::shared_ptr<const Machine> fromFile;
  std::optional<platform::PlatformError> fileError;
  std::shared_ptr<const Machine> defaultMachine;
  // STORAGEDIAG_MACHINE before the first InstallMachine, to give back.
  bool saved = false;
  std::optional<std::u16string> savedVariable;
};

State& GetState() {
  static State state;
  return state;
}

std::optional<std::u16string> ReadVariable() {
  std::u16string value;
  if (!platform::GetEnvironmentVariableW(kMachineVariable, &value)) return std::nullopt;
  return value;
}

bool IsAbsolute(const std::u16string& path) {
  if (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) return true;
  return path.size() >= 2 && path[1] == u':';
}

}  // namespace

std::shared_ptr<const Machine> CurrentMachine() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.installed) return s.installed;

  auto path = ReadVariable();
  if (path && !path->empty()) {
    if (*path != s.filePath || (!s.fromFile && !s.fileError)) {
      s.filePath = *path;
      s.fromFile.reset();
      s.fileError.reset();
      try {
        s.fromFile = std::make_shared<const Machine>(Machine::FromFile(*path));
      } catch (const platform::PlatformError& e) {
        s.fileError = e;
      }
    }
    if (s.fileError) throw *s.fileError;
    return s.fromFile;
  }

  if (!s.defaultMachine) s.defaultMachine = std::make_shared<const Machine>(Machine::Default());
  return s.defaultMachine;
}

std::u16string InstallMachine(const Machine& machine, const std::u16string& folder) {
  std::u16string base = IsAbsolute(folder) ? folder : platform::JoinPath(platform::GetCurrentDirectoryW(), folder);
  std::u16string path = platform::JoinPath(base, u"sim_machine.json");
  std::string text = machine.ToJson();
  // Read back before anything changes, so an invalid machine installs nothing.
  auto installed = std::make_shared<const Machine>(Machine::FromJson(text, platform::ToUtf8(path)));
  platform::WriteWholeFile(path, text);

  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (!s.saved) {
    s.savedVariable = ReadVariable();
    s.saved = true;
  }
  platform::SetEnvironmentVariableW(kMachineVariable, path.c_str());
  s.installed = std::move(installed);
  s.filePath.clear();
  s.fromFile.reset();
  s.fileError.reset();
  return path;
}

void ResetMachine() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.installed.reset();
  s.filePath.clear();
  s.fromFile.reset();
  s.fileError.reset();
  if (s.saved) {
    platform::SetEnvironmentVariableW(kMachineVariable, s.savedVariable ? s.savedVariable->c_str() : nullptr);
    s.saved = false;
    s.savedVariable.reset();
  }
}

}  // namespace sim
