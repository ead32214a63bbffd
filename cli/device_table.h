// The device list of DiagWrapper::GetConfiguration as rows: one per line
// "model-serial,device id,kind", numbered from 1, with what the device map
// knows of each.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/device_discovery.h"

namespace storagediag_cli {

struct ListedDevice {
  int row = 0;
  std::u16string model;
  std::u16string serial;
  std::u16string deviceId;  // the host device id RunTest takes
  std::u16string kind;      // "Disk Drive" or "RAID"
  std::u16string engineDeviceId;
  std::int32_t diskNumber = -1;
  std::string kernelName{};  // the kernel's name of the drive (Linux: sda, nvme0n1); empty for none
};

// The rows of the devices the library's discovery recorded
// (DiagWrapper::Devices), numbered from 1 in their order.
std::vector<ListedDevice> ListedDevices(const StorageDiag::DeviceRecords& records);

// Engine device id to the serial number of its Device element in
// disk_configuration.xml; empty when the file cannot be read.
std::map<std::u16string, std::u16string> SerialsByEngineId(const std::u16string& configurationFile);

// The rows of a device list's text, for a list whose records are not at
// hand. The first field is the model and the serial
// joined by "-"; both may hold "-", so the serial the configuration file
// gives for the device's engine id tells where to split (without one the
// whole field is the model). Lines without two commas are passed over.
std::vector<ListedDevice> ParseDeviceList(std::u16string_view list, const StorageDiag::DiskIdMap& diskIds,
                                          const std::map<std::u16string, std::u16string>& serials);

// The row named by a device id (in any case: letters of ids differ in case
// between the inventory and what people type) or a row number; none when no
// row is named so.
std::optional<ListedDevice> FindDevice(const std::vector<ListedDevice>& devices, const std::u16string& name);
// The first row with this physical drive number.
std::optional<ListedDevice> FindDrive(const std::vector<ListedDevice>& devices, int driveNumber);

// The drive a device path names: "\\.\PHYSICALDRIVE<n>" (any case) on any
// system, else what the system's kernel names (Linux: /dev/sda,
// /dev/nvme0n1, /dev/disk/by-id/... links); none for a name that is no
// path.
struct PathNaming {
  bool isPath = false;            // the name is a device path, whether or not it names a drive
  std::optional<int> driveNumber;
};
PathNaming DriveOfPath(const std::u16string& name);

// The rows as a table with a heading, columns padded to their widest cell;
// texts without control characters (printable.h), "-" for a row without a
// drive number; a NAME column of the kernel's names when a row has one.
std::string FormatTable(const std::vector<ListedDevice>& devices);

}  // namespace storagediag_cli
