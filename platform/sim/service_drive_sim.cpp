// Drives of the simulated machine (drive.h): each answers the storage
// property query and the SMART requests from its drive view, and runs the
// self-tests it is asked for (sim/self_test_runs.h).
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
#include "platform/drive_failure.h"
#include "platform/drive_requests.h"
#include "platform/object_handles.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/sim/self_test_runs.h"
#include "platform/test_hooks.h"

namespace platform {
namespace {

using drive_requests::kSectorSize;

// The recommended polling times the SMART data gives, in minutes.
constexpr BYTE kShortPollingMinutes = 2;
constexpr BYTE kExtendedPollingMinutes = 45;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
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
  PutLittleEndian(&sector[2 * 85], drive.smartEnabled ? 0x0001 : 0x0000, 2);  // ... and enabled
  // Words 84 and 87 (valid: bit 14 set): bit 1, SMART self-test supported.
  const std::uint16_t selfTest = drive.selfTestSupported ? 0x0002 : 0x0000;
  PutLittleEndian(&sector[2 * 84], 0x4000 | selfTest, 2);
  PutLittleEndian(&sector[2 * 87], 0x4000 | selfTest, 2);
  sector[510] = 0xA5;                           // word 255: integrity signature
  PutChecksum(sector);
  return sector;
}

// The self-test part of SMART READ DATA: bytes 362 to 376.
void PutSelfTestFields(std::vector<BYTE>& sector, const sim::DriveState& drive, std::uint8_t selfTestStatus) {
  sector[362] = 0x00;                    // off-line data collection: never started
  sector[363] = selfTestStatus;          // self-test execution status
  PutLittleEndian(&sector[364], 120, 2);  // seconds for an off-line data collection
  // Off-line capability: EXECUTE OFF-LINE IMMEDIATE (bit 0) and, when the
  // drive has them, the short and extended self-tests (bit 4).
  sector[367] = drive.selfTestSupported ? 0x11 : 0x01;
  PutLittleEndian(&sector[368], 0x0003, 2);  // SMART capability: saves data, autosave
  sector[370] = 0x01;                        // error logging supported
  sector[372] = kShortPollingMinutes;
  sector[373] = kExtendedPollingMinutes;
  PutLittleEndian(&sector[375], kExtendedPollingMinutes, 2);
}

std::vector<BYTE> SmartDataSector(const sim::DriveState& drive, std::uint8_t selfTestStatus) {
  std::vector<BYTE> sector(kSectorSize, 0);
  PutLittleEndian(&sector[0], 0x0010, 2);  // revision
  for (std::size_t i = 0; i < drive.attributes.size() && i < 30; ++i) {
    const sim::SmartAttribute& a = drive.attributes[i];
    BYTE* entry = &sector[2 + 12 * i];
    if (a.id == 0) continue;
    entry[0] = static_cast<BYTE>(a.id);
    PutLittleEndian(entry + 1, static_cast<std::uint64_t>(a.flags), 2);
    entry[3] = static_cast<BYTE>(a.current);
    entry[4] = static_cast<BYTE>(a.worst);
    PutLittleEndian(entry + 5, a.raw, 6);
  }
  PutSelfTestFields(sector, drive, selfTestStatus);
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

class DriveObject final : public handles::Object {
 public:
  DriveObject(int diskNumber, DWORD access, sim::DriveState state)
      : diskNumber_(diskNumber), access_(access), state_(std::move(state)) {}

  handles::ObjectKind Kind() const override { return handles::ObjectKind::Drive; }

  BOOL Request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    switch (code) {
      case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(in, inSize, out, outSize, returned);
      case SMART_RCV_DRIVE_DATA: return ReceiveDriveData(in, inSize, out, outSize, returned);
      case SMART_SEND_DRIVE_COMMAND: return SendDriveCommand(in, inSize, out, outSize, returned);
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
  }

 private:
  // The one property the drive knows: its device descriptor.
  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    const std::vector<BYTE> descriptor = drive_requests::DeviceDescriptor(
        state_.identifyModel, state_.identifyFirmware, state_.identifySerial, state_.busType,
        state_.busType == static_cast<std::uint32_t>(sim::Bus::Usb));
    const auto reply = drive_requests::CheckPropertyQuery(in, inSize, out, outSize, descriptor.size());
    if (!reply) return FALSE;
    const char* request = *reply == drive_requests::PropertyReply::Header ? "busQueryHeader" : "busQueryDescriptor";
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    if (auto failure = state_.failures.find(request); failure != state_.failures.end()) return FailAs(request, failure->second);
    std::memcpy(out, descriptor.data(), outSize);
    *returned = outSize;
    return TRUE;
  }

  BOOL ReceiveDriveData(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    const auto ata = drive_requests::CheckDriveData(access_, diskNumber_, in, inSize, out, outSize, command);
    if (!ata) return FALSE;
    const char* request = nullptr;
    std::vector<BYTE> sector;
    switch (*ata) {
      case drive_requests::AtaRequest::Identify: request = "identify"; break;
      case drive_requests::AtaRequest::SmartReadData: request = "smartReadData"; break;
      case drive_requests::AtaRequest::SmartReadThresholds: request = "smartReadThresholds"; break;
      case drive_requests::AtaRequest::SmartReadSelfTestLog: request = "smartReadLog"; break;
    }
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    if (auto failure = state_.failures.find(request); failure != state_.failures.end()) return FailAs(request, failure->second);
    // A drive with SMART turned off aborts every SMART command.
    if (*ata != drive_requests::AtaRequest::Identify && !state_.smartEnabled) return Fail(ERROR_IO_DEVICE);
    switch (*ata) {
      case drive_requests::AtaRequest::Identify: sector = IdentifySector(state_); break;
      case drive_requests::AtaRequest::SmartReadData:
        // The status poll: a running self-test moves on by one step.
        sector = SmartDataSector(state_, sim::AtaSelfTestStatusByte(sim::PollSelfTest(diskNumber_, state_)));
        break;
      case drive_requests::AtaRequest::SmartReadThresholds: sector = ThresholdSector(state_); break;
      case drive_requests::AtaRequest::SmartReadSelfTestLog:
        sector = sim::AtaSelfTestLogSector(sim::SelfTestLog(diskNumber_));
        break;
    }
    drive_requests::WriteDriveDataReply(out, sector.data(), returned);
    return TRUE;
  }

  // SMART EXECUTE OFF-LINE IMMEDIATE: a self-test's start or its abort.
  BOOL SendDriveCommand(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    const auto subcommand = drive_requests::CheckSendCommand(access_, diskNumber_, in, inSize, out, outSize, command);
    if (!subcommand) return FALSE;
    const bool abort = *subcommand == SMART_ABORT_OFFLINE_SELFTEST;
    const char* request = abort ? "smartAbortSelfTest" : "smartExecuteOffline";
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    if (auto failure = state_.failures.find(request); failure != state_.failures.end()) return FailAs(request, failure->second);
    if (!state_.smartEnabled) return Fail(ERROR_IO_DEVICE);
    if (abort) {
      sim::AbortSelfTest(diskNumber_, state_);  // none running: nothing to do
    } else {
      const int kind = *subcommand == SMART_EXTENDED_SELFTEST_OFFLINE ? 2 : 1;
      switch (sim::StartSelfTest(diskNumber_, state_, kind)) {
        case sim::SelfTestStart::Started: break;
        case sim::SelfTestStart::Busy: return Fail(ERROR_BUSY);
        case sim::SelfTestStart::NotSupported: return Fail(ERROR_IO_DEVICE);  // the drive aborts the command
      }
    }
    drive_requests::WriteSendCommandReply(out, returned);
    return TRUE;
  }

  // A failure the drive view gives, with its detail if it has one.
  BOOL FailAs(const char* request, DWORD error) const {
    if (auto detail = state_.failureDetails.find(request); detail != state_.failureDetails.end())
      SetLastDriveFailure(detail->second);
    return Fail(error);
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
    std::optional<int> disk = drive_requests::DiskNumberOf(lpFileName);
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
