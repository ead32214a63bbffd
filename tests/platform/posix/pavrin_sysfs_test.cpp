// The Linux backend of the sibling PCIe wrapper over made-up sysfs trees
// (STORAGEDIAG_SYSFS_ROOT): which controllers it lists, how it judges each link
// from a controller up to the root complex, and that the results file it
// writes is read by the library's degraded-link rule as it judged.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "raid/degraded_link.h"
#include "smart/storage_diag.h"
#include "tests/support/system_test.h"

namespace {

namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;

// A sysfs tree in a folder of its own: devices/<path> with its attribute
// files, and bus/pci/devices/<address> linking to it, as the kernel has it.
class FakeSysfs {
 public:
  // The bus folder is made up front, so a tree to which no device was added reads as a PCI bus
  // with nothing on it, which is a different case from a missing bus folder.
  FakeSysfs() : root_(platform::ToUtf8(platform::CreateTemporaryDirectory(u"sysfs"))) {
    fs::create_directories(root_ / "bus" / "pci" / "devices");
  }
  ~FakeSysfs() { platform::RemoveDirectoryTree(platform::ToUtf16(root_.string())); }
  // Copies are ruled out because the destructor deletes the folder: a second owner would delete it
  // under the first.
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  // path: "pci0000:00/0000:00:01.0/0000:01:00.0"; its last part is the address.
  void Device(const std::string& path, const Attributes& attributes) {
    // A repeated call for the same path adds to what is there: files named in attributes are
    // overwritten, others stay as they were.
    const fs::path folder = root_ / "devices" / path;
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the value is on disk
    // before a backend opens it. The newline is written as sysfs has it; the expected texts below
    // hold the values without it.
    for (const auto& [name, value] : attributes) std::ofstream(folder / name) << value << "\n";
    const fs::path link = root_ / "bus" / "pci" / "devices" / folder.filename();
    // The target is relative to the link's own folder: three steps up from bus/pci/devices is the
    // root of the tree, and devices/ goes down from there. Which port a device sits behind shows
    // only in the folders of that target. symlink_status looks at the link itself, so a second
    // call for a device leaves its link alone instead of throwing because it exists.
    if (!fs::exists(fs::symlink_status(link))) fs::create_directory_symlink("../../../devices/" + path, link);
  }

  const fs::path& Root() const { return root_; }

 private:
  const fs::path root_;
};

// The link attributes of one end.
Attributes Link(const std::string& current, const std::string& currentWidth, const std::string& max,
                const std::string& maxWidth) {
  return {{"current_link_speed", current}, {"current_link_width", currentWidth},
          {"max_link_speed", max}, {"max_link_width", maxWidth}};
}

// Takes the first map by value, so the shared constants below stay as they are. On a name in both
// maps, the value from more wins.
Attributes With(Attributes attributes, const Attributes& more) {
  for (const auto& [name, value] : more) attributes[name] = value;
  return attributes;
}

const Attributes kNvme = {{"class", "0x010802"}, {"vendor", "0x144d"}, {"device", "0xa808"}};
const Attributes kRootPort = {{"class", "0x060400"}, {"vendor", "0x8086"}, {"device", "0x43b0"}};
// The address must stay the last part of the path, and the folder above it is the port
// 0000:00:01.0 that the expected messages name.
constexpr char kNvmePath[] = "pci0000:00/0000:00:01.0/0000:01:00.0";
constexpr char kNvmeAddress[] = "0000:01:00.0";

// Points the backend at a fake tree by an environment variable and keeps the last results file in
// results_. A test adds devices first, then calls Open() or Messages(), and calls Degraded() only
// after Messages().
class PavrinSysfs : public testing_support::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_TRUE(platform::SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", platform::ToUtf16(sysfs_->Root().string()).c_str()));
  }
  // The variable goes before the tree, so that it never names a deleted folder, and the base class
  // is torn down last, in the reverse order of SetUp.
  void TearDown() override {
    platform::SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", nullptr);
    sysfs_.reset();
    SystemTest::TearDown();
  }

  std::unique_ptr<platform::backends::PavrinSession> Open() { return platform::backends::SystemPavrin().Open(); }

