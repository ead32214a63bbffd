// Orvath.exe, the disk test engine (docs/engine.md): the configuration
// run lists the drives, a self-test runs the drive's own self-test through
// the platform's drive service (self_test.cpp). With a simulated machine
// named, both answer from it (docs/simulated-machine.md); without, the
// configuration run lists the machine's own drives (real_configuration.h)
// and the self-test runs on the real drive.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "tools/orvath/command_line.h"
#include "tools/orvath/console.h"
#include "tools/orvath/exit_codes.h"
#include "tools/orvath/real_configuration.h"
#include "tools/orvath/runs.h"

namespace {

int Run(int argc, char** argv) {
  using namespace orvath;
  // The result file's start time is the engine's own start, which comes
  // after the caller's start stamp.
  const auto started = platform::UtcNow();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Request request = ParseCommandLine(args);
  if (auto* usage = std::get_if<UsageError>(&request)) {
    Err().Write("Orvath: " + usage->message + "\n" + kUsageText);
    return kExitUsage;
  }
  auto* selfTest = std::get_if<SelfTestRequest>(&request);
  if (selfTest && (!selfTest->deviceId || selfTest->deviceId->empty())) {
    Err().Write("Orvath: no device to test: give -d:<device id>\n");
    return kExitNoDevice;
  }

  // A self-test on the machine's own drives needs no machine: the drive
  // service answers from them.
  std::shared_ptr<const sim::Machine> machine;
  try {
    if (!sim::MachineIsNamed()) {
      if (!selfTest) machine = std::make_shared<const sim::Machine>(RealConfigurationMachine(RealPhysicalDisks()));
    } else {
      machine = sim::CurrentMachine();
    }
  } catch (const platform::PlatformError& e) {
    Err().Write("Orvath: " + e.message() + "\n");
    return kExitMachine;
  }
  if (selfTest) return RunSelfTest(machine.get(), *selfTest, started);
  return RunConfiguration(*machine, std::get<ConfigurationRequest>(request));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    orvath::Err().Write(std::string("Orvath: unexpected error: ") + e.what() + "\n");
  } catch (const platform::PlatformError& e) {
    orvath::Err().Write("Orvath: unexpected error: " + e.message() + "\n");
  }
  return orvath::kExitUnexpected;
}
