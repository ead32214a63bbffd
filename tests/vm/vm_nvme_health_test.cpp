// The NVMe health report of the guest's NVMe drive (drive 0,
// vm_drives_test.cpp) through the device-query library, which reads the
// drive's own health log over the NVMe admin ioctl: the temperature qemu
// reports (323 K) and the critical warning set on its command line
// (SDVM_NVME0_CRITICAL_WARNING), and every library object given back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/nvme_admin.h"
#include "smart/storage_diag.h"
#include "tools/tarnix/tarnix_stand_in.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether the log has the line, whichever line ending the log is written with.
bool HasLine(const std::string& log, const std::string& line) {
  // Compares whole lines, so "Temperature: 5" does not match "Temperature: 50" as a plain search
  // would. A last line without a line feed counts too.
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string_view text(log.data() + at, end - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text == line) return true;
    at = end + 1;
  }
  return false;
}

TEST(VmNvmeHealth, IdentifyControllerNamesTheControllerQemuWasGiven) {
  ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
  platform::NvmeIdentifyData identify;
  ASSERT_EQ(platform::ReadNvmeIdentifyController(0, identify), platform::ERROR_SUCCESS);
  const std::string serial(reinterpret_cast<const char*>(&identify[4]), 20);
  // The serial is padded with spaces to 20 bytes and has no NUL. If it were all spaces, npos + 1
  // wraps to 0 and gives an empty string.
  EXPECT_EQ(serial.substr(0, serial.find_last_not_of(' ') + 1), Env("SDVM_NVME0_SERIAL"));
  platform::NvmeHealthLog page;
  EXPECT_EQ(platform::ReadNvmeHealthLog(1, page), platform::ERROR_NOT_SUPPORTED) << "drive 1 is a SATA disk";
}

TEST(VmNvmeHealth, TheReportWritesTheDrivesTemperatureAndCriticalWarning) {
  ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
  const int warning = std::stoi(Env("SDVM_NVME0_CRITICAL_WARNING"), nullptr, 0);
  // Must come before the report, so that the counts below cover this run alone.
  TXStandInReset();
  CStorageDiag diag;
  EXPECT_NE(diag.ReadSmartData(0), 0);
  const std::string log = platform::ReadWholeFile(u"disk_smart_data.txt");
  // Deleted before the checks, so no later run can read an old report.
  platform::DeleteFileW(u"disk_smart_data.txt");

  EXPECT_NE(log.find("Bus Type : NVME"), std::string::npos) << log;
  EXPECT_TRUE(HasLine(log, "SMART Attribute: Value ,[Optional] Threshold")) << log;
  // Kelvin to Celsius in whole degrees: 323 - 273 = 50.
  EXPECT_TRUE(HasLine(log, "ID[1] Composite Temperature: 50")) << "qemu reports 323 K\n" << log;
  EXPECT_TRUE(HasLine(log, "ID[200] Temperature Sensor 1: 0")) << "a sensor qemu does not report\n" << log;
  EXPECT_NE(log.find("ID[112] Power Cycles: 0x"), std::string::npos) << log;
  // In bit order: the index is the bit's position in the warning byte.
  const char* bits[] = {
      "ID[0] Critical Warning - Low Available Space: ",
      "ID[0] Critical Warning - Temperature exceeded threshold: ",
      "ID[0] Critical Warning - Reliability Degraded: ",
      "ID[0] Critical Warning - Media in Read Only: ",
      "ID[0] Critical Warning - Volatile Memory Backup Failed: ",
      "ID[0] Critical Warning - Unreliable Persistent Memory Region: ",
  };
  // Each bit has its own line, set or not: with 0x04 bit 2 reads 1 and the other five 0.
  for (int bit = 0; bit < 6; ++bit)
    EXPECT_TRUE(HasLine(log, bits[bit] + std::to_string(warning >> bit & 1))) << "bit " << bit << "\n" << log;
  EXPECT_TRUE(HasLine(log, "ID[] Endurance Critical Warning Summary - Read Only: 0")) << log;
  EXPECT_EQ(log.find("ID[173]"), std::string::npos) << "the drive reports no vendor values\n" << log;

  TXStandInCounts counts{};
  // diag still exists here, so the objects must have been given back by ReadSmartData itself, not
  // by the destructor.
  TXStandInObjectCounts(&counts);
  EXPECT_EQ(counts.handedOut, 3u) << "health information and its two bit groups";
  EXPECT_EQ(counts.released, 3u);
  EXPECT_EQ(counts.nullAnswers, 1u) << "no customized health information";
  EXPECT_EQ(counts.strayReleases, 0u);
}

}  // namespace
