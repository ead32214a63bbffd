// Fuzzes device discovery on any configuration text against a small disk
// inventory: nothing may escape it (a device's errors are its own), the
// device list must end with a device line, the device map holds
// only ids of drives that qualify, and each WMI class is asked for at most
// once.
//
// The first byte chooses the inventory: bit 0 and 1 make the media and the
// drive query fail; the rest of the input is the document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/wmi.h"
#include "platform/xml.h"
#include "wrapper/device_discovery.h"

namespace {

platform::WmiInstance Instance(std::vector<std::pair<std::string, platform::WmiValue>> properties) {
  platform::WmiInstance instance;
  instance.properties = std::move(properties);
  return instance;
}

// Media and drives of every shape the readers meet: padded texts, a missing
// or null property, a value of another type.
const std::vector<platform::WmiInstance>& Media() {
  static const std::vector<platform::WmiInstance> media = {
      Instance({{"SerialNumber", u"  S1  "}, {"Tag", u"\\\\.\\PHYSICALDRIVE0"}}),
      Instance({{"SerialNumber", u"AB"}}),
      Instance({{"SerialNumber", nullptr}, {"Tag", u"\\\\.\\PHYSICALDRIVE1"}}),
      Instance({{"SerialNumber", std::uint64_t{7}}, {"Tag", u"x"}}),
      Instance({{"SerialNumber", u"S2"}, {"Tag", u" \\\\.\\PHYSICALDRIVE1 "}}),
  };
  return media;
}

const std::vector<platform::WmiInstance>& Drives() {
  static const std::vector<platform::WmiInstance> drives = {
      Instance({{"Model", u"M"}, {"PNPDeviceID", u"P"}}),
      Instance({{"DeviceID", u"\\\\.\\PHYSICALDRIVE0"}, {"Model", u" Model 0 "}, {"PNPDeviceID", u"PNP\\0"}}),
      Instance({{"DeviceID", u"\\\\.\\PHYSICALDRIVE1"}, {"Model", nullptr}, {"PNPDeviceID", u"PNP\\1"}}),
      Instance({{"DeviceID", u"\\\\.\\PHYSICALDRIVE1"}, {"Model", true}, {"PNPDeviceID", u"PNP\\1"}}),
      Instance({{"DeviceID", u"\\\\.\\PHYSICALDRIVE2"}, {"Model", u"Model 2"}, {"PNPDeviceID", u"PNP\\2"}}),
  };
  return drives;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool mediaFail = (data[0] & 1) != 0;
  const bool drivesFail = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string origin = "disk_configuration.xml";
  std::optional<platform::XmlDocument> document;
  try {
    document.emplace(platform::XmlDocument::Parse(text, origin));
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) Fail("a parse error of another kind");
    return 0;
  }

  int mediaQueries = 0;
  int driveQueries = 0;
  StorageDiag::DiskInventory inventory([&](std::string_view className) {
    const bool media = className == "Win32_PhysicalMedia";
    ++(media ? mediaQueries : driveQueries);
    if (media ? mediaFail : drivesFail)
      throw platform::PlatformError(platform::PlatformError::Kind::Wmi, "Provider load failure");
    return media ? Media() : Drives();
  });
  StorageDiag::DiskIdMap diskIds;
  const std::u16string list = StorageDiag::ReadDeviceList(*document, inventory, diskIds, [](std::u16string_view) {});

  if (mediaQueries > 1 || driveQueries > 1) Fail("a WMI class asked for twice in one call");
  // Serials are taken as written, line feeds included, so only the end of
  // the list is sure to be a kind word and a line feed.
  if (!list.empty() && !EndsWith(list, u",RAID\n") && !EndsWith(list, u",Disk Drive\n"))
    Fail("a device list that does not end with a kind and a line feed");
  // Only a drive that has both a model and a PNP device id is matched.
  for (const auto& [pnp, entry] : diskIds)
    if (pnp != u"" && pnp != u"PNP\\0" && pnp != u"PNP\\2") Fail("a device map key no drive has");
  return 0;
}
