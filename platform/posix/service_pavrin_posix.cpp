// The sibling PCIe wrapper on Linux (pavrin.h): in the place of the .NET
// class, which only the host's runtime can create, the machine's own PCIe
// link check over sysfs (pci_links_posix.h). The configuration lists the
// storage controllers, "<description>,<address>,PCIe" a line; test 2 on one
// of them writes the verdict of each link from it up to the root complex
// into pcie_results.xml, one Msg each (docs/real-hardware.md).
//
// STORAGEDIAG_SYSFS_ROOT names another sysfs root than /sys, for a tree copied
// from another machine or made up by a test.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/pci_links_posix.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr char16_t kResultsFile[] = u"pcie_results.xml";
constexpr std::int32_t kLinkTest = 2;


class SysfsSession final : public backends::PavrinSession {
 public:
  explicit SysfsSession(std::filesystem::path root) : root_(std::move(root)) {}

  std::string GetConfiguration() override {
    std::string text;
    for (const pci::StorageController& controller : pci::StorageControllers(root_))
      text += controller.description + "," + controller.address + ",PCIe\n";
    return text;
  }

  // Any other test, or an id that is no storage controller's, writes nothing.
  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId) override {
    if (testNumber != kLinkTest) return false;
    const std::optional<pci::StorageController> controller = pci::FindStorageController(root_, ToUtf8(deviceId));
    if (!controller) return false;
    WriteWholeFile(kResultsFile, pci::ResultsDocument(*controller, pci::LinkReports(root_, controller->address)));
    return true;
  }

 private:
  const std::filesystem::path root_;
};

class SysfsPavrinBackend final : public backends::PavrinBackend {
 public:
  bool Real() const override { return true; }
  std::unique_ptr<backends::PavrinSession> Open() const override {
    return std::make_unique<SysfsSession>(std::filesystem::path(posix::SysfsRoot()));
  }
};

}  // namespace

const backends::PavrinBackend& backends::SystemPavrin() {
  static const SysfsPavrinBackend pavrin;
  return pavrin;
}

}  // namespace platform
