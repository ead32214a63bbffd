#include "engine/configuration_run_end.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/lock.h"
#include "platform/process.h"

namespace Diagnostic {
namespace {

// The exit code a configuration run's engine ends with, as a cancelled
// self-test's does; GetConfiguration does not read it.
constexpr unsigned kEndedExitCode = 99;

struct ConfigurationRuns {
  platform::SlimLock mutex;
  bool ending = false;
  std::vector<platform::HANDLE> running;  // engines GetConfiguration waits for
};

ConfigurationRuns& Runs() {
  static ConfigurationRuns runs;
  return runs;
}

}  // namespace

void EndConfigurationRuns(bool end) {
  ConfigurationRuns& runs = Runs();
  // Held across the ends, so that no run leaves (and closes its handle)
  // while its engine is being ended; TerminateProcess returns once the
  // engine's tree is gone.
  std::lock_guard lock(runs.mutex);
  runs.ending = end;
  if (!end) return;
  for (const platform::HANDLE process : runs.running) platform::TerminateProcess(process, kEndedExitCode);
}

namespace detail {

RunningConfiguration::RunningConfiguration(platform::HANDLE process) : process_(process) {
  ConfigurationRuns& runs = Runs();
  std::lock_guard lock(runs.mutex);
  runs.running.push_back(process_);
  if (runs.ending) platform::TerminateProcess(process_, kEndedExitCode);
}

RunningConfiguration::~RunningConfiguration() {
  ConfigurationRuns& runs = Runs();
  std::lock_guard lock(runs.mutex);
  runs.running.erase(std::find(runs.running.begin(), runs.running.end(), process_));
}

}  // namespace detail
}  // namespace Diagnostic
