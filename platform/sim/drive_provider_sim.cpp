// The simulated machine's drives (devices/drive_provider.h), behind the
// drive front (devices/drive_front.h): each drive is its drive view as it
// was when it was opened; it gives its identity and the faults its view
// names, answers IDENTIFY DEVICE and the SMART reads with the sectors its
// view makes, and runs the self-tests it is asked for
// (sim/self_test_runs.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/drive_front.h"
#include "platform/devices/drive_provider.h"
#include "platform/devices/drive_requests.h"
#include "platform/drive.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/sim/self_test_runs.h"

namespace platform {
namespace {

using drive_requests::kSectorSize;

// The recommended polling times the SMART data gives, in minutes.
constexpr BYTE kShortPollingMinutes = 2;
constexpr BYTE kExtendedPollingMinutes = 45;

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

class SimulatedDrive final : public devices::DriveSession {
 public:
  SimulatedDrive(int diskNumber, sim::DriveState state)
      : diskNumber_(diskNumber), state_(std::move(state)),
        identity_{state_.identifyModel, state_.identifyFirmware, state_.identifySerial, state_.busType,
                  state_.busType == static_cast<std::uint32_t>(sim::Bus::Usb)} {}

  const devices::DriveIdentity& Identity() const override { return identity_; }

  std::optional<devices::RequestFault> FaultOf(std::string_view request) const override {
    const std::string name(request);
    const auto failure = state_.failures.find(name);
    if (failure == state_.failures.end()) return std::nullopt;
    devices::RequestFault fault{failure->second, std::nullopt};
    if (auto detail = state_.failureDetails.find(name); detail != state_.failureDetails.end())
      fault.detail = detail->second;
    return fault;
  }

  // IDENTIFY DEVICE and the SMART reads. A drive with SMART turned off
  // aborts every SMART command.
  DWORD AtaPioIn(devices::AtaRegisters& registers, devices::AtaSector& sector) const override {
    std::vector<BYTE> bytes;
    if (registers.command == ID_CMD) {
      bytes = IdentifySector(state_);
    } else if (registers.command != SMART_CMD || !state_.smartEnabled) {
      return ERROR_IO_DEVICE;
    } else if (registers.features == READ_ATTRIBUTES) {
      // The status poll: a running self-test moves on by one step.
      bytes = SmartDataSector(state_, sim::AtaSelfTestStatusByte(sim::PollSelfTest(diskNumber_, state_)));
    } else if (registers.features == READ_THRESHOLDS) {
      bytes = ThresholdSector(state_);
    } else if (registers.features == SMART_READ_LOG && registers.lbaLow == SMART_SELF_TEST_LOG) {
      bytes = sim::AtaSelfTestLogSector(sim::SelfTestLog(diskNumber_));
    } else {
      return ERROR_IO_DEVICE;
    }
    std::copy_n(bytes.begin(), std::min(bytes.size(), sector.size()), sector.begin());
    return ERROR_SUCCESS;
  }

  // SMART EXECUTE OFF-LINE IMMEDIATE: a self-test's start (the subcommand
  // in the LBA low register) or its abort.
  DWORD AtaNonData(devices::AtaRegisters& registers) const override {
    if (registers.command != SMART_CMD || registers.features != EXECUTE_OFFLINE_DIAGS || !state_.smartEnabled)
      return ERROR_IO_DEVICE;
    if (registers.lbaLow == SMART_ABORT_OFFLINE_SELFTEST) {
      sim::AbortSelfTest(diskNumber_, state_);  // none running: nothing to do
      return ERROR_SUCCESS;
    }
    const int kind = registers.lbaLow == SMART_EXTENDED_SELFTEST_OFFLINE ? 2 : 1;
    switch (sim::StartSelfTest(diskNumber_, state_, kind)) {
      case sim::SelfTestStart::Started: return ERROR_SUCCESS;
      case sim::SelfTestStart::Busy: return ERROR_BUSY;
      case sim::SelfTestStart::NotSupported: return ERROR_IO_DEVICE;  // the drive aborts the command
    }
    return ERROR_IO_DEVICE;
  }

 private:
  const int diskNumber_;
  const sim::DriveState state_;
  const devices::DriveIdentity identity_;
};

// The drive behind the disk number, as it is when the drive is opened.
class SimulatedDriveProvider final : public devices::DriveProvider {
 public:
  std::unique_ptr<devices::DriveSession> Open(int diskNumber, DWORD /*access*/, DWORD& error) const override {
    std::optional<sim::DriveState> drive = sim::CurrentMachine()->DriveOf(diskNumber);
    if (!drive) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    try {
      return std::make_unique<SimulatedDrive>(diskNumber, std::move(*drive));
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
  }
};

}  // namespace

const backends::DriveBackend& backends::SimulatedDrives() {
  static const SimulatedDriveProvider provider;
  static const devices::DriveFront drives(provider);
  return drives;
}

}  // namespace platform
