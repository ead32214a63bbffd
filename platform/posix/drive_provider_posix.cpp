// The Linux world's drives (devices/drive_provider.h), behind the drive
// front (devices/drive_front.h): drive n is the n-th whole disk
// (block_devices_posix.h: DiskToOpen), opened for reading, or for reading
// and writing when GENERIC_WRITE is asked; its identity comes from IDENTIFY
// / Identify Controller (else sysfs), read as it is opened; its ATA
// commands go out as ATA PASS-THROUGH(16) over SG_IO, the registers as the
// front gives them. NVMe drives refuse ATA commands with
// ERROR_INVALID_FUNCTION, as Windows's NVMe driver refuses the SMART
// requests. The session holds the disk's descriptor, so CloseHandle closes
// it and the census counts it.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/devices/drive_front.h"
#include "platform/devices/drive_provider.h"
#include "platform/drive.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/disk_commands_posix.h"
#include "platform/posix/disk_identity_posix.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

class DiskSession final : public devices::DriveSession {
 public:
  DiskSession(int fd, posix::BlockDevice disk, devices::DriveIdentity identity)
      : fd_(fd), disk_(std::move(disk)), identity_(std::move(identity)) {}
  ~DiskSession() override { ::close(fd_); }

  const devices::DriveIdentity& Identity() const override { return identity_; }

  DWORD AtaPioIn(devices::AtaRegisters& registers, devices::AtaSector& sector) const override {
    if (disk_.nvme) return ERROR_INVALID_FUNCTION;
    return posix::AtaReadSector(fd_, registers, sector);
  }

  DWORD AtaNonData(devices::AtaRegisters& registers) const override {
    if (disk_.nvme) return ERROR_INVALID_FUNCTION;
    return posix::AtaNonData(fd_, registers);
  }

  bool HoldsSystemObject() const override { return true; }

 private:
  const int fd_;
  const posix::BlockDevice disk_;
  const devices::DriveIdentity identity_;
};

class LinuxDriveProvider final : public devices::DriveProvider {
 public:
  std::unique_ptr<devices::DriveSession> Open(int diskNumber, DWORD access, DWORD& error) const override {
    std::optional<posix::BlockDevice> disk = posix::DiskToOpen(diskNumber, error);
    if (!disk) return nullptr;
    const int flags = (access & GENERIC_WRITE) != 0 ? O_RDWR : O_RDONLY;
    const int fd = posix::OpenDisk(*disk, flags, error);
    if (fd < 0) return nullptr;
    try {
      const posix::DiskIdentity read = posix::IdentityOf(*disk, fd);
      devices::DriveIdentity identity{read.model, read.firmware, read.serial, disk->busType,
                                      disk->removable || disk->busType == posix::kBusUsb};
      return std::make_unique<DiskSession>(fd, std::move(*disk), std::move(identity));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
  }
};

}  // namespace

const backends::DriveBackend& backends::SystemDrives() {
  static const LinuxDriveProvider provider;
  static const devices::DriveFront drives(provider);
  return drives;
}

}  // namespace platform
