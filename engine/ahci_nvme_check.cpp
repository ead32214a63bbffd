// TestEvent::IsAhciNvmeDrive: is the drive an NVMe drive running in AHCI
// mode, by the engine's configuration file?
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "engine/engine_command.h"
#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/xml.h"

namespace Diagnostic {

namespace {

// Whether the configuration lists the device as an NVMe drive in AHCI mode;
// a matching device without the elements read raises PlatformError.
bool ListsAhciNvme(const platform::XmlDocument& document, const std::string& device) {
  for (const platform::XmlElement& entry : document.ElementsByName("Device")) {
    for (const platform::XmlElement& mnemonic : entry.Children("DeviceMnemonic")) {
      if (mnemonic.TextContent() != device) continue;
      platform::XmlElement type = entry.FirstChild("DeviceTypeString");
      if (!type)
        throw platform::PlatformError(platform::PlatformError::Kind::Xml,
                                      "disk_configuration.xml: Device " + device + " has no DeviceTypeString");
      if (type.TextContent() != "HDDNVME") continue;
      platform::XmlElement mode = entry.FirstChild("DeviceMode");
      if (!mode)
        throw platform::PlatformError(platform::PlatformError::Kind::Xml,
                                      "disk_configuration.xml: Device " + device + " has no DeviceMode");
      if (mode.TextContent() != "AHCINVME") continue;
      return true;
    }
  }
  return false;
}

}  // namespace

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
  if (!ListsAhciNvme(document, device)) return false;
  std::printf("NVMe in AHCI Mode detected!");
  return true;
}

bool RunsShortTest(std::int32_t number, const std::u16string& deviceId) {
  if (number == 0) return true;
  if (number != 1) return false;
  try {
    const std::optional<std::string> text = platform::ReadFileIfPresent(engine_command::kConfigurationFile);
    if (!text) return false;
    return ListsAhciNvme(platform::XmlDocument::Parse(*text, "disk_configuration.xml"), platform::ToUtf8(deviceId));
  } catch (const std::exception&) {
    return false;
  } catch (const platform::PlatformError&) {
    return false;
  }
}

}  // namespace Diagnostic
