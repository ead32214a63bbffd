/*
 * Turns what discovery found into numbered rows, picks one row by what was typed for it, and
 * prints the rows as a text table. Rows come either from ready records or from a comma-separated
 * text list, which is completed from a disk id map and the serials of an XML configuration file.
 * Both ways number rows from 1 in list order, and the lookup by row number depends on this: a
 * caller that sorts or filters the list must renumber it.
 */
#include "cli/device_table.h"

#include <algorithm>
#include <array>

#include "cli/printable.h"
#include "platform/disk_names.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/xml.h"

namespace storagediag_cli {

std::vector<ListedDevice> ListedDevices(const StorageDiag::DeviceRecords& records) {
  std::vector<ListedDevice> devices;
  devices.reserve(records.size());
  for (const StorageDiag::DeviceRecord& record : records) {
    ListedDevice device;
    device.row = static_cast<int>(devices.size()) + 1;
    device.model = record.model;
    device.serial = record.serial;
    device.deviceId = record.deviceId;
    device.kind = record.kind;
    device.engineDeviceId = record.engineDeviceId;
    device.diskNumber = record.diskNumber;
    devices.push_back(std::move(device));
  }
  return devices;
}

// Maps each DeviceMnemonic to its SerialNumber. A device that lacks either element is left out,
// and emplace keeps the first serial when a mnemonic repeats.
std::map<std::u16string, std::u16string> SerialsByEngineId(const std::u16string& configurationFile) {
  std::map<std::u16string, std::u16string> serials;
  try {
    const platform::XmlDocument document = platform::XmlDocument::Parse(
        platform::ReadWholeFile(configurationFile), platform::ToUtf8(configurationFile));
    for (const platform::XmlElement& device : document.ElementsByName("Device")) {
      const platform::XmlElement mnemonic = device.FirstChild("DeviceMnemonic");
      const platform::XmlElement serial = device.FirstChild("SerialNumber");
      if (mnemonic && serial)
        serials.emplace(platform::ToUtf16(mnemonic.TextContent()), platform::ToUtf16(serial.TextContent()));
    }
  } catch (const platform::PlatformError&) {
    // Without the file the rows show the model and serial as one text.
  }
  return serials;
}

// Reads one device per line. A line with fewer than two commas is skipped and uses up no row
// number, so the rows stay without gaps.
std::vector<ListedDevice> ParseDeviceList(std::u16string_view list, const StorageDiag::DiskIdMap& diskIds,
                                          const std::map<std::u16string, std::u16string>& serials) {
  std::vector<ListedDevice> devices;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(u'\n'), list.size());
    std::u16string_view line = list.substr(0, end);
    // The last line may have no newline; the limit keeps remove_prefix within the view.
    list.remove_prefix(std::min(end + 1, list.size()));

    // Kind after the last comma, the device id before it; a model may hold
    // commas, a PNP device id does not.
    const std::size_t kindComma = line.rfind(u',');
    // A comma at position 0 must be refused here: kindComma - 1 would wrap around and the next
    // search would find the same comma again.
    if (kindComma == std::u16string_view::npos || kindComma == 0) continue;
    // For "X,1 SSD-S9,ID7,NVMe" the commas found are at 14 and 10, giving kind "NVMe", id "ID7"
    // and model "X,1 SSD-S9".
    const std::size_t idComma = line.rfind(u',', kindComma - 1);
    if (idComma == std::u16string_view::npos) continue;

