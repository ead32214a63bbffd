// -conf: writes disk_configuration.xml (or the file -o: names) from the
// machine's devices.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tools/orvath/console.h"
#include "tools/orvath/exit_codes.h"
#include "tools/orvath/pacing.h"
#include "tools/orvath/runs.h"

namespace orvath {

int RunConfiguration(const sim::Machine& machine, const ConfigurationRequest& request) {
  const auto& run = machine.configurationRun;
  // The pause comes before the write, so the file appears only once the duration has passed or the
  // gate has released a step.
  Pacing(machine).Pause(run.durationMs);
  if (run.file != sim::ConfigurationRun::File::Missing) {
    try {
      platform::WriteWholeFile(platform::ToUtf16(request.outputName), machine.ConfigurationXml());
    } catch (const platform::PlatformError& e) {
      Err().Write("Orvath: " + e.message() + "\n");
      return kExitWriteFailed;
    }
  }
  // A run told to leave the file out still ends with the machine's code; only a failed write
  // replaces it.
  return run.exitCode;
}

}  // namespace orvath
