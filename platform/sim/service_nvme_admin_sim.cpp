// NVMe admin reads of the simulated machine (nvme_admin.h, behind its
// front nvme_admin.cpp): the NVMe
// device of that disk number answers Identify Controller with its model,
// serial and firmware, and the health log with the page its NVMe values
// make (docs/simulated-machine.md); a device whose library has no health
// information has no page either. The self-test log (06h) and the Device
// Self-test command run the drive's self-test (sim/self_test_runs.h).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/sim/self_test_runs.h"

namespace platform {
namespace {

constexpr std::uint8_t kExtendedSelfTestMinutes = 45;

// An ASCII field of Identify: space-padded, cut to its length.
void PutText(std::uint8_t* field, std::size_t length, const std::string& text) {
  std::fill(field, field + length, static_cast<std::uint8_t>(' '));
  std::copy_n(text.begin(), std::min(length, text.size()), field);
}

DWORD FindNvme(std::uint32_t diskNumber, const sim::Device*& device, std::shared_ptr<const sim::Machine>& machine) {
  machine = sim::CurrentMachine();
  device = machine->FindByDiskNumber(static_cast<int>(diskNumber));
  if (device == nullptr) return ERROR_FILE_NOT_FOUND;
  return device->bus == sim::Bus::Nvme ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

class SimulatedNvmeAdminBackend final : public backends::NvmeAdminBackend {
 public:
  bool Real() const override { return true; }

  DWORD ReadIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) const override {
    const sim::Device* device = nullptr;
    std::shared_ptr<const sim::Machine> machine;
    if (const DWORD error = FindNvme(diskNumber, device, machine); error != ERROR_SUCCESS) return error;
    PutText(&data[4], 20, device->serial);
    PutText(&data[24], 40, device->model);
    PutText(&data[64], 8, device->firmware);
    const std::optional<sim::DriveState> drive = machine->DriveOf(static_cast<int>(diskNumber));
    if (drive && drive->selfTestSupported) {
      data[256] = static_cast<std::uint8_t>(kNvmeOacsSelfTest);  // OACS
      data[316] = kExtendedSelfTestMinutes;                      // EDSTT
    }
    return ERROR_SUCCESS;
  }

  DWORD ReadHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) const override {
    const sim::Device* device = nullptr;
    std::shared_ptr<const sim::Machine> machine;
    if (const DWORD error = FindNvme(diskNumber, device, machine); error != ERROR_SUCCESS) return error;
    if (!sim::NvmeObjectPresent(*device, sim::NvmeObject::HealthInfo)) return ERROR_NOT_SUPPORTED;
    page = sim::NvmeHealthLogOf(*device);
    return ERROR_SUCCESS;
  }

  // The status poll: a running self-test moves on by one step.
  DWORD ReadSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) const override {
    std::optional<sim::DriveState> drive;
    if (const DWORD error = FindSelfTestDrive(diskNumber, drive); error != ERROR_SUCCESS) return error;
    const int disk = static_cast<int>(diskNumber);
    const sim::SelfTestStatus status = sim::PollSelfTest(disk, *drive);
    const std::vector<std::uint8_t> bytes = sim::NvmeSelfTestLogPage(status, sim::SelfTestLog(disk));
    std::copy_n(bytes.begin(), std::min(bytes.size(), page.size()), page.begin());
    return ERROR_SUCCESS;
  }

  DWORD DeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) const override {
    const bool abort = code == kNvmeAbortSelfTest;
    std::optional<sim::DriveState> drive;
    if (const DWORD error = FindSelfTestDrive(diskNumber, drive); error != ERROR_SUCCESS) return error;
    const int disk = static_cast<int>(diskNumber);
    if (abort) {
      sim::AbortSelfTest(disk, *drive);  // none running: nothing to do
      return ERROR_SUCCESS;
    }
    switch (sim::StartSelfTest(disk, *drive, code == kNvmeExtendedSelfTest ? 2 : 1)) {
      case sim::SelfTestStart::Started: return ERROR_SUCCESS;
      case sim::SelfTestStart::Busy: return ERROR_BUSY;
      case sim::SelfTestStart::NotSupported: return ERROR_NOT_SUPPORTED;  // an invalid opcode to this controller
    }
    return ERROR_IO_DEVICE;
  }

  // The faults of the NVMe drive of that number's drive view.
  std::optional<devices::RequestFault> FaultOf(std::uint32_t diskNumber, std::string_view request) const override {
    std::optional<sim::DriveState> drive;
    if (FindSelfTestDrive(diskNumber, drive) != ERROR_SUCCESS) return std::nullopt;
    const std::string name(request);
    const auto failure = drive->failures.find(name);
    if (failure == drive->failures.end()) return std::nullopt;
    devices::RequestFault fault{failure->second, std::nullopt};
    if (auto detail = drive->failureDetails.find(name); detail != drive->failureDetails.end())
      fault.detail = detail->second;
    return fault;
  }

 private:
  // The NVMe drive of that number, with its drive view.
  static DWORD FindSelfTestDrive(std::uint32_t diskNumber, std::optional<sim::DriveState>& drive) {
    const sim::Device* device = nullptr;
    std::shared_ptr<const sim::Machine> machine;
    if (const DWORD error = FindNvme(diskNumber, device, machine); error != ERROR_SUCCESS) return error;
    drive = machine->DriveOf(static_cast<int>(diskNumber));
    return drive ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
};

}  // namespace

const backends::NvmeAdminBackend& backends::SimulatedNvmeAdmin() {
  static const SimulatedNvmeAdminBackend admin;
  return admin;
}

}  // namespace platform