    ListedDevice device;
    device.row = static_cast<int>(devices.size()) + 1;
    device.kind = line.substr(kindComma + 1);
    device.deviceId = line.substr(idComma + 1, kindComma - idComma - 1);
    device.model = line.substr(0, idComma);
    if (const auto known = diskIds.find(device.deviceId); known != diskIds.end()) {
      device.engineDeviceId = known->second.first;
      device.diskNumber = known->second.second;
      if (const auto serial = serials.find(device.engineDeviceId); serial != serials.end()) {
        // The list joins model and serial with a hyphen. With the serial "S9", "X,1 SSD-S9"
        // becomes model "X,1 SSD". The size is compared first because the unsigned subtraction
        // would wrap for a model shorter than the suffix.
        const std::u16string suffix = u"-" + serial->second;
        if (device.model.size() >= suffix.size() &&
            device.model.compare(device.model.size() - suffix.size(), suffix.size(), suffix) == 0) {
          device.serial = serial->second;
          device.model.resize(device.model.size() - suffix.size());
        }
      }
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

namespace {

// Folds only A to Z; other letters must match exactly. The sizes are compared first because
// std::equal reads as many characters of b as a has.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

// An exact device id wins over one that differs in case, and both win over a row number, so an id
// made only of digits stays reachable.
std::optional<ListedDevice> FindDevice(const std::vector<ListedDevice>& devices, const std::u16string& name) {
  for (const ListedDevice& device : devices)
    if (device.deviceId == name) return device;
  for (const ListedDevice& device : devices)
    if (SameIgnoringCase(device.deviceId, name)) return device;
  // Six digits at most keep std::stoi within int. The empty check is needed because all_of is true
  // for an empty name.
  const bool number = !name.empty() && name.size() <= 6 &&
                      std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  if (!number) return std::nullopt;
  const int row = std::stoi(platform::ToUtf8(name));
  if (row < 1 || row > static_cast<int>(devices.size())) return std::nullopt;
  return devices[static_cast<std::size_t>(row - 1)];
}

// Returns the first row with this disk number. Pass no negative number: the table shows those as
// "-", meaning no drive.
std::optional<ListedDevice> FindDrive(const std::vector<ListedDevice>& devices, int driveNumber) {
  for (const ListedDevice& device : devices)
    if (device.diskNumber == driveNumber) return device;
  return std::nullopt;
}

namespace {

// Characters, not bytes, so that a model with accents keeps the columns.
std::size_t Width(const std::string& utf8) {
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long, counts
  // as 1.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

// Keeps two answers apart: whether the name has the form of a device path, and which drive it
// means. A path can come back without a drive number.
PathNaming DriveOfPath(const std::u16string& name) {
  PathNaming naming;
  constexpr std::u16string_view kDrivePath = u"\\\\.\\PHYSICALDRIVE";
  // Allows one to three digits after the prefix, which also keeps name[i] in range and the number
  // small enough for std::stoi.
  if (name.size() > kDrivePath.size() && name.size() <= kDrivePath.size() + 3) {
    bool same = true;
    for (std::size_t i = 0; i < kDrivePath.size(); ++i) {
      char16_t c = name[i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      same = same && c == kDrivePath[i];
    }
    const std::u16string digits = name.substr(kDrivePath.size());
    if (same && digits.find_first_not_of(u"0123456789") == std::u16string::npos) {
      naming.isPath = true;
      naming.driveNumber = std::stoi(platform::ToUtf8(digits));
      // "PHYSICALDRIVE300" after the prefix is still a path, but names no drive.
      if (*naming.driveNumber > 255) naming.driveNumber.reset();
      return naming;
    }
  }
  if (!name.empty() && name[0] == u'/') {
    naming.isPath = true;
    naming.driveNumber = platform::DriveNumberOfDevicePath(platform::ToUtf8(name));
  }
  return naming;
}

// The NAME column appears only if at least one device has a kernel name. Heading and rows must
// gain or lose it together, since widths are indexed by column.
std::string FormatTable(const std::vector<ListedDevice>& devices) {
  const bool named = std::any_of(devices.begin(), devices.end(), [](const ListedDevice& d) { return !d.kernelName.empty(); });
  std::vector<std::vector<std::string>> rows = {{"#", "DRIVE"}};
  if (named) rows[0].push_back("NAME");
  for (const char* heading : {"MODEL", "SERIAL", "DEVICE ID", "KIND"}) rows[0].push_back(heading);
  for (const ListedDevice& d : devices) {
    std::vector<std::string> row = {std::to_string(d.row), d.diskNumber >= 0 ? std::to_string(d.diskNumber) : "-"};
    if (named) row.push_back(d.kernelName.empty() ? "-" : Printable(platform::ToUtf16(d.kernelName)));
    for (const std::u16string* text : {&d.model, &d.serial, &d.deviceId, &d.kind}) row.push_back(Printable(*text));
    rows.push_back(std::move(row));
  }
  // The heading counts towards the widths, so an empty list still gives a well-formed heading
  // line.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Cannot wrap below zero, as the width is the largest in its column. Cells were passed
      // through Printable before being measured, so the padding fits the text actually written.
      const std::string pad(widths[c] - Width(row[c]), ' ');
      const bool number = c < 2;  // numbers to the right
      line += number ? pad + row[c] : row[c];
      // The last column gets no padding or separator.
      if (c + 1 < row.size()) line += (number ? "" : pad) + "  ";
    }
    table += line + "\n";
  }
  return table;
}

}  // namespace storagediag_cli
