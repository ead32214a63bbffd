// Drives of the simulated machine (drive.h): each answers the storage
// property query and the SMART requests from its drive view.
//
// A drive handle is an object in the backend's handle table
// (object_handles.h), so CloseHandle, GetLastError and the census of open
// handles work on it as on the kernel handle it stands for.
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/object_handles.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/test_hooks.h"

namespace platform {
namespace {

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

// The disk number of "\\.\PHYSICALDRIVE<n>": device names ignore letter
// case; n is decimal without sign or leading zeros, as "%d" writes it.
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
    if (digits[k] < u'0' || digits[k] > u'9' || k >= 6) return std::nullopt;  // no drive has a number that long
    number = number * 10 + (digits[k] - u'0');
  }
  return number;
}

void PutLittleEndian(BYTE* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// An ATA text field: padded with spaces to its length, the two characters
// of each 16-bit word stored the other way round.
void PutAtaText(BYTE* field, std::size_t length, const std::string& text) {
  std::string padded = text.substr(0, length);
  padded.resize(length, ' ');
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    field[i] = static_cast<BYTE>(padded[i + 1]);
    field[i + 1] = static_cast<BYTE>(padded[i]);
  }
}

// The last byte makes the sector's bytes add up to 0 (mod 256), as ATA
// data structures do.
void PutChecksum(std::vector<BYTE>& sector) {
  BYTE sum = 0;
  for (std::size_t i = 0; i + 1 < sector.size(); ++i) sum = static_cast<BYTE>(sum + sector[i]);
  sector.back() = static_cast<BYTE>(0x100 - sum);
}

std::vector<BYTE> IdentifySector(const sim::DriveState& drive) {
  std::vector<BYTE> sector(kSectorSize, 0);
  PutLittleEndian(&sector[0], 0x0040, 2);  // word 0: fixed device
  PutAtaText(&sector[20], 20, drive.identifySerial);
  PutAtaText(&sector[46], 8, drive.identifyFirmware);
  PutAtaText(&sector[54], 40, drive.identifyModel);
  PutLittleEndian(&sector[2 * 82], 0x0001, 2);  // SMART feature set supported ...
  PutLittleEndian(&sector[2 * 85], 0x0001, 2);  // ... and enabled
  sector[510] = 0xA5;                           // word 255: integrity signature
  PutChecksum(sector);
  return sector;
}

std::vector<BYTE> SmartDataSector(const sim::DriveState& drive) {
  std::vector<BYTE> sector(kSectorSize, 0);
  PutLittleEndian(&sector[0], 0x0010, 2);  // revision
  for (std::size_t i = 0; i < drive.attributes.size() && i < 30; ++i) {
    const sim::SmartAttribute& a = drive.attributes[i];
    BYTE* entry = &sector[2 + 12 * i];
    if (a.id == 0) continue;
    entry[0] = static_cast<BYTE>(a.id);
    PutLittleEndian(entry + 1, 0x0032, 2);  // status flags: not read by anyone, but never zero on a drive
    entry[3] = static_cast<BYTE>(a.current);
    entry[4] = static_cast<BYTE>(a.worst);
    PutLittleEndian(entry + 5, a.raw, 6);
  }
  PutChecksum(sector);
  return sector;
}

std::vector<BYTE> ThresholdSector(const sim::DriveState& drive) {
  std::vector<BYTE> sector(kSectorSize, 0);
  PutLittleEndian(&sector[0], 0x0010, 2);
  for (std::size_t j = 0; j < drive.thresholds.size() && j < 30; ++j) {
    BYTE* entry = &sector[2 + 12 * j];
    entry[0] = static_cast<BYTE>(drive.thresholds[j].id);
    entry[1] = static_cast<BYTE>(drive.thresholds[j].threshold);
  }
  PutChecksum(sector);
  return sector;
}