  // Test 2 on the device; the Msg texts of the file it wrote.
  std::vector<std::string> Messages(const std::string& address) {
    // The session is a temporary and is gone at the end of this statement, before the file is
    // read. EXPECT_TRUE is used since the ASSERT macros need a function that returns void; after a
    // refused test the read below still runs.
    EXPECT_TRUE(Open()->RunTest(2, platform::ToUtf16(address)));
    results_ = platform::ReadWholeFile(u"pcie_results.xml");
    std::vector<std::string> texts;
    platform::XmlDocument document = platform::XmlDocument::Parse(results_, "pcie_results.xml");
    for (const platform::XmlElement& message : document.ElementsByName("Msg")) texts.push_back(message.TextContent());
    return texts;
  }

  // Judges the same bytes that Messages() took its texts from, so the wording and the library's
  // verdict are checked against one file.
  bool Degraded() const { return raid::ResultsReportDegradedLink(results_); }

  // Built with the fixture object, so the folder exists when SetUp puts its path in the variable.
  // It is held by pointer so that TearDown can delete the tree ahead of the base class's own
  // cleanup.
  std::unique_ptr<FakeSysfs> sysfs_ = std::make_unique<FakeSysfs>();
  std::string results_;
};

TEST_F(PavrinSysfs, IsTheRealBackend) { EXPECT_TRUE(platform::backends::SystemPavrin().Real()); }

TEST_F(PavrinSysfs, ListsStorageControllersByAddressInTheConfigurationLineForm) {
  sysfs_->Device("pci0000:00/0000:00:1f.2", {{"class", "0x010601"}, {"vendor", "0x8086"}, {"device", "0x2922"}});
  sysfs_->Device("pci0000:00/0000:00:01.0", kRootPort);
  sysfs_->Device(kNvmePath, kNvme);
  sysfs_->Device("pci0000:00/0000:00:02.0", {{"class", "0x020000"}, {"vendor", "0x8086"}, {"device", "0x10d3"}});
  sysfs_->Device("pci0000:00/0000:00:03.0", {{"class", "0x010400"}, {"vendor", "0x1000"}, {"device", "0x005d"}});
  // The order is that of the addresses, neither that of creation nor that of the path:
  // 0000:00:03.0 was added last and comes first, and 0000:01:00.0 follows 0000:00:1f.2 although it
  // hangs below 0000:00:01.0. The root port and the device of class 0x020000 are left out, and the
  // ids lose their 0x.
  EXPECT_EQ(Open()->GetConfiguration(),
            "RAID bus controller [1000:005d],0000:00:03.0,PCIe\n"
            "SATA controller (AHCI) [8086:2922],0000:00:1f.2,PCIe\n"
            "NVMe controller [144d:a808],0000:01:00.0,PCIe\n");
}

TEST_F(PavrinSysfs, ATreeWithoutPciBusListsNothing) {
  // Replaces the value from SetUp with a folder that does not exist; TearDown clears the variable
  // whichever value it has. The missing tree must give an empty list, not an exception.
  platform::SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", platform::ToUtf16((sysfs_->Root() / "none").string()).c_str());
  EXPECT_EQ(Open()->GetConfiguration(), "");
}

TEST_F(PavrinSysfs, RunTestRefusesWhatIsNoStorageControllerOfTheTree) {
  sysfs_->Device("pci0000:00/0000:00:01.0", kRootPort);
  sysfs_->Device(kNvmePath, kNvme);
  struct Case {
    const char* what;
    int test;
    std::string id;
  };
  // Each row has one reason to be refused. The first names a valid controller, so only the test
  // number can be wrong. The path row, joined to bus/pci/devices, would lead to the real folder of
  // the NVMe controller, so it is refused only if the id itself is judged and not just whether a
  // folder is found there.
  const Case cases[] = {
      {"another test", 1, kNvmeAddress},
      {"a bridge", 2, "0000:00:01.0"},
      {"an address not in the tree", 2, "0000:05:00.0"},
      {"a path", 2, "../../../devices/pci0000:00/0000:00:01.0/0000:01:00.0"},
      {"an empty id", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Open()->RunTest(c.test, platform::ToUtf16(c.id)));
    // A refusal must come before any writing: a results file left here could later be taken for
    // the outcome of a test that never ran.
    EXPECT_FALSE(platform::FileExists(u"pcie_results.xml"));
  }
}

