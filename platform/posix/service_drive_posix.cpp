// Drives on Linux (drive.h): \\.\PHYSICALDRIVE<n> opens the n-th whole disk
// (block_devices_posix.h) and answers the requests the simulated drive
// answers, with the same shapes, sizes and checks of the request bytes:
// - IOCTL_STORAGE_QUERY_PROPERTY: the device descriptor, its texts from
//   IDENTIFY / Identify Controller (else sysfs), read when the drive is
//   opened, so the header and the descriptor agree;
// - SMART_RCV_DRIVE_DATA: IDENTIFY DEVICE, SMART READ DATA, READ
//   THRESHOLDS and READ LOG (the self-test log) sent as ATA
//   PASS-THROUGH(16) over SG_IO;
// - SMART_SEND_DRIVE_COMMAND: SMART EXECUTE OFF-LINE IMMEDIATE (the
//   self-test's start and abort), a non-data pass-through.
// NVMe drives refuse both with ERROR_INVALID_FUNCTION, as Windows's NVMe
// driver does.
// The handle holds the disk's descriptor in the handle table, so
// CloseHandle closes it and the census counts it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/drive_requests.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/disk_commands_posix.h"
#include "platform/posix/disk_identity_posix.h"
#include "platform/posix/handle_table_posix.h"
#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

using posix::AtaRegisters;

using drive_requests::kSectorSize;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

std::vector<BYTE> DeviceDescriptor(const posix::BlockDevice& disk, const posix::DiskIdentity& identity) {
  return drive_requests::DeviceDescriptor(identity.model, identity.firmware, identity.serial, disk.busType,
                                          disk.removable || disk.busType == posix::kBusUsb);
}

class DiskObject final : public posix::Object {
 public:
  DiskObject(int fd, int diskNumber, DWORD access, posix::BlockDevice disk, std::vector<BYTE> descriptor)
      : fd_(fd), diskNumber_(diskNumber), access_(access), disk_(std::move(disk)), descriptor_(std::move(descriptor)) {}
  ~DiskObject() override { ::close(fd_); }

  BOOL Request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    switch (code) {
      case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(in, inSize, out, outSize, returned);
      case SMART_RCV_DRIVE_DATA: return ReceiveDriveData(in, inSize, out, outSize, returned);
      case SMART_SEND_DRIVE_COMMAND: return SendDriveCommand(in, inSize, out, outSize, returned);
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
  }

 private:
  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    if (!drive_requests::CheckPropertyQuery(in, inSize, out, outSize, descriptor_.size())) return FALSE;
    std::memcpy(out, descriptor_.data(), outSize);
    *returned = outSize;
    return TRUE;
  }

  BOOL ReceiveDriveData(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    if (!drive_requests::CheckDriveData(access_, diskNumber_, in, inSize, out, outSize, command)) return FALSE;
    if (disk_.nvme) return Fail(ERROR_INVALID_FUNCTION);

    AtaRegisters registers = RegistersOf(command.irDriveRegs);
    std::array<BYTE, kSectorSize> sector{};
    if (DWORD error = posix::AtaReadSector(fd_, registers, sector); error != ERROR_SUCCESS) return Fail(error);

    drive_requests::WriteDriveDataReply(out, sector.data(), returned);
    return TRUE;
  }

  // SMART EXECUTE OFF-LINE IMMEDIATE (a self-test's start or abort), a
  // non-data command.
  BOOL SendDriveCommand(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    if (!drive_requests::CheckSendCommand(access_, diskNumber_, in, inSize, out, outSize, command)) return FALSE;
    if (disk_.nvme) return Fail(ERROR_INVALID_FUNCTION);
    AtaRegisters registers = RegistersOf(command.irDriveRegs);
    if (DWORD error = posix::AtaNonData(fd_, registers); error != ERROR_SUCCESS) return Fail(error);
    drive_requests::WriteSendCommandReply(out, returned);
    return TRUE;
  }

  static AtaRegisters RegistersOf(const IDEREGS& r) {
    AtaRegisters registers;
    registers.features = r.bFeaturesReg;
    registers.count = r.bSectorCountReg;
    registers.lbaLow = r.bSectorNumberReg;
    registers.lbaMid = r.bCylLowReg;
    registers.lbaHigh = r.bCylHighReg;
    registers.device = r.bDriveHeadReg;
    registers.command = r.bCommandReg;
    return registers;
  }

  const int fd_;
  const int diskNumber_;
  const DWORD access_;
  const posix::BlockDevice disk_;
  const std::vector<BYTE> descriptor_;
};

class LinuxDriveBackend final : public backends::DriveBackend {
 public:
  bool Real() const override { return true; }

  HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                     SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                     DWORD /*dwFlagsAndAttributes*/, HANDLE hTemplateFile) const override {
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr)
      return FailOpen(ERROR_INVALID_PARAMETER);
    std::optional<int> number = drive_requests::DiskNumberOf(lpFileName);
    if (!number) return FailOpen(ERROR_FILE_NOT_FOUND);
    DWORD error = ERROR_SUCCESS;
    std::optional<posix::BlockDevice> disk = posix::DiskToOpen(*number, error);
    if (!disk) return FailOpen(error);

    const int flags = (dwDesiredAccess & GENERIC_WRITE) != 0 ? O_RDWR : O_RDONLY;
    const int fd = posix::OpenDisk(*disk, flags, error);
    if (fd < 0) return FailOpen(error);
    std::shared_ptr<DiskObject> object;
    try {
      std::vector<BYTE> descriptor = DeviceDescriptor(*disk, posix::IdentityOf(*disk, fd));
      object = std::make_shared<DiskObject>(fd, *number, dwDesiredAccess, std::move(*disk), std::move(descriptor));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = posix::InsertHandle(std::move(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  }

  BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                       void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const override {
    auto disk = posix::LookupHandleAs<DiskObject>(hDevice);
    if (!disk) return FALSE;
    return disk->Request(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned);
  }

  bool Owns(HANDLE handle) const override {
    DWORD error = GetLastError();
    bool owned = posix::LookupHandleAs<DiskObject>(handle) != nullptr;
    SetLastError(error);
    return owned;
  }
};

}  // namespace

const backends::DriveBackend& backends::SystemDrives() {
  static const LinuxDriveBackend drives;
  return drives;
}

}  // namespace platform
