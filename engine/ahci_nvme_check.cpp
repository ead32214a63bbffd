// TestEvent::IsAhciNvmeDrive: is the drive an NVMe drive running in AHCI
// mode, by the engine's configuration file?
#include <cstdio>
#include <string>

#include "engine/engine_command.h"
#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/xml.h"

namespace Diagnostic {

// Looks up the Device entry that has a DeviceMnemonic equal to the given name, and answers true
// only if its type is HDDNVME and its mode AHCINVME. A configuration file that cannot be read is
// printed as an error and counts as no.
bool TestEvent::IsAhciNvmeDrive(const char16_t* diskDevice) {
  const std::string device = platform::ToUtf8(diskDevice != nullptr ? diskDevice : u"");
  const std::u16string fileName = engine_command::kConfigurationFile;

  std::string text;
  try {
    text = platform::ReadWholeFile(fileName);
  } catch (const platform::PlatformError& error) {
    std::printf("%s\n", error.message().c_str());
    return false;
  }

  // Not well-formed: the error leaves to Run's caller.
  platform::XmlDocument document = platform::XmlDocument::Parse(text, platform::ToUtf8(fileName));
  for (const platform::XmlElement& entry : document.ElementsByName("Device")) {
    for (const platform::XmlElement& mnemonic : entry.Children("DeviceMnemonic")) {
      if (mnemonic.TextContent() != device) continue;
      platform::XmlElement type = entry.FirstChild("DeviceTypeString");
      // Tested only after the mnemonic matched, so an incomplete entry of another device raises
      // nothing.
      if (!type)
        throw platform::PlatformError(platform::PlatformError::Kind::Xml,
                                      "disk_configuration.xml: Device " + device + " has no DeviceTypeString");
      // A mismatch does not end the search: a later entry with the same mnemonic can still give
      // true.
      if (type.TextContent() != "HDDNVME") continue;
      platform::XmlElement mode = entry.FirstChild("DeviceMode");
      if (!mode)
        throw platform::PlatformError(platform::PlatformError::Kind::Xml,
                                      "disk_configuration.xml: Device " + device + " has no DeviceMode");
      if (mode.TextContent() != "AHCINVME") continue;
      std::printf("NVMe in AHCI Mode detected!");
      return true;
    }
  }
  return false;
}

}  // namespace Diagnostic
