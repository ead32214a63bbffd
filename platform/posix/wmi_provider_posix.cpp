// WMI on Linux (wmi.h; devices/wmi_provider.h, behind the WMI front): the
// classes the library asks for, made from the whole disks
// (block_devices_posix.h) and what each disk says of itself
// (disk_identity_posix.h):
// - Win32_DiskDrive: DeviceID \\.\PHYSICALDRIVE<n>, Model and SerialNumber
//   from IDENTIFY / Identify Controller (sysfs's when the disk cannot be
//   asked), PNPDeviceID the host device id, Status "OK" ("Error" for a disk
//   with a problem) and ConfigManagerErrorCode the problem code;
// - Win32_PhysicalMedia: Tag and SerialNumber;
// - md arrays after the disks in both (block_devices_posix.h): Model
//   "Linux md <level>", SerialNumber the array's uuid, PNPDeviceID its host
//   device id, Status "OK", "Degraded" (running with members missing) or
//   "Error" (not running, or no member works), ConfigManagerErrorCode 0;
// - MSFT_PhysicalDisk (root\Microsoft\Windows\Storage), for the engine's
//   configuration run: DeviceId the drive number as text, Model,
//   SerialNumber, BusType (STORAGE_BUS_TYPE; 8 for an array), and for a
//   disk PhysicalLocation (the resolved sysfs path of its device, where
//   the device list finds it again) and UniqueId (device/wwid, when the
//   disk has one);
// - MSStorageDriver_FailurePredictStatus (root\WMI), SATA and NVMe disks,
//   and SCSI or SAS disks that answer SMART RETURN STATUS through ATA
//   PASS-THROUGH (an ATA drive behind a SCSI-to-ATA translator):
//   InstanceName the host device id and "_0", PredictFailure, Active,
//   Reason. As on Windows, it is refused ("Access denied") to a process
//   without the rights to ask the disks.
// The WMI front (devices/wmi_front.h) reads the queries for this provider
// as for the simulated machine's; a class of another namespace or one not
// known here is an invalid class.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/wmi_front.h"
#include "platform/devices/wmi_provider.h"
#include "platform/errors.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/disk_identity_posix.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/utf.h"
#include "platform/wmi_query.h"

namespace platform {
namespace {

using wmi_query::Namespace;
using wmi_query::SameIgnoringCase;

WmiValue Text(const std::string& text) { return ToUtf16(text); }

std::string DrivePath(int number) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(number); }

// The disk's descriptor for asking it, closed on every way out; -1 when it
// does not open.
class OpenedDisk {
 public:
  explicit OpenedDisk(const posix::BlockDevice& disk) : fd_(posix::OpenDisk(disk, O_RDONLY, error_)) {}
  ~OpenedDisk() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedDisk(const OpenedDisk&) = delete;
  OpenedDisk& operator=(const OpenedDisk&) = delete;
  int fd() const { return fd_; }
  DWORD error() const { return error_; }

