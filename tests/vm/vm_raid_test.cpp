// The md array in the inventory, the RAID checks over it and the library's
// device discovery on the guest's real drives (scripts/vm/run-scenario.sh
// SCENARIO build/linux/bin/vm_raid with Orvath.exe beside it; make test-vm
// runs it in raid1-degraded and healthy). Serials and models are compared
// with what qemu's command line set (SDVM_* in the environment).
//
// Drives: the NVMe namespace 0, the SATA disks of ide.0 and ide.1 1 and 2,
// the array (raid1-degraded) 3, after the disks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "platform/wmi.h"
#include "smart/storage_diag.h"
#include "wrapper/diag_wrapper.h"

namespace {

using namespace platform;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Degraded() { return Env("SDVM_SCENARIO") == "raid1-degraded"; }

std::u16string Text(const WmiInstance& instance, const char* name) {
  const WmiValue* value = instance.Find(name);
  return value != nullptr && std::holds_alternative<std::u16string>(*value) ? std::get<std::u16string>(*value)
                                                                             : u"<none>";
}

std::vector<WmiInstance> DiskDrives() { return QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive"); }

// What mdadm gave the array (made in the guest's pre-step, so not set by
// the command line).
std::string ArrayUuid() {
  std::ifstream in("/sys/block/md0/md/uuid");
  std::string uuid;
  std::getline(in, uuid);
  return uuid;
}

std::u16string ArrayId() { return u"MD\\DISK&VEN_LINUX&PROD_RAID1\\" + ToUtf16(ArrayUuid()); }

std::vector<std::int32_t> progress;
void Record(std::int32_t percent) { progress.push_back(percent); }

class VmRaid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
    ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";
    progress.clear();
  }
};

TEST_F(VmRaid, TheArrayIsListedAfterTheDisksDegradedInTheRaidScenario) {
  std::vector<WmiInstance> drives = DiskDrives();
  ASSERT_EQ(drives.size(), Degraded() ? 4u : 3u);
  if (!Degraded()) return;
  const WmiInstance& array = drives[3];
  EXPECT_EQ(Text(array, "DeviceID"), u"\\\\.\\PHYSICALDRIVE3");
  EXPECT_EQ(Text(array, "PNPDeviceID"), ArrayId());
  EXPECT_EQ(Text(array, "Model"), u"Linux md raid1");
  EXPECT_EQ(Text(array, "Status"), u"Degraded");
  // Its members keep their numbers and their health.
  EXPECT_EQ(Text(drives[1], "SerialNumber"), ToUtf16(Env("SDVM_SATA0_SERIAL")));
  EXPECT_EQ(Text(drives[2], "SerialNumber"), ToUtf16(Env("SDVM_SATA1_SERIAL")));
  EXPECT_EQ(Text(drives[1], "Status"), u"OK");
  EXPECT_EQ(Text(drives[2], "Status"), u"OK");
}

TEST_F(VmRaid, TheRaidTestFailsAtTheVolumeStep) {
  if (!Degraded()) GTEST_SKIP() << "no array in " << Env("SDVM_SCENARIO");
  const std::u16string id = ArrayId();
  CStorageDiag diag;
  EXPECT_EQ(diag.RaidVolumeHealthCheck(id.c_str()), 0);
  EXPECT_EQ(diag.StorageDeviceNodeStatusCheck(id.c_str()), 1);
  EXPECT_EQ(diag.RunRaidStorageTests(id.c_str(), &Record), 0);
  // The PCIe check passed (33), the volume check failed (66), the node check never ran.
  EXPECT_EQ(progress, (std::vector<std::int32_t>{33, 66}));
}

TEST_F(VmRaid, DeviceDiscoveryListsTheRealDrivesWithTheSerialsSet) {
  std::vector<WmiInstance> drives = DiskDrives();
  ASSERT_GE(drives.size(), 3u);
  const std::string serials[] = {Env("SDVM_NVME0_SERIAL"), Env("SDVM_SATA0_SERIAL"), Env("SDVM_SATA1_SERIAL")};
  std::u16string expected;
  for (std::size_t n = 0; n < 3; ++n)
    expected += Text(drives[n], "Model") + u"-" + ToUtf16(serials[n]) + u"," + Text(drives[n], "PNPDeviceID") +
                u",Disk Drive\n";
  if (Degraded()) expected += u"Linux md raid1-" + ToUtf16(ArrayUuid()) + u"," + ArrayId() + u",RAID\n";
  EXPECT_EQ(Text(drives[1], "Model"), ToUtf16(Env("SDVM_SATA0_MODEL")));

  StorageDiag::DiagWrapper wrapper;
  EXPECT_EQ(wrapper.GetConfiguration(), expected);
  const std::pair<std::u16string, std::int32_t> sata0{u"SATA:1", 1};
  EXPECT_EQ(wrapper.DiskIds[Text(drives[1], "PNPDeviceID")], sata0);
  const std::pair<std::u16string, std::int32_t> nvme{u"NVME:0", 0};
  EXPECT_EQ(wrapper.DiskIds[Text(drives[0], "PNPDeviceID")], nvme);
  if (Degraded()) {
    const std::pair<std::u16string, std::int32_t> volume{u"RAID:0", 0};
    EXPECT_EQ(wrapper.DiskIds[ArrayId()], volume);
    // The host's RAID test of the array ends failed.
    EXPECT_FALSE(wrapper.RunTest(0, ArrayId(), nullptr));
  }
}

}  // namespace
