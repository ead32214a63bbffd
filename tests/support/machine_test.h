// A SystemTest on the simulated machine: machines installed into the work
// folder (where the child processes read them too) and forgotten before and
// after each test. For the programs that link the simulated machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "tests/support/system_test.h"

namespace testing_support {

class MachineTest : public SystemTest {
 protected:
  // machineName names the machines Install(devices) makes.
  explicit MachineTest(std::string machineName, SystemPieces pieces = {});

  void ResetProcessState() override;

  void Install(const sim::Machine& machine);
  // engineGate: the folder of a sim::EngineGate that hands the engine its
  // steps, or none for an engine at its own pace.
  void Install(std::vector<sim::Device> devices, std::optional<std::string> engineGate = std::nullopt);

 private:
  std::string machineName_;
};

}  // namespace testing_support