// The STORAGE_DEVICE_DESCRIPTOR with the product, revision and serial
// texts after its fixed part, so that its Size is no fixed number.
std::vector<BYTE> DeviceDescriptor(const sim::DriveState& drive) {
  STORAGE_DEVICE_DESCRIPTOR fixed{};
  std::vector<BYTE> texts;
  auto addText = [&](const std::string& text) {
    DWORD offset = static_cast<DWORD>(sizeof fixed + texts.size());
    texts.insert(texts.end(), text.begin(), text.end());
    texts.push_back(0);
    return offset;
  };
  fixed.ProductIdOffset = addText(drive.identifyModel);
  fixed.ProductRevisionOffset = addText(drive.identifyFirmware);
  fixed.SerialNumberOffset = addText(drive.identifySerial);
  fixed.Version = sizeof fixed;
  fixed.Size = static_cast<DWORD>(sizeof fixed + texts.size());
  fixed.RemovableMedia = drive.busType == static_cast<std::uint32_t>(sim::Bus::Usb) ? 1 : 0;
  fixed.BusType = drive.busType;
  std::vector<BYTE> bytes(sizeof fixed);
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  bytes.insert(bytes.end(), texts.begin(), texts.end());
  return bytes;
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

class DriveObject final : public handles::Object {
 public:
  DriveObject(int diskNumber, DWORD access, sim::DriveState state)
      : diskNumber_(diskNumber), access_(access), state_(std::move(state)) {}

  handles::ObjectKind Kind() const override { return handles::ObjectKind::Drive; }

  BOOL Request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    switch (code) {
      case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(in, inSize, out, outSize, returned);
      case SMART_RCV_DRIVE_DATA: return ReceiveDriveData(in, inSize, out, outSize, returned);
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
  }

 private:
  // The one property the drive knows: its device descriptor, as a
  // standard query, into its header alone or into the whole descriptor.
  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    if (in == nullptr || inSize != sizeof(STORAGE_PROPERTY_QUERY) || !AllZero(in, inSize) || out == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> descriptor = DeviceDescriptor(state_);
    const char* request;
    if (outSize == sizeof(STORAGE_DESCRIPTOR_HEADER))
      request = "busQueryHeader";
    else if (outSize == descriptor.size())
      request = "busQueryDescriptor";
    else
      return Fail(ERROR_INVALID_PARAMETER);
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    if (auto failure = state_.failures.find(request); failure != state_.failures.end()) return Fail(failure->second);
    std::memcpy(out, descriptor.data(), outSize);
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
    const char* request;
    std::vector<BYTE> sector;
    if (is(Registers(0, 0, 0, ID_CMD), kIdentifyReplySize)) {
      request = "identify";
      sector = IdentifySector(state_);
    } else if (is(Registers(READ_ATTRIBUTES, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize)) {
      request = "smartReadData";
      sector = SmartDataSector(state_);
    } else if (is(Registers(READ_THRESHOLDS, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize)) {
      request = "smartReadThresholds";
      sector = ThresholdSector(state_);
    } else {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    if (auto failure = state_.failures.find(request); failure != state_.failures.end()) return Fail(failure->second);

    BYTE* reply = static_cast<BYTE*>(out);
    std::memset(reply, 0, kReplyHeaderSize);  // driver status: no error
    PutLittleEndian(reply, kSectorSize, 4);   // cBufferSize
    std::memcpy(reply + kReplyHeaderSize, sector.data(), sector.size());
    *returned = kIdentifyReplySize;
    return TRUE;
  }

  const int diskNumber_;
  const DWORD access_;
  const sim::DriveState state_;
};

class SimulatedDriveBackend final : public backends::DriveBackend {
 public:
  bool Real() const override { return true; }

  HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                     SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                     DWORD /*dwFlagsAndAttributes*/, HANDLE hTemplateFile) const override {
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr)
      return FailOpen(ERROR_INVALID_PARAMETER);
    std::optional<int> disk = DiskNumberOf(lpFileName);
    if (!disk) return FailOpen(ERROR_FILE_NOT_FOUND);
    std::optional<sim::DriveState> drive = sim::CurrentMachine()->DriveOf(*disk);
    if (!drive) return FailOpen(ERROR_FILE_NOT_FOUND);
    test_hooks::Reach(test_hooks::Point::DriveRequest, "open");
    if (auto failure = drive->failures.find("open"); failure != drive->failures.end())
      return FailOpen(failure->second);

    std::shared_ptr<DriveObject> object;
    try {
      object = std::make_shared<DriveObject>(*disk, dwDesiredAccess, std::move(*drive));
    } catch (const std::bad_alloc&) {
      return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = handles::AddObject(std::move(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  }

  BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                       void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const override {
    auto drive = handles::FindObjectAs<DriveObject>(hDevice, handles::ObjectKind::Drive);
    if (!drive) return FALSE;
    return drive->Request(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned);
  }

  bool Owns(HANDLE handle) const override {
    DWORD error = GetLastError();
    bool owned = handles::FindObject(handle, handles::ObjectKind::Drive) != nullptr;
    SetLastError(error);
    return owned;
  }
};

}  // namespace

const backends::DriveBackend& backends::SimulatedDrives() {
  static const SimulatedDriveBackend drives;
  return drives;
}

}  // namespace platform
