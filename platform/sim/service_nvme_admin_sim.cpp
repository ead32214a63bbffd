// NVMe admin reads of the simulated machine (nvme_admin.h): the NVMe
// device of that disk number answers Identify Controller with its model,
// serial and firmware, and the health log with the page its NVMe values
// make (docs/simulated-machine.md); a device whose library has no health
// information has no page either.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/service_backends.h"
#include "platform/sim/machine.h"

namespace platform {
namespace {

// An ASCII field of Identify: space-padded, cut to its length.
void PutText(std::uint8_t* field, std::size_t length, const std::string& text) {
  std::fill(field, field + length, static_cast<std::uint8_t>(' '));
  std::copy_n(text.begin(), std::min(length, text.size()), field);
}

DWORD FindNvme(std::uint32_t diskNumber, const sim::Device*& device, std::shared_ptr<const sim::Machine>& machine) {
  if (diskNumber > 255) return ERROR_FILE_NOT_FOUND;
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
};

}  // namespace

const backends::NvmeAdminBackend& backends::SimulatedNvmeAdmin() {
  static const SimulatedNvmeAdminBackend admin;
  return admin;
}

}  // namespace platform
