// The PCIe link check over the guest's real sysfs (scripts/vm/run-scenario.sh
// healthy|pcie-narrow-link build/linux/bin/vm_pcie): the Linux backend of
// the sibling PCIe wrapper lists the guest's storage controllers, judges the
// NVMe controller's link by what the root port (x-speed/x-width on qemu's
// command line, SDVM_PORT_MAX_*) and the controller allow, and the library's
// check reads its results file.
//
// qemu's NVMe endpoint allows only 2.5 GT/s x1 and its link runs at that: a
// root port that allows more (pcie-narrow-link) does not make the link
// degraded, since the device end allows no more. The degraded verdicts are
// shown over made-up trees (tests/platform/posix).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/service_backends.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "raid/degraded_link.h"
#include "smart/storage_diag.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The root port's maximum as the message writes it: "8.0 GT/s x4".
std::string PortLink() { return Env("SDVM_PORT_MAX_SPEED") + " GT/s x" + Env("SDVM_PORT_MAX_WIDTH"); }

class VmPcie : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Env("STORAGEDIAG_SYSFS_ROOT").empty());
    ASSERT_FALSE(Env("SDVM_PORT_MAX_SPEED").empty()) << "run in the test bed's guest";
    nvme_ = fs::canonical("/sys/class/nvme/nvme0/device").filename().string();
    port_ = fs::canonical("/sys/class/nvme/nvme0/device").parent_path().filename().string();
  }

  std::unique_ptr<platform::backends::PavrinSession> Open() { return platform::backends::SystemPavrin().Open(); }

  std::vector<std::string> Messages(const std::string& address, std::string* results) {
    EXPECT_TRUE(Open()->RunTest(2, platform::ToUtf16(address)));
    *results = platform::ReadWholeFile(u"pcie_results.xml");
    std::vector<std::string> texts;
    for (const platform::XmlElement& message :
         platform::XmlDocument::Parse(*results, "pcie_results.xml").ElementsByName("Msg"))
      texts.push_back(message.TextContent());
    return texts;
  }

  std::string nvme_, port_;
};

TEST_F(VmPcie, ListsTheNvmeAndAhciControllers) {
  const std::string configuration = Open()->GetConfiguration();
  EXPECT_NE(configuration.find("NVMe controller [1b36:0010]," + nvme_ + ",PCIe\n"), std::string::npos) << configuration;
  EXPECT_NE(configuration.find("SATA controller (AHCI) [8086:2922],0000:00:1f.2,PCIe\n"), std::string::npos)
      << configuration;
}

TEST_F(VmPcie, TheNvmeLinkRunsAtWhatItsEndsAllow) {
  std::string results;
  EXPECT_EQ(Messages(nvme_, &results),
            std::vector<std::string>{"PCIe link (" + nvme_ + " to " + port_ +
                                     ") link test 2 result code 0100 now 2.5 GT/s x1 capable 2.5 GT/s x1 "
                                     "(device 2.5 GT/s x1, port " + PortLink() + ") / Link Up"});
  EXPECT_FALSE(raid::ResultsReportDegradedLink(results));
}

TEST_F(VmPcie, TheAhciControllerOnTheRootComplexHasNoLink) {
  std::string results;
  EXPECT_EQ(Messages("0000:00:1f.2", &results),
            std::vector<std::string>{"PCIe link (0000:00:1f.2) link test 2 result code 0102 no PCIe link "
                                     "above the device / Link None"});
}

TEST_F(VmPcie, TheLibrarysCheckPasses) { EXPECT_EQ(CStorageDiag().StorageControllerPcieStatusCheck(), 1); }

}  // namespace
