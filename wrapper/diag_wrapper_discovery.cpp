// DiagWrapper::GetConfiguration and its two WMI lookups.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "wrapper/console.h"
#include "wrapper/device_discovery.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/run_or_write_error.h"
#include "wrapper/working_files.h"

namespace StorageDiag {

std::u16string DiagWrapper::GetConfiguration() {
  const ConsoleSink console = StandardConsole();
  devices_.clear();
  // One run per working folder, to the end of the file's reading: another
  // run there would write the file meanwhile, or move it aside.
  const platform::WorkingFolderLock folder;
  if (!folder.Held()) {
    console(u"Storage configuration not read: " + platform::ToUtf16(folder.Refusal()));
    return u"";
  }
  // An earlier run's file is moved aside first, so that what is there once
  // the run is over was written by it; one that cannot be moved would be
  // read as this run's.
  const bool earlier = platform::StampOf(kConfigurationFile).has_value();
  if (const std::string why = SetAsideEarlier(kConfigurationFile); !why.empty()) {
    console(u"Storage configuration not read: " + platform::ToUtf16(why));
    return u"";
  }
  std::uint64_t ran = 0;
  // The object's lock covers the engine's run only; an error releases it
  // before its message is written.
  const bool raised = !RunOrWriteError(
      [&] {
        std::lock_guard lock(mut);
        ran = Runner().GetConfiguration();
      },
      console, u"");
  if (!raised && ran == 0 && earlier && !platform::CanOpenForReading(kConfigurationFile))
    console(u"The engine's configuration run did not write " + std::u16string(kConfigurationFile));
  if (raised || ran == 0) return u"";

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
  return ReadDeviceList(configuration, inventory, DiskIds, lines.Sink(), &devices_);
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
