// Drives on Linux (drive.h): \\.\PHYSICALDRIVE<n> opens the n-th whole disk
// (block_devices_posix.h) and answers the requests the simulated drive
// answers, with the same shapes, sizes and checks of the request bytes:
// - IOCTL_STORAGE_QUERY_PROPERTY: the device descriptor, its texts from
//   IDENTIFY / Identify Controller (else sysfs), read when the drive is
//   opened, so the header and the descriptor agree;
// - SMART_RCV_DRIVE_DATA: IDENTIFY DEVICE, SMART READ DATA and READ
//   THRESHOLDS sent as ATA PASS-THROUGH(16) over SG_IO. NVMe drives refuse
//   them with ERROR_INVALID_FUNCTION, as Windows's NVMe driver does.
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
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/disk_commands_posix.h"
#include "platform/posix/disk_identity_posix.h"
#include "platform/posix/handle_table_posix.h"
#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

using posix::AtaRegisters;

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kReplyHeaderSize = offsetof(SENDCMDOUTPARAMS, bBuffer);  // 16
constexpr DWORD kIdentifyReplySize = kReplyHeaderSize + kSectorSize;        // 528
constexpr DWORD kSmartReplySize = 531;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The disk number of "\\.\PHYSICALDRIVE<n>", read as the simulated drive
// reads it: letter case ignored, n decimal without sign or leading zeros.
std::optional<int> DiskNumberOf(const char16_t* path) {
  static constexpr char kPrefix[] = "\\\\.\\PHYSICALDRIVE";
  std::size_t i = 0;
  for (; kPrefix[i] != '\0'; ++i) {
    char16_t c = path[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<char16_t>(kPrefix[i])) return std::nullopt;
  }
  const char16_t* digits = path + i;
  if (digits[0] < u'0' || digits[0] > u'9' || (digits[0] == u'0' && digits[1] != u'\0')) return std::nullopt;
  int number = 0;
  for (std::size_t k = 0; digits[k] != u'\0'; ++k) {
    if (digits[k] < u'0' || digits[k] > u'9' || k >= 6) return std::nullopt;
    number = number * 10 + (digits[k] - u'0');
  }
  return number;
}

bool AllZero(const void* bytes, std::size_t size) {
  const BYTE* b = static_cast<const BYTE*>(bytes);
  for (std::size_t i = 0; i < size; ++i)
    if (b[i] != 0) return false;
  return true;
}

IDEREGS Registers(BYTE features, BYTE cylLow, BYTE cylHigh, BYTE command) {
  return {features, 1, 1, cylLow, cylHigh, DRIVE_HEAD_MASTER, command, 0};
}

std::vector<BYTE> DeviceDescriptor(const posix::BlockDevice& disk, const posix::DiskIdentity& identity) {
  STORAGE_DEVICE_DESCRIPTOR fixed{};
  std::vector<BYTE> texts;
  auto addText = [&](const std::string& text) {
    DWORD offset = static_cast<DWORD>(sizeof fixed + texts.size());
    texts.insert(texts.end(), text.begin(), text.end());
    texts.push_back(0);
    return offset;
  };
  fixed.ProductIdOffset = addText(identity.model);
  fixed.ProductRevisionOffset = addText(identity.firmware);
  fixed.SerialNumberOffset = addText(identity.serial);
  fixed.Version = sizeof fixed;
  fixed.Size = static_cast<DWORD>(sizeof fixed + texts.size());
  fixed.RemovableMedia = disk.removable || disk.busType == posix::kBusUsb ? 1 : 0;
  fixed.BusType = disk.busType;
  std::vector<BYTE> bytes(sizeof fixed);
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  bytes.insert(bytes.end(), texts.begin(), texts.end());
  return bytes;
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
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
  }

 private:
  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    if (in == nullptr || inSize != sizeof(STORAGE_PROPERTY_QUERY) || !AllZero(in, inSize) || out == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    if (outSize != sizeof(STORAGE_DESCRIPTOR_HEADER) && outSize != descriptor_.size())
      return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(out, descriptor_.data(), outSize);
    *returned = outSize;
    return TRUE;
  }

  BOOL ReceiveDriveData(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    if ((access_ & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    if (in == nullptr || inSize != sizeof(SENDCMDINPARAMS) || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    SENDCMDINPARAMS command;
    std::memcpy(&command, in, sizeof command);
    if (command.cBufferSize != kSectorSize || command.bDriveNumber != diskNumber_ ||
        !AllZero(command.bReserved, sizeof command.bReserved) ||
        !AllZero(command.dwReserved, sizeof command.dwReserved) || command.bBuffer[0] != 0)
      return Fail(ERROR_INVALID_PARAMETER);

    auto is = [&](const IDEREGS& wanted, DWORD replySize) {
      return std::memcmp(&command.irDriveRegs, &wanted, sizeof wanted) == 0 && outSize == replySize;
    };
    if (!is(Registers(0, 0, 0, ID_CMD), kIdentifyReplySize) &&
        !is(Registers(READ_ATTRIBUTES, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize) &&
        !is(Registers(READ_THRESHOLDS, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize))
      return Fail(ERROR_INVALID_PARAMETER);
    if (disk_.nvme) return Fail(posix::ERROR_INVALID_FUNCTION);

    const IDEREGS& r = command.irDriveRegs;
    AtaRegisters registers;
    registers.features = r.bFeaturesReg;
    registers.count = r.bSectorCountReg;
    registers.lbaLow = r.bSectorNumberReg;
    registers.lbaMid = r.bCylLowReg;
    registers.lbaHigh = r.bCylHighReg;
    registers.device = r.bDriveHeadReg;
    registers.command = r.bCommandReg;
    std::array<BYTE, kSectorSize> sector{};
    if (DWORD error = posix::AtaReadSector(fd_, registers, sector); error != ERROR_SUCCESS) return Fail(error);

    BYTE* reply = static_cast<BYTE*>(out);
    std::memset(reply, 0, kReplyHeaderSize);  // driver status: no error
    reply[0] = static_cast<BYTE>(kSectorSize & 0xFF);
    reply[1] = static_cast<BYTE>(kSectorSize >> 8);
    std::memcpy(reply + kReplyHeaderSize, sector.data(), sector.size());
    *returned = kIdentifyReplySize;
    return TRUE;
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
    std::optional<int> number = DiskNumberOf(lpFileName);
    if (!number) return FailOpen(ERROR_FILE_NOT_FOUND);
    std::optional<posix::BlockDevice> disk = posix::WholeDisk(*number);
    if (!disk) return FailOpen(ERROR_FILE_NOT_FOUND);

    DWORD error = ERROR_SUCCESS;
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
