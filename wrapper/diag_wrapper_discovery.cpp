// DiagWrapper::GetConfiguration and its two WMI lookups.
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "wrapper/console.h"
#include "wrapper/device_discovery.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/run_or_write_error.h"

namespace StorageDiag {

std::u16string DiagWrapper::GetConfiguration() {
  const ConsoleSink console = StandardConsole();
  std::uint64_t ran = 0;
  // The lock covers the engine's run only; an error releases it before its
  // message is written.
  const bool raised = !RunOrWriteError(
      [&] {
        std::lock_guard lock(mut);
        ran = Runner().GetConfiguration();
      },
      console, u"");
  if (raised || ran == 0) return u"";

  std::string text;
  if (!RunOrWriteError([&] { text = platform::ReadWholeFile(kConfigurationFile); }, console, u"")) return u"";
  // Not well-formed: the error goes to the caller.
  const platform::XmlDocument configuration =
      platform::XmlDocument::Parse(text, platform::ToUtf8(kConfigurationFile));
  text = std::string();  // the document holds its own copy

  DiskInventory inventory;  // each WMI class asked for once in this call
  ConsoleBatch lines;       // nothing else writes until the call returns
  return ReadDeviceList(configuration, inventory, DiskIds, lines.Sink());
}

std::u16string DiagWrapper::GetTagFromSerialNumber(const std::u16string& SerialNumberFromDisk) {
  DiskInventory inventory;
  return TagFromSerialNumber(SerialNumberFromDisk, inventory, StandardConsole());
}

std::pair<std::u16string, std::u16string> DiagWrapper::GetModelAndPNPDeviceID(const std::u16string& tagFromWMI) {
  DiskInventory inventory;
  return ModelAndPnpDeviceId(tagFromWMI, inventory, StandardConsole());
}

}  // namespace StorageDiag
