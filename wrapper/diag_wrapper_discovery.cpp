// DiagWrapper::GetConfiguration and its two WMI lookups.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_list.h"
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
  bool earlier = false;
  if (const std::string why = SetAsideEarlier(kConfigurationFile, &earlier); !why.empty()) {
    console(u"Storage configuration not read: " + platform::ToUtf16(why));
    return u"";
  }
  // From here the file is this run's or none: the drives of what is read
  // below (none when nothing is) are the list of the call this one serves.
  std::optional<std::vector<platform::ListedDrive>> listed;
  struct HandOn {
    std::optional<std::vector<platform::ListedDrive>>& list;
    ~HandOn() { platform::HoldDriveList(std::move(list)); }
  } handOn{listed};

  std::uint64_t ran = 0;
  Diagnostic::TestEvent::ConfigurationFile file;
  // The object's lock covers the engine's run only; an error releases it
  // before its message is written.
  const bool raised = !RunOrWriteError(
      [&] {
        std::lock_guard lock(mut);
        ran = Runner().GetConfiguration();
        file = Runner().TakeConfigurationFile();
      },
      console, u"");
  if (!raised && ran == 0 && earlier)
    console(u"The engine's configuration run did not write " + std::u16string(kConfigurationFile));
  if (raised || ran == 0) return u"";
  // The run's one open of the file: a file that opens but cannot be taken
  // whole (larger than the limit) is malformed, and its error goes to the
  // caller, as a parse error does.
  if (!file.text) throw *file.error;

  // Not well-formed: the error goes to the caller.
  const platform::XmlDocument configuration =
      platform::XmlDocument::Parse(*file.text, platform::ToUtf8(kConfigurationFile));
  file.text.reset();  // the document holds its own copy
  listed = platform::DriveListOf(configuration);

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
