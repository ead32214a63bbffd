// Which machine this process answers from: installed, named by
// STORAGEDIAG_MACHINE, or the default one.
#include <mutex>  // std::lock_guard

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/builtin_machine.h"
#include "platform/sim/machine.h"
#include "platform/sim/self_test_runs.h"
#include "platform/utf.h"

namespace sim {

namespace {

// What the process remembers about its machine; the functions below touch these fields only while
// holding the mutex.
struct State {
  // Holds no kernel object, so that the census of open handles never sees it.
  platform::SlimLock mutex;
  std::shared_ptr<const Machine> installed;
  // The file last read through the variable, and what reading it gave.
  std::u16string filePath;
  // At most one of fromFile and fileError is set, and it belongs to filePath.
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

// A leading slash or backslash counts, and so does a colon in second place, so "C:x" is taken as
// it stands.
bool IsAbsolute(const std::u16string& path) {
  if (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) return true;
  return path.size() >= 2 && path[1] == u':';
}

std::u16string Absolute(const std::u16string& path) {
  return IsAbsolute(path) ? path : platform::JoinPath(platform::GetCurrentDirectoryW(), path);
}

// The caller must already hold the mutex.
void ForgetFileLocked(State& s) {
  s.filePath.clear();
  s.fromFile.reset();
  s.fileError.reset();
}

}  // namespace

bool MachineIsNamed() {
  State& s = GetState();
  {
    std::lock_guard lock(s.mutex);
    if (s.installed) return true;
  }
  // An empty variable names nothing, while kBuiltinMachine counts as a name.
  auto variable = ReadVariable();
  return variable && !variable->empty();
}

void NameMachine(std::u16string_view nameOrPath) {
  std::u16string value(nameOrPath);
  std::shared_ptr<const Machine> fromFile;
  if (value != platform::kBuiltinMachine) {
    // Reading comes before the lock and before any change, so a file that raises leaves the
    // earlier choice in force.
    fromFile = std::make_shared<const Machine>(Machine::FromFile(value));  // its errors name the path as given
    value = Absolute(value);
  }
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  platform::SetEnvironmentVariableW(kMachineVariable, value.c_str());
  s.installed.reset();
  ForgetFileLocked(s);
  if (fromFile) {
    // Stored under the same absolute path as the variable, so the next CurrentMachine finds a
    // match and does not read the file again.
    s.filePath = value;
    s.fromFile = std::move(fromFile);
  }
}

// An installed machine wins over the variable, and the variable over the default; callers share
// ownership, so a machine they hold outlives a later change.
std::shared_ptr<const Machine> CurrentMachine() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.installed) return s.installed;

  auto path = ReadVariable();
  if (path && !path->empty() && *path != platform::kBuiltinMachine) {
    // The cache goes by path text alone: an edited file under an unchanged path is not read again,
    // and a failed read is kept too, raising the same error on each call until the path changes or
    // the cache is forgotten.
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
  std::u16string path = platform::JoinPath(Absolute(folder), u"sim_machine.json");
  std::string text = machine.ToJson();
  // Read back before anything changes, so an invalid machine installs nothing.
  auto installed = std::make_shared<const Machine>(Machine::FromJson(text, platform::ToUtf8(path)));
  platform::WriteWholeFile(path, text);

  ForgetSelfTests();
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  // Only the first install saves the variable: after installing A and then B, ResetMachine gives
  // back what stood before A.
  if (!s.saved) {
    s.savedVariable = ReadVariable();
    s.saved = true;
  }
  // This process answers from the installed object; the variable carries the file's path to
  // processes it starts.
  platform::SetEnvironmentVariableW(kMachineVariable, path.c_str());
  s.installed = std::move(installed);
  ForgetFileLocked(s);
  return path;
}

void ResetMachine() {
  ForgetSelfTests();
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.installed.reset();
  ForgetFileLocked(s);
  // Without an install since the last reset, the variable stays as it is, so a machine named
  // through it remains in force.
  if (s.saved) {
    // An empty optional means the variable was not set before, which nullptr restores, as distinct
    // from set but empty.
    platform::SetEnvironmentVariableW(kMachineVariable, s.savedVariable ? s.savedVariable->c_str() : nullptr);
    s.saved = false;
    s.savedVariable.reset();
  }
}

}  // namespace sim
