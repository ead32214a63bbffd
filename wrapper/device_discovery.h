// Device discovery on the engine's configuration document: each RAID member
// and hard drive of disk_configuration.xml is found in the disk inventory
// (WMI), gets one line of the device list and an entry of the device map.
//
// This is the part of DiagWrapper::GetConfiguration after the engine's run
// and the parse, callable on any document and any inventory (tests, fuzz
// runs). Console lines go to the sink, in the order the host has always
// seen them. A device whose data raise an error is skipped from that point
// on, its error written to the console; nothing here raises.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml.h"
#include "wrapper/console.h"
#include "wrapper/disk_inventory.h"

namespace StorageDiag {

// Host device id (a drive's PNP device id) to (engine device id, disk
// number); the disk number is -1 when not known, 0 for RAID members.
using DiskIdMap = std::map<std::u16string, std::pair<std::u16string, std::int32_t>>;

// One device of the device list as the project's own parts take it: the
// values its line joins, unjoined (a model and a serial may both hold "-",
// a model ",").
struct DeviceRecord {
  std::u16string model;
  std::u16string serial;
  std::u16string deviceId;        // the host device id (the drive's PNP device id)
  std::u16string kind;            // "Disk Drive" or "RAID", as the line names it
  std::u16string engineDeviceId;  // empty when the device's data give none
  std::int32_t diskNumber = -1;   // as in the device map
  bool operator==(const DeviceRecord&) const = default;
};
using DeviceRecords = std::vector<DeviceRecord>;

inline constexpr char16_t kConfigurationFile[] = u"disk_configuration.xml";

// The device list: "model-serial,pnp,RAID" or "model-serial,pnp,Disk Drive"
// and a line feed per accepted device, in document order. Entries are added
// to or replaced in diskIds, never removed. With records, one record per
// line is appended to them, in the same order.
std::u16string ReadDeviceList(const platform::XmlDocument& configuration, DiskInventory& inventory,
                              DiskIdMap& diskIds, const ConsoleSink& console, DeviceRecords* records = nullptr);

// The trimmed Tag of the first physical medium whose trimmed SerialNumber
// contains the given serial, or "". A failing query raises its error.
std::u16string TagFromSerialNumber(std::u16string_view serialFromDisk, DiskInventory& inventory,
                                   const ConsoleSink& console);

// The trimmed (Model, PNPDeviceID) of the first disk drive whose trimmed
// DeviceID equals the tag and that has both, or ("", ""). A failing query
// raises its error.
std::pair<std::u16string, std::u16string> ModelAndPnpDeviceId(std::u16string_view tag, DiskInventory& inventory,
                                                              const ConsoleSink& console);

}  // namespace StorageDiag