// One controller behind a root port: the link between them.
struct LinkCase {
  // Also becomes the test's name, with characters other than letters and digits turned into
  // underscores, so two rows must still differ after that.
  const char* name;
  // Laid over kNvme, as port is over kRootPort; an empty map leaves that end without link
  // attributes.
  Attributes controller;
  Attributes port;
  std::string message;  // after "PCIe link (0000:01:00.0 to 0000:00:01.0) link test 2 result code "
  bool degraded;
};

// GoogleTest finds this by the type's namespace and shows the row's name in its messages; without
// it the parameter would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Capable is the lower of both ends' maxima, taken apart for speed and width: in "narrowed width",
// 8.0 and 16.0 give 8.0, x4 and x8 give x4, and x2 now is below that, hence 0104. An unreadable
// current speed of the device is taken from the port if that one is known. If a value stays
// unknown the result is 0101, which is not degraded, and the text names the device's attribute
// first. The last row carries the words "Link Degraded" inside a value, which must not sway the
// library's rule.
const LinkCase kLinkCases[] = {
    {"healthy", Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4"), Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4"),
     "0100 now 8.0 GT/s x4 capable 8.0 GT/s x4 (device 8.0 GT/s x4, port 8.0 GT/s x4) / Link Up", false},
    {"narrowed width", Link("8.0 GT/s PCIe", "2", "8.0 GT/s PCIe", "4"), Link("8.0 GT/s PCIe", "2", "16.0 GT/s PCIe", "8"),
     "0104 now 8.0 GT/s x2 capable 8.0 GT/s x4 (device 8.0 GT/s x4, port 16.0 GT/s x8) / Link Degraded", true},
    {"lowered speed", Link("2.5 GT/s PCIe", "4", "16.0 GT/s PCIe", "4"), Link("2.5 GT/s PCIe", "4", "16.0 GT/s PCIe", "4"),
     "0104 now 2.5 GT/s x4 capable 16.0 GT/s x4 (device 16.0 GT/s x4, port 16.0 GT/s x4) / Link Degraded", true},
    {"port allows more than the device", Link("2.5 GT/s PCIe", "1", "2.5 GT/s PCIe", "1"),
     Link("2.5 GT/s PCIe", "1", "8.0 GT/s PCIe", "4"), "0100 now 2.5 GT/s x1 capable 2.5 GT/s x1 (device 2.5 GT/s x1, port 8.0 GT/s x4) / Link Up", false},
    {"device allows more than the port", Link("8.0 GT/s PCIe", "4", "16.0 GT/s PCIe", "16"),
     Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4"),
     "0100 now 8.0 GT/s x4 capable 8.0 GT/s x4 (device 16.0 GT/s x16, port 8.0 GT/s x4) / Link Up", false},
    {"older kernel's speed form", Link("5 GT/s", "1", "5 GT/s", "1"), Link("5 GT/s", "1", "5 GT/s", "1"),
     "0100 now 5.0 GT/s x1 capable 5.0 GT/s x1 (device 5.0 GT/s x1, port 5.0 GT/s x1) / Link Up", false},
    {"device's current speed unknown, the port's known", Link("Unknown", "4", "8.0 GT/s PCIe", "4"),
     Link("2.5 GT/s PCIe", "4", "8.0 GT/s PCIe", "4"), "0104 now 2.5 GT/s x4 capable 8.0 GT/s x4 (device 8.0 GT/s x4, port 8.0 GT/s x4) / Link Degraded", true},
    {"unknown speeds", Link("Unknown", "1", "8.0 GT/s PCIe", "1"), Link("Unknown", "1", "8.0 GT/s PCIe", "1"),
     "0101 no link information: 0000:01:00.0 current_link_speed reads \"Unknown\" / Link Unknown", false},
    {"no link width", Link("2.5 GT/s PCIe", "255", "2.5 GT/s PCIe", "1"), Link("2.5 GT/s PCIe", "255", "2.5 GT/s PCIe", "1"),
     "0101 no link information: 0000:01:00.0 current_link_width reads \"255\" / Link Unknown", false},
    {"unknown maximum", Link("2.5 GT/s PCIe", "1", "Unknown", "1"), Link("2.5 GT/s PCIe", "1", "8.0 GT/s PCIe", "4"),
     "0101 no link information: 0000:01:00.0 max_link_speed reads \"Unknown\" / Link Unknown", false},
    {"missing attribute", {{"current_link_speed", "2.5 GT/s PCIe"}, {"current_link_width", "1"}, {"max_link_speed", "8.0 GT/s PCIe"}},
     Link("2.5 GT/s PCIe", "1", "8.0 GT/s PCIe", "4"),
     "0101 no link information: 0000:01:00.0 max_link_width missing / Link Unknown", false},
    {"port's maximum missing", Link("2.5 GT/s PCIe", "1", "8.0 GT/s PCIe", "4"), {},
     "0101 no link information: 0000:00:01.0 max_link_speed missing / Link Unknown", false},
    {"garbage values", Link("fast", "-1", "8.0 GT/s PCIe", "4"), Link("8.0x GT/s", "x4", "8.0 GT/s PCIe", "4"),
     "0101 no link information: 0000:01:00.0 current_link_speed reads \"fast\" / Link Unknown", false},
    {"unprintable value", Link("2.5 GT/s PCIe", "1", std::string("8\x01\xff Link Degraded", 17), "4"),
     Link("2.5 GT/s PCIe", "1", "8.0 GT/s PCIe", "4"),
     "0101 no link information: 0000:01:00.0 max_link_speed reads \"8?? Link Degraded\" / Link Unknown", false},
};

