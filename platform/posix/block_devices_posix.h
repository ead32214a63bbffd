// The machine's whole disks as the posix drive, WMI and device-node
// backends number them, read from sysfs. Platform-internal.
//
// \\.\PHYSICALDRIVE<n> is the n-th whole disk: SATA, SAS, SCSI and USB
// disks (sd*) and NVMe namespaces (nvme<c>n<n>), then the md arrays
// (RaidArray); loop, ram, zram, dm, optical and virtio disks are left out. Kernel names change between boots
// (two disks of one controller can come up swapped), so disks are ordered
// by the sysfs path of their device (/sys/block/X/device resolved), which
// names the controller's PCI address and then its port: path pieces are
// compared with their decimal numbers as numbers (ata2 before ata10), PCI
// addresses as text (fixed-width hex). Two namespaces of one controller
// follow their namespace id.
//
// STORAGEDIAG_SYSFS_ROOT and STORAGEDIAG_DEV_ROOT, when set, take the place
// of /sys and /dev (a fake tree, for tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::posix {

// STORAGE_BUS_TYPE values the disks report.
inline constexpr DWORD kBusUnknown = 0;
inline constexpr DWORD kBusScsi = 1;
inline constexpr DWORD kBusUsb = 7;
inline constexpr DWORD kBusSas = 10;
inline constexpr DWORD kBusSata = 11;
inline constexpr DWORD kBusNvme = 17;

struct BlockDevice {
  int number = 0;          // n of \\.\PHYSICALDRIVE<n>
  std::string name;        // the kernel's name: sda, nvme0n1
  std::string devicePath;  // the resolved sysfs path of the device (the order's key)
  std::string node;        // the device node: <dev root>/<name>
  std::string dev;         // "major:minor" of the block device (its dev attribute), empty when unknown
  DWORD busType = kBusUnknown;
  bool nvme = false;
  bool removable = false;
  // What sysfs says (trimmed; empty when it says nothing): the SCSI
  // vendor, model (16 characters for an ATA disk) and revision, or the
  // NVMe controller's model and firmware; the serial (VPD page 80h, the
  // NVMe controller's, a USB device's); the world-wide name.
  std::string vendor;
  std::string model;
  std::string revision;
  std::string serial;
  std::string wwid;
  std::uint32_t namespaceId = 0;  // NVMe
  std::string state;              // device/state: running, offline ... (NVMe: live, dead ...)
};

std::string SysfsRoot();
std::string DevRoot();

// The whole disks present now, numbered in order. Never throws: a disk
// whose sysfs entry cannot be read is left out.
std::vector<BlockDevice> WholeDisks();

// The disk of that number, if present.
std::optional<BlockDevice> WholeDisk(int number);

// The disk whose device has this resolved sysfs path, if present.
std::optional<BlockDevice> WholeDiskAt(const std::string& devicePath);

// The disk an open of \\.\PHYSICALDRIVE<number> goes to. A number the
// device list names (drive_list.h) is found where the list says it sits
// (its PhysicalLocation), not in the current order, so that a disk going
// away moves no other disk's number; a disk no longer there, or one there
// with another world-wide name than listed, is ERROR_DRIVE_CHANGED. A
// number the list does not place is the number-th disk of the current
// order (ERROR_FILE_NOT_FOUND when there is none). The disk's number is
// the one asked for.
std::optional<BlockDevice> DiskToOpen(int number, DWORD& error);

// The order of two resolved sysfs paths (true when a comes first).
bool DevicePathBefore(const std::string& a, const std::string& b);

// The host device id of the disk (Win32_DiskDrive.PNPDeviceID, the device
// node's instance id): "USBSTOR\DISK&VEN_<v>&PROD_<p>&REV_<r>\<unique>" for
// USB, "SCSI\DISK&VEN_<v>&PROD_<p>\<unique>" for the rest (NVMe: VEN_NVME),
// from sysfs only, so that it is the same with and without the rights to
// send the disk commands. <unique> is, of what every user may read: for
// NVMe the controller's serial, "_" and the namespace id; else the
// world-wide name (device/wwid: "naa.5000c500..."), else the serial (a USB
// device's; VPD page 80h is root's only), else the last piece of the
// device path. Texts upper-cased (the unique part kept),
// every character but letters, digits, '.', '-' and '_' made '_'.
std::string HostDeviceId(const BlockDevice& disk);

// The device manager's view of the disk's state, shared by the device
// nodes and Win32_DiskDrive: 0 while it works (running, live, and states
// that pass: blocked, quiesce, resetting ...); CM_PROB_DISABLED (22) when
// the kernel has taken it offline (offline, transport-offline: after
// failed error recovery, or set so through device/state); and
// CM_PROB_DEVICE_NOT_THERE (24) when it is going or gone (deleted, cancel;
// NVMe: dead, deleting), as for a disk no longer in sysfs.
inline constexpr std::uint32_t kProblemDisabled = 22;
inline constexpr std::uint32_t kProblemDeviceNotThere = 24;
std::uint32_t ProblemOf(const BlockDevice& disk);

// A Linux md array (/sys/block/md<N>), listed as a drive after the whole
// disks: \\.\PHYSICALDRIVE<disks + i> is the i-th array in the order of its
// number (md0 before md10), so arrays never shift the disks' numbers.
struct RaidArray {
  int number = 0;          // n of \\.\PHYSICALDRIVE<n>
  std::string name;        // md0
  std::string blockPath;   // the resolved sysfs folder of the array
  std::string level;       // md/level: raid1, raid5 ...
  std::string uuid;        // md/uuid, empty when the kernel does not say
  std::string arrayState;  // md/array_state: clean, active, inactive, broken ...
  int degraded = 0;        // md/degraded: members missing
  // The member disks (md/dev-*/block): their kernel names, and whether
  // each is in sync and not faulty (md/dev-*/state).
  std::vector<std::string> members;
  int workingMembers = 0;
};

enum class RaidHealth { Ok, Degraded, Failed };

// Failed when the array does not run (array_state inactive, clear, broken,
// failed, or none) or no member works; Degraded when it runs with members
// missing (md/degraded > 0); else Ok.
RaidHealth HealthOf(const RaidArray& array);

// The md arrays present now, numbered from firstNumber on. Never throws.
std::vector<RaidArray> RaidArrays(int firstNumber);

// The arrays numbered after the whole disks present now.
std::vector<RaidArray> RaidArraysAfterDisks();

// "MD\DISK&VEN_LINUX&PROD_<LEVEL>\<unique>": <unique> the array's uuid,
// else its kernel name; texts made as for the disks' ids.
std::string HostDeviceId(const RaidArray& array);

// The serial the inventory gives an array: its uuid, else its kernel name.
std::string SerialOf(const RaidArray& array);

// sysfs values end in a newline; ATA and SCSI texts are padded with spaces.
std::string TrimmedText(std::string text);

}  // namespace platform::posix
