// The sibling PCIe diagnostic wrapper, the .NET class Tolvane.DiagWrapper
// of the library Pavrin, as the PCIe link check sees it: the three
// operations it relies on. The host's binding, which can reach the .NET
// class, registers a factory that makes the real one; without it the
// machine's own is used (platform/pavrin.h: the simulated machine's
// stand-in on Linux, none on Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/kessom.h"

namespace raid {

// The callback the sibling's RunTest takes: the host's, from the contract
// library both share.
using Vesk::Common::DiagWrapper::Helper::RunTestCallback;

class PcieDiagWrapper {
 public:
  virtual ~PcieDiagWrapper() = default;

  // One device per line (line feed separated), 8-bit text; the second
  // comma-separated field of a line is a device id that RunTest takes.
  virtual std::string GetConfiguration() = 0;

  // Runs the test on the device to completion before it returns, leaving
  // its messages in pcie_results.xml in the current directory. The callback
  // may be empty (the link check passes none).
  virtual bool RunTest(std::int32_t testNumber, std::u16string_view deviceId,
                       const RunTestCallback& callback) = 0;
};

// Makes a new wrapper object; errors of the constructor leave through it.
using PcieDiagWrapperFactory = std::function<std::unique_ptr<PcieDiagWrapper>()>;

// Registers the factory for the whole process and returns the one it
// replaces; an empty factory brings back the machine's own wrapper.
// Thread-safe.
STORAGEDIAG_API PcieDiagWrapperFactory SetPcieDiagWrapperFactory(PcieDiagWrapperFactory factory);

// A new wrapper object from the registered factory, else the machine's
// own. A factory that hands back none raises PlatformError (Library).
std::unique_ptr<PcieDiagWrapper> NewPcieDiagWrapper();

}  // namespace raid
