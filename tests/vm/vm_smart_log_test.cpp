// The library's SMART data log of the guest's SATA disks (drives 1 and 2,
// vm_drives_test.cpp): the bus type, the IDENTIFY texts set on qemu's
// command line and the attributes, read through the Linux drives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "smart/storage_diag.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(VmSmartLog, SataDisksLogTheirIdentityAndAttributes) {
  ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
  const struct {
    int drive;
    const char* model;
    const char* serial;
  } disks[] = {{1, "SDVM_SATA0_MODEL", "SDVM_SATA0_SERIAL"}, {2, "SDVM_SATA1_MODEL", "SDVM_SATA1_SERIAL"}};
  for (const auto& disk : disks) {
    SCOPED_TRACE(Env(disk.serial));
    CStorageDiag diag;
    EXPECT_NE(diag.ReadSmartData(static_cast<std::uint8_t>(disk.drive)), 0);
    const std::string log = platform::ReadWholeFile(u"disk_smart_data.txt");
    EXPECT_NE(log.find("Bus Type : SATA"), std::string::npos) << log;
    EXPECT_NE(log.find("Model Number : " + Env(disk.model)), std::string::npos) << log;
    EXPECT_NE(log.find("Serial Number : " + Env(disk.serial)), std::string::npos) << log;
    // qemu's fixed attributes: 1 (raw read error rate) and 9 (power-on hours) among them.
    EXPECT_NE(log.find("ID[1] "), std::string::npos) << log;
    EXPECT_NE(log.find("ID[9] "), std::string::npos) << log;
    platform::DeleteFileW(u"disk_smart_data.txt");
  }
}

}  // namespace
