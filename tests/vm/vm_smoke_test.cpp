// The test bed's own smoke test. It runs inside the guest
// (scripts/vm/run-scenario.sh SCENARIO build/linux/bin/vm_smoke), once per
// scenario: the disks that qemu's command line set up are there with the
// identities it gave them (SDVM_* in the environment), and each scenario's
// fault shows in sysfs or on the disk, where a backend will look for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sysfs values end in a newline; ATA and NVMe strings are padded with spaces.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string Attribute(const fs::path& path) { return Trimmed(ReadFile(path).value_or("")); }

// Names under /sys/block that start with prefix and contain infix after it.
std::vector<std::string> BlockDevices(const std::string& prefix, const std::string& infix = "") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) == 0 && name.find(infix, prefix.size()) != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The unit serial number a SATA disk reports in SCSI VPD page 80h (sysfs has
// no serial attribute for it): a 4-byte header, then the page's bytes.
std::string AtaSerial(const std::string& disk) {
  std::string page = ReadFile("/sys/block/" + disk + "/device/vpd_pg80").value_or("");
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return "";
  std::size_t length = static_cast<unsigned char>(page[2]) * 256u + static_cast<unsigned char>(page[3]);
  return Trimmed(page.substr(4, length));
}

// One 512-byte sector of a disk, read through its device node.
bool SectorReads(const std::string& disk, long long sector) {
  std::ifstream in("/dev/" + disk, std::ios::binary);
  if (!in.seekg(sector * 512)) return false;
  char buffer[512];
  in.read(buffer, sizeof buffer);
  return in.gcount() == static_cast<std::streamsize>(sizeof buffer);
}

struct SataDisk {
  const char* serial;
  const char* model;
  const char* wwn;
};
const SataDisk kSataDisks[] = {
    {"SDVM_SATA0_SERIAL", "SDVM_SATA0_MODEL", "SDVM_SATA0_WWN"},
    {"SDVM_SATA1_SERIAL", "SDVM_SATA1_MODEL", "SDVM_SATA1_WWN"},
};

class VmBed : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario_ = Env("SDVM_SCENARIO");
    ASSERT_FALSE(scenario_.empty()) << "runs only in the test bed's guest: scripts/vm/run-scenario.sh SCENARIO vm_smoke";
  }
  std::string scenario_;
};

TEST_F(VmBed, TwoSataDisksCarryTheSerialsModelsAndWwnsSet) {
  std::vector<std::string> disks = BlockDevices("sd");
  std::string listing;
  for (const auto& entry : fs::directory_iterator("/sys/block")) listing += " " + entry.path().filename().string();
  std::cout << "/sys/block:" << listing << "\n";
  ASSERT_EQ(disks.size(), 2u);

  // Kernel names can come up swapped: each disk is matched by its serial.
  for (const SataDisk& set : kSataDisks) {
    SCOPED_TRACE(Env(set.serial));
    auto disk = std::find_if(disks.begin(), disks.end(), [&](const std::string& d) { return AtaSerial(d) == Env(set.serial); });
    ASSERT_NE(disk, disks.end()) << "no SATA disk has the serial set";
    // sysfs keeps 16 characters of the 40-character ATA model.
    EXPECT_EQ(Attribute("/sys/block/" + *disk + "/device/model"), Env(set.model).substr(0, 16));
    std::string wwn = Env(set.wwn);
    EXPECT_EQ(Attribute("/sys/block/" + *disk + "/device/wwid"), "naa." + wwn.substr(2));
  }
}

TEST_F(VmBed, OneNvmeNamespaceOnAControllerWithTheSerialSet) {
  std::vector<std::string> namespaces = BlockDevices("nvme", "n");
  ASSERT_EQ(namespaces.size(), 1u);
  EXPECT_EQ(Attribute("/sys/block/" + namespaces[0] + "/device/serial"), Env("SDVM_NVME0_SERIAL"));
}

// The kernel's NVMe hwmon sensor reads the health log at each read: its
// alarm is the critical warning's temperature bit.
TEST_F(VmBed, NvmeTemperatureAlarmFollowsTheCriticalWarningSet) {
  int warning = std::stoi(Env("SDVM_NVME0_CRITICAL_WARNING"), nullptr, 0);
  EXPECT_EQ(warning != 0, scenario_ == "nvme-critical-warning");
  std::vector<fs::path> alarms;
  for (const auto& entry : fs::directory_iterator("/sys/class/nvme/nvme0"))
    if (entry.path().filename().string().rfind("hwmon", 0) == 0) alarms.push_back(entry.path() / "temp1_alarm");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(Attribute(alarms[0]), (warning & 0x02) ? "1" : "0");
}

// The endpoint always trains at 2.5 GT/s x1; the root port above it allows
// what the command line set.
TEST_F(VmBed, RootPortAllowsTheLinkSetAndTheLinkRunsAt2_5GTx1) {
  fs::path endpoint = fs::canonical("/sys/class/nvme/nvme0/device");
  fs::path port = endpoint.parent_path();
  EXPECT_EQ(Attribute(port / "max_link_speed"), Env("SDVM_PORT_MAX_SPEED") + " GT/s PCIe");
  EXPECT_EQ(Attribute(port / "max_link_width"), Env("SDVM_PORT_MAX_WIDTH"));
  for (const fs::path& end : {endpoint, port}) {
    SCOPED_TRACE(end.string());
    EXPECT_EQ(Attribute(end / "current_link_speed"), "2.5 GT/s PCIe");
    EXPECT_EQ(Attribute(end / "current_link_width"), "1");
  }
  bool narrowed = Attribute(port / "max_link_width") != "1" || Attribute(port / "max_link_speed") != "2.5 GT/s PCIe";
  EXPECT_EQ(narrowed, scenario_ == "pcie-narrow-link");
}

TEST_F(VmBed, RaidArrayExistsOnlyInTheRaidScenarioDegradedByTheDiskNamed) {
  std::vector<std::string> arrays = BlockDevices("md");
  if (scenario_ != "raid1-degraded") {
    EXPECT_TRUE(arrays.empty());
    return;
  }
  ASSERT_EQ(arrays.size(), 1u);
  fs::path md = "/sys/block/" + arrays[0] + "/md";
  EXPECT_EQ(Attribute(md / "level"), "raid1");
  EXPECT_EQ(Attribute(md / "raid_disks"), "2");
  EXPECT_EQ(Attribute(md / "degraded"), "1");
  std::vector<std::string> faulty;
  for (const std::string& disk : BlockDevices("sd")) {
    std::string state = Attribute(md / ("dev-" + disk) / "state");
    if (state.find("faulty") != std::string::npos) faulty.push_back(AtaSerial(disk));
  }
  EXPECT_EQ(faulty, std::vector<std::string>{Env("SDVM_RAID_FAILED_SERIAL")});
}

TEST_F(VmBed, ReadsFailOnlyAtTheSectorInjectedOfTheDiskNamed) {
  std::string failing = Env("SDVM_IO_ERROR_SERIAL");
  EXPECT_EQ(!failing.empty(), scenario_ == "io-errors");
  long long sector = Env("SDVM_IO_ERROR_SECTOR").empty() ? 2048 : std::stoll(Env("SDVM_IO_ERROR_SECTOR"));
  for (const std::string& disk : BlockDevices("sd")) {
    SCOPED_TRACE(disk);
    EXPECT_TRUE(SectorReads(disk, 0));
    EXPECT_EQ(SectorReads(disk, sector), AtaSerial(disk) != failing);
  }
}

}  // namespace
