// The sibling PCIe diagnostic wrapper (Tolvane.DiagWrapper of the library
// Pavrin) as this machine offers it by itself, for when no host binding
// has supplied the real one (raid/pcie_sibling.h).
//
// The real wrapper is a .NET class: only the host's runtime can create it.
// The sim backend serves a stand-in that answers from the simulated
// machine's PCIe view (docs/simulated-machine.md): its configuration text,
// and for test 2 on one of its devices that device's pcie_results.xml,
// written into the current directory. The system's backends have none: the
// constructor raises PlatformError (Library) "the PCIe diagnostic wrapper
// Pavrin is not available". A wrapper keeps to the backend in force when it
// was made.
//
// Errors are PlatformError: Library for a failure the machine asks for,
// FileAccess when the results file cannot be written, Machine when the
// machine cannot be read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class PavrinWrapper {
 public:
  PavrinWrapper();
  ~PavrinWrapper();
  PavrinWrapper(const PavrinWrapper&) = delete;
  PavrinWrapper& operator=(const PavrinWrapper&) = delete;

  // One device per line: "<description>,<device id>,PCIe" and a line feed.
  std::string GetConfiguration();

  // Test 2 of a device of the configuration writes its pcie_results.xml
  // (or, as the machine says, none or a broken one) and returns true when
  // it wrote one. Any other test or device id writes nothing and returns
  // false. The stand-in reports no progress.
  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
