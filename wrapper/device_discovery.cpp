#include "wrapper/device_discovery.h"

#include <cstddef>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/dotnet_text.h"
#include "wrapper/run_or_write_error.h"

namespace StorageDiag {
namespace {

using platform::XmlElement;

constexpr char16_t kDrivePathPrefix[] = u"\\\\.\\PHYSICALDRIVE";

// The text of the device's first child of that name; a missing child is an
// error of the device's data.
std::u16string ChildText(const platform::XmlDocument& document, const XmlElement& device, std::string_view name) {
  XmlElement child = device.FirstChild(name);
  if (!child)
    throw platform::PlatformError(platform::PlatformError::Kind::Xml,
                                  "disk_configuration.xml: a Device has no " + std::string(name) + " element");
  return platform::ToUtf16(document.TextOf(child));
}

void WriteMatch(const ConsoleSink& console, const std::u16string& serial, const std::u16string& model,
                const std::u16string& pnp) {
  console(u"SerialNumberFromDisk = " + serial);
  console(u"model_PNPDeviceID =(" + model + u", " + pnp + u")");
}

// The texts are taken through the document: nested devices' texts overlap.
void RaidMemberSteps(const platform::XmlDocument& document, const XmlElement& device, DiskInventory& inventory,
                     DiskIdMap& diskIds, std::u16string& result, const ConsoleSink& console, DeviceRecords* records) {
  console(u"contains RAID");
  const std::u16string serial = ChildText(document, device, "SerialNumber");
  const std::u16string tag = TagFromSerialNumber(serial, inventory, console);
  const auto [model, pnp] = ModelAndPnpDeviceId(tag, inventory, console);
  WriteMatch(console, serial, model, pnp);
  result += model + u"-" + serial + u"," + pnp + u",RAID\n";
  // The record goes with its line: a device without a mnemonic is listed.
  if (records != nullptr) records->push_back({model, serial, pnp, u"RAID", u"", -1});
  const std::u16string mnemonic = ChildText(document, device, "DeviceMnemonic");
  diskIds[pnp] = {mnemonic, 0};
  if (records != nullptr) {
    records->back().engineDeviceId = mnemonic;
    records->back().diskNumber = 0;
  }
  console(u"deviceList = " + result);
  console(u"DiskIds key = " + pnp + u" value = " + mnemonic);
}

void HardDriveSteps(const platform::XmlDocument& document, const XmlElement& device, DiskInventory& inventory,
                    DiskIdMap& diskIds, std::u16string& result, const ConsoleSink& console, DeviceRecords* records) {
  console(u"contains hard_drive");
  const std::u16string serial = ChildText(document, device, "SerialNumber");
  const XmlElement physicalDrive = device.FirstChild("PhysicalDrive");
  const std::u16string driveText = physicalDrive ? platform::ToUtf16(document.TextOf(physicalDrive)) : u"";
  const std::u16string diskTag = physicalDrive ? kDrivePathPrefix + driveText : u"";
  console(u"TagFromDisk =" + diskTag);
  const std::u16string tag = !diskTag.empty() ? diskTag : TagFromSerialNumber(serial, inventory, console);
  if (dotnet::IsEmptyOrWhiteSpace(tag)) return;

  const auto [model, pnp] = ModelAndPnpDeviceId(tag, inventory, console);
  WriteMatch(console, serial, model, pnp);
  std::int32_t diskNumber = -1;
  if (physicalDrive) {
    // A drive number that cannot be read leaves the number unknown; the
    // device is still listed.
    RunOrWriteError([&] { diskNumber = dotnet::ParseInt32(driveText); }, console,
                    u"Exception:: PhysicalDrive node not found - ");
  }
  result += model + u"-" + serial + u"," + pnp + u",Disk Drive\n";
  if (records != nullptr) records->push_back({model, serial, pnp, u"Disk Drive", u"", -1});
  const std::u16string mnemonic = ChildText(document, device, "DeviceMnemonic");
  diskIds[pnp] = {mnemonic, diskNumber};
  if (records != nullptr) {
    records->back().engineDeviceId = mnemonic;
    records->back().diskNumber = diskNumber;
  }
}

}  // namespace

std::u16string ReadDeviceList(const platform::XmlDocument& configuration, DiskInventory& inventory,
                              DiskIdMap& diskIds, const ConsoleSink& console, DeviceRecords* records) {
  std::u16string result;
  for (const XmlElement& device : configuration.ElementsByName("Device")) {
    const XmlElement commodity = device.FirstChild("Commodity");
    if (!commodity) continue;
    // The kind is asked of the document, not copied out: a device nested in
    // the Commodity of another would make the copies grow with the square
    // of the file.
    bool raid = false;
    bool hardDrive = false;
    if (!RunOrWriteError(
            [&] {
              raid = configuration.TextContains(commodity, "RAID");
              hardDrive = configuration.TextContains(commodity, "hard_drive");
            },
            console, u"Exception:: Commodity node not found - "))
      continue;
    // "RAID" first: a kind naming both is a RAID member.
    if (raid) {
      RunOrWriteError([&] { RaidMemberSteps(configuration, device, inventory, diskIds, result, console, records); }, console,
                      u"Exception:: Caught when handling RAID - ");
    } else if (hardDrive) {
      RunOrWriteError([&] { HardDriveSteps(configuration, device, inventory, diskIds, result, console, records); }, console, u"");
    }
  }
  return result;
}

std::u16string TagFromSerialNumber(std::u16string_view serialFromDisk, DiskInventory& inventory,
                                   const ConsoleSink& console) {
  // Every medium up to the one that matches is compared, with its two
  // lines, so this lookup costs what it writes.
  const std::u16string diskLine = u"SerialNumberFromDisk =" + std::u16string(serialFromDisk);
  std::u16string wmiLine = u"SerialNumberFromWMI =";
  const std::size_t wmiPrefix = wmiLine.size();
  for (const MediumReading& medium : inventory.MediaReadings()) {
    if (medium.error) {
      console(*medium.error);
      continue;
    }
    wmiLine.resize(wmiPrefix);
    wmiLine += medium.serial;
    console(wmiLine);
    console(diskLine);
    if (dotnet::Contains(medium.serial, serialFromDisk)) {
      console(u"TagFromWMI =" + medium.tag);
      return medium.tag;
    }
  }
  return u"";
}

std::pair<std::u16string, std::u16string> ModelAndPnpDeviceId(std::u16string_view tag, DiskInventory& inventory,
                                                              const ConsoleSink& console) {
  const DriveReadings& readings = inventory.DriveReadingsByDeviceId();
  const std::vector<DriveReading>& drives = readings.drives;
  // The first complete drive of that DeviceID whose values read, and the
  // ones of that DeviceID before it whose values raised.
  std::size_t found = drives.size();
  std::vector<std::size_t> valueErrors;
  if (const auto same = readings.byDeviceId.find(std::u16string(tag)); same != readings.byDeviceId.end()) {
    for (const std::size_t i : same->second) {
      if (!drives[i].complete) continue;
      if (drives[i].valueError) {
        valueErrors.push_back(i);
        continue;
      }
      found = i;
      break;
    }
  }
  // The errors a scan in query order meets before the drive found (or in
  // all of them): the DeviceIDs that raised and the values that did.
  auto failing = readings.failing.begin();
  auto value = valueErrors.begin();
  for (;;) {
    const bool failingNext = failing != readings.failing.end() && *failing < found;
    const bool valueNext = value != valueErrors.end();
    if (!failingNext && !valueNext) break;
    if (failingNext && (!valueNext || *failing < *value)) {
      console(*drives[*failing++].error);
    } else {
      console(*drives[*value++].valueError);
    }
  }
  if (found == drives.size()) return {u"", u""};
  return {drives[found].model, drives[found].pnp};
}

}  // namespace StorageDiag