class PavrinSysfsLink : public PavrinSysfs, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PavrinSysfsLink, JudgesTheLinkByWhatBothEndsAllow) {
  const LinkCase& c = GetParam();
  sysfs_->Device("pci0000:00/0000:00:01.0", With(kRootPort, c.port));
  sysfs_->Device(kNvmePath, With(kNvme, c.controller));
  EXPECT_EQ(Messages(kNvmeAddress),
            std::vector<std::string>{"PCIe link (0000:01:00.0 to 0000:00:01.0) link test 2 result code " + c.message});
  // The whole file is printed on a mismatch, since the verdict comes from its text and not from
  // the messages compared above.
  EXPECT_EQ(Degraded(), c.degraded) << results_;
}

INSTANTIATE_TEST_SUITE_P(Cases, PavrinSysfsLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in a test name:
                           // "lowered speed" becomes lowered_speed. The cast in the loop is needed
                           // because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// controller - switch downstream port | switch upstream port - root port:
// two links. The downstream port's own values describe the link below it,
// so its maximum above the controller's is not held against the switch.
TEST_F(PavrinSysfs, JudgesEachLinkOfAChainOfTwoPorts) {
  const std::string rootPort = "pci0000:00/0000:00:01.0";
  const std::string upstream = rootPort + "/0000:01:00.0";
  const std::string downstream = upstream + "/0000:02:00.0";
  // The upper link runs at x2 where both of its ends allow x8, so it is the degraded one of the
  // two.
  sysfs_->Device(rootPort, With(kRootPort, Link("8.0 GT/s PCIe", "2", "8.0 GT/s PCIe", "8")));
  sysfs_->Device(upstream, With(kRootPort, Link("8.0 GT/s PCIe", "2", "8.0 GT/s PCIe", "8")));
  // 16.0 GT/s x16 here against 8.0 GT/s x4 at the controller: the lower maximum counts, so the
  // link below this port is healthy.
  sysfs_->Device(downstream, With(kRootPort, Link("8.0 GT/s PCIe", "4", "16.0 GT/s PCIe", "16")));
  sysfs_->Device(downstream + "/0000:03:00.0", With(kNvme, Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4")));
  // The messages go upwards from the controller. There is none for 0000:02:00.0 to 0000:01:00.0,
  // the two sides of the switch itself, as no link runs between them.
  EXPECT_EQ(Messages("0000:03:00.0"),
            (std::vector<std::string>{
                "PCIe link (0000:03:00.0 to 0000:02:00.0) link test 2 result code 0100 now 8.0 GT/s x4 capable 8.0 GT/s x4 (device 8.0 GT/s x4, port 16.0 GT/s x16) / Link Up",
                "PCIe link (0000:01:00.0 to 0000:00:01.0) link test 2 result code 0104 now 8.0 GT/s x2 capable 8.0 GT/s x8 (device 8.0 GT/s x8, port 8.0 GT/s x8) / Link Degraded"}));
  // One degraded link is enough, even when the healthy one is reported before it.
  EXPECT_TRUE(Degraded());
}

TEST_F(PavrinSysfs, AControllerOnTheRootComplexHasNoLinkToJudge) {
  // The folder above this device is pci0000:00, which is no port, so the message has a single
  // address and the code 0102, and the library's rule lets it pass.
  sysfs_->Device("pci0000:00/0000:00:1f.2", {{"class", "0x010601"}, {"vendor", "0x8086"}, {"device", "0x2922"}});
  EXPECT_EQ(Messages("0000:00:1f.2"),
            std::vector<std::string>{
                "PCIe link (0000:00:1f.2) link test 2 result code 0102 no PCIe link above the device / Link None"});
  EXPECT_FALSE(Degraded());
}

// A conventional controller behind a PCI Express to PCI bridge: the
// bridge's link to its root port is the one there is.
TEST_F(PavrinSysfs, PassesOverADeviceOnNoPcieLink) {
  const std::string rootPort = "pci0000:00/0000:00:1c.0";
  const std::string bridge = rootPort + "/0000:01:00.0";
  sysfs_->Device(rootPort, With(kRootPort, Link("2.5 GT/s PCIe", "1", "5.0 GT/s PCIe", "1")));
  // Given without vendor and device ids: a bridge on the way up is judged by its link attributes
  // alone.
  sysfs_->Device(bridge, {{"class", "0x060401"}, {"current_link_speed", "2.5 GT/s PCIe"}, {"current_link_width", "1"},
                          {"max_link_speed", "5.0 GT/s PCIe"}, {"max_link_width", "1"}});
  // This controller has no link attribute whatever, which means no PCIe link and is passed over.
  // That differs from the "missing attribute" row above, where some are present and the outcome is
  // 0101.
  sysfs_->Device(bridge + "/0000:02:04.0", {{"class", "0x010000"}, {"vendor", "0x9005"}, {"device", "0x0080"}});
  EXPECT_EQ(Messages("0000:02:04.0"),
            std::vector<std::string>{"PCIe link (0000:01:00.0 to 0000:00:1c.0) link test 2 result code 0104 now 2.5 GT/s x1 "
                                     "capable 5.0 GT/s x1 (device 5.0 GT/s x1, port 5.0 GT/s x1) / Link Degraded"});
  EXPECT_TRUE(Degraded());
}

TEST_F(PavrinSysfs, TheResultsFileNamesTheTestedController) {
  sysfs_->Device("pci0000:00/0000:00:01.0", With(kRootPort, Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4")));
  sysfs_->Device(kNvmePath, With(kNvme, Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4")));
  // Called for what it leaves in results_; the texts are not needed here.
  Messages(kNvmeAddress);
  platform::XmlDocument document = platform::XmlDocument::Parse(results_, "pcie_results.xml");
  // Asserted, because the next lines index the first element and a failed check must end the test
  // before that.
  ASSERT_EQ(document.ElementsByName("DeviceId").size(), 1u);
  EXPECT_EQ(document.ElementsByName("DeviceId")[0].TextContent(), kNvmeAddress);
  EXPECT_EQ(document.ElementsByName("Description")[0].TextContent(), "NVMe controller [144d:a808]");
}

// The library's link check with no machine named runs this backend.
TEST_F(PavrinSysfs, TheLibrarysCheckFailsOnADegradedLinkAndPassesOtherwise) {
  sysfs_->Device("pci0000:00/0000:00:01.0", With(kRootPort, Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4")));
  sysfs_->Device(kNvmePath, With(kNvme, Link("8.0 GT/s PCIe", "4", "8.0 GT/s PCIe", "4")));
  // The SATA controller sits right on the root complex and yields "Link None". It stays in the
  // tree for both checks, to show that such a result does not fail the first.
  sysfs_->Device("pci0000:00/0000:00:1f.2", {{"class", "0x010601"}, {"vendor", "0x8086"}, {"device", "0x2922"}});
  // Neither of the two values the check is expected to return, so a call that never assigned
  // result would show.
  std::int32_t result = -1;
  EXPECT_EQ(Printed([&] { result = CStorageDiag().StorageControllerPcieStatusCheck(); }), "");
  EXPECT_EQ(result, 1);

  // Rewrites the attribute files of the same device. The port still reads x4, so the controller's
  // own x1 against a capable x4 is what turns the check from 1 to 0.
  sysfs_->Device(kNvmePath, With(kNvme, Link("8.0 GT/s PCIe", "1", "8.0 GT/s PCIe", "4")));
  EXPECT_EQ(Printed([&] { result = CStorageDiag().StorageControllerPcieStatusCheck(); }), "PCIe Link in Error State\n");
  EXPECT_EQ(result, 0);
}

}  // namespace
