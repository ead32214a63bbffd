// DiagWrapper::GetConfiguration and its two WMI lookups.
#include <exception>
#include <mutex>
#include <optional>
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
  // A configuration file that the run leaves as it was is an earlier run's,
  // not this one's: it is not read. Its stamp is taken under the lock, so
  // that another run of this object cannot write it in between.
  std::optional<platform::FileStamp> before;
  // The lock covers the engine's run only; an error releases it before its
  // message is written.
  const bool raised = !RunOrWriteError(
      [&] {
        std::lock_guard lock(mut);
        before = platform::StampOf(kConfigurationFile);
        ran = Runner().GetConfiguration();
      },
      console, u"");
  if (raised || ran == 0) return u"";
  if (before && platform::StampOf(kConfigurationFile) == before) {
    console(u"The engine's configuration run did not write " + std::u16string(kConfigurationFile));
    return u"";
  }

  std::string text;
  try {
    text = platform::ReadWholeFile(kConfigurationFile);
  } catch (const platform::PlatformError& error) {
    // A file that opens but cannot be taken whole (larger than the limit)
    // is malformed: its error goes to the caller, as a parse error does.
    if (platform::CanOpenForReading(kConfigurationFile)) throw;
    console(MessageOf(error));
    return u"";
  } catch (const std::exception& error) {
    console(MessageOf(error));
    return u"";
  }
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
  ConsoleBatch lines;  // two lines per medium compared, written together
  return TagFromSerialNumber(SerialNumberFromDisk, inventory, lines.Sink());
}

std::pair<std::u16string, std::u16string> DiagWrapper::GetModelAndPNPDeviceID(const std::u16string& tagFromWMI) {
  DiskInventory inventory;
  ConsoleBatch lines;
  return ModelAndPnpDeviceId(tagFromWMI, inventory, lines.Sink());
}

}  // namespace StorageDiag