 private:
  DWORD error_ = ERROR_SUCCESS;
  const int fd_;
};

WmiInstance DiskDriveOf(const posix::BlockDevice& disk) {
  OpenedDisk opened(disk);
  const posix::DiskIdentity identity = posix::IdentityOf(disk, opened.fd());
  const std::uint32_t problem = posix::ProblemOf(disk);
  WmiInstance instance;
  instance.properties = {
      {"DeviceID", Text(DrivePath(disk.number))},
      {"Model", Text(identity.model)},
      {"SerialNumber", Text(identity.serial)},
      {"PNPDeviceID", Text(posix::HostDeviceId(disk))},
      {"Status", Text(problem == 0 ? "OK" : "Error")},
      {"ConfigManagerErrorCode", std::uint64_t{problem}},
  };
  return instance;
}

constexpr std::uint64_t kBusRaid = 8;

std::string StatusOf(const posix::RaidArray& array) {
  switch (posix::HealthOf(array)) {
    case posix::RaidHealth::Ok: return "OK";
    case posix::RaidHealth::Degraded: return "Degraded";
    case posix::RaidHealth::Failed: break;
  }
  return "Error";
}

std::string ModelOf(const posix::RaidArray& array) {
  return "Linux md " + (array.level.empty() ? std::string("array") : array.level);
}

WmiInstance DiskDriveOf(const posix::RaidArray& array) {
  WmiInstance instance;
  instance.properties = {
      {"DeviceID", Text(DrivePath(array.number))},
      {"Model", Text(ModelOf(array))},
      {"SerialNumber", Text(posix::SerialOf(array))},
      {"PNPDeviceID", Text(posix::HostDeviceId(array))},
      {"Status", Text(StatusOf(array))},
      {"ConfigManagerErrorCode", std::uint64_t{0}},
  };
  return instance;
}

WmiInstance PhysicalMediaOf(const posix::RaidArray& array) {
  WmiInstance instance;
  instance.properties = {{"Tag", Text(DrivePath(array.number))}, {"SerialNumber", Text(posix::SerialOf(array))}};
  return instance;
}

WmiInstance PhysicalDiskOf(const posix::BlockDevice& disk) {
  OpenedDisk opened(disk);
  const posix::DiskIdentity identity = posix::IdentityOf(disk, opened.fd());
  WmiInstance instance;
  instance.properties = {{"DeviceId", Text(std::to_string(disk.number))},
                         {"Model", Text(identity.model)},
                         {"SerialNumber", Text(identity.serial)},
                         {"BusType", std::uint64_t{disk.busType}},
                         {"PhysicalLocation", Text(disk.devicePath)}};
  if (!disk.wwid.empty()) instance.properties.emplace_back("UniqueId", Text(disk.wwid));
  return instance;
}

WmiInstance PhysicalDiskOf(const posix::RaidArray& array) {
  WmiInstance instance;
  instance.properties = {{"DeviceId", Text(std::to_string(array.number))},
                         {"Model", Text(ModelOf(array))},
                         {"SerialNumber", Text(posix::SerialOf(array))},
                         {"BusType", kBusRaid}};
  return instance;
}

WmiInstance PhysicalMediaOf(const posix::BlockDevice& disk) {
  OpenedDisk opened(disk);
  WmiInstance instance;
  instance.properties = {{"Tag", Text(DrivePath(disk.number))},
                         {"SerialNumber", Text(posix::IdentityOf(disk, opened.fd()).serial)}};
  return instance;
}

// None for a disk that cannot say (USB, a SCSI disk with no translator to
// ATA, a failed command); raises the
// refusal of a process without the rights.
std::optional<WmiInstance> FailurePredictOf(const posix::BlockDevice& disk, std::string_view space,
                                            std::string_view query) {
  if (disk.busType == posix::kBusUsb || disk.busType == posix::kBusUnknown) return std::nullopt;
  OpenedDisk opened(disk);
  DWORD error = opened.error();
  std::optional<bool> predicts;
  if (opened.fd() >= 0) predicts = posix::PredictsFailure(disk, opened.fd(), error);
  if (error == ERROR_ACCESS_DENIED) throw wmi_query::Error(space, query, "Access denied");
  if (!predicts) return std::nullopt;
  WmiInstance instance;
  instance.properties = {{"InstanceName", Text(posix::HostDeviceId(disk) + "_0")},
                         {"PredictFailure", *predicts},
                         {"Active", true},
                         {"Reason", std::uint64_t{0}}};
  return instance;
}

class LinuxWmiProvider final : public devices::WmiProvider {
 public:
  bool HasClass(Namespace where, std::string_view className) const override {
    switch (where) {
      case Namespace::Cimv2:
        return SameIgnoringCase(className, "Win32_DiskDrive") || SameIgnoringCase(className, "Win32_PhysicalMedia");
      case Namespace::Wmi: return SameIgnoringCase(className, "MSStorageDriver_FailurePredictStatus");
      case Namespace::Storage: return SameIgnoringCase(className, "MSFT_PhysicalDisk");
    }
    return false;
  }

  std::vector<WmiInstance> InstancesOf(std::string_view className, const devices::WmiQueryText& query) const override {
    const bool diskDrive = SameIgnoringCase(className, "Win32_DiskDrive");
    const bool physicalMedia = SameIgnoringCase(className, "Win32_PhysicalMedia");
    const bool failurePredict = SameIgnoringCase(className, "MSStorageDriver_FailurePredictStatus");
    const bool physicalDisk = SameIgnoringCase(className, "MSFT_PhysicalDisk");

    std::vector<WmiInstance> instances;
    const std::vector<posix::BlockDevice> disks = posix::WholeDisks();
    for (const posix::BlockDevice& disk : disks) {
      if (diskDrive) instances.push_back(DiskDriveOf(disk));
      if (physicalMedia) instances.push_back(PhysicalMediaOf(disk));
      if (physicalDisk) instances.push_back(PhysicalDiskOf(disk));
      if (failurePredict)
        if (std::optional<WmiInstance> instance = FailurePredictOf(disk, query.wmiNamespace, query.query))
          instances.push_back(std::move(*instance));
    }
    // Arrays have no failure prediction of their own.
    for (const posix::RaidArray& array : posix::RaidArrays(static_cast<int>(disks.size()))) {
      if (diskDrive) instances.push_back(DiskDriveOf(array));
      if (physicalMedia) instances.push_back(PhysicalMediaOf(array));
      if (physicalDisk) instances.push_back(PhysicalDiskOf(array));
    }
    return instances;
  }
};

}  // namespace

const backends::WmiBackend& backends::SystemWmi() {
  static const LinuxWmiProvider provider;
  static const devices::WmiFront wmi(provider);
  return wmi;
}

}  // namespace platform
