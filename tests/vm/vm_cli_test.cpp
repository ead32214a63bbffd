// storagediag end to end on the guest's real drives: the device list, the
// SMART data log of a SATA disk and of the NVMe drive, and the RAID test of
// the degraded md array (scripts/vm/run-scenario.sh SCENARIO
// build/linux/bin/vm_cli with storagediag, its libraries and Orvath.exe
// beside it; make test-vm runs it in healthy and raid1-degraded). What the
// program prints is compared with what qemu's command line set (SDVM_* in
// the environment).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/utf.h"
#include "tests/support/test_support.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Degraded() { return Env("SDVM_SCENARIO") == "raid1-degraded"; }

struct CliRun {
  testing_support::ChildRun child;
  nlohmann::json document;
};

// storagediag with the arguments; its standard output must be one JSON document.
CliRun Storagediag(const std::u16string& arguments) {
  CliRun run{testing_support::RunAndCaptureApart(testing_support::ProgramCommand(u"storagediag", arguments)), {}};
  EXPECT_TRUE(run.child.started) << "storagediag did not start";
  try {
    run.document = nlohmann::json::parse(run.child.output);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << "not one JSON document: " << error.what() << "\n" << run.child.output << "\n"
                  << run.child.errorOutput;
  }
  return run;
}

class VmCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
    ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";
  }
  testing_support::ScopedWorkDir work_;
};

TEST_F(VmCli, ListShowsTheRealDrivesInTheirOrder) {
  const CliRun run = Storagediag(u"--json list");
  EXPECT_EQ(run.child.exitCode, 0u) << run.child.errorOutput;
  const nlohmann::json& devices = run.document["devices"];
  ASSERT_EQ(devices.size(), Degraded() ? 4u : 3u) << run.document.dump(1);
  // NVMe namespace first, then the SATA disks of ide.0 and ide.1, then the array.
  const struct {
    std::string serial;
    std::string model;  // empty: not set on the command line
    std::string engineDeviceId;
  } expected[] = {
      {.serial = Env("SDVM_NVME0_SERIAL"), .model = "", .engineDeviceId = "NVME:0"},
      {.serial = Env("SDVM_SATA0_SERIAL"), .model = Env("SDVM_SATA0_MODEL"), .engineDeviceId = "SATA:1"},
      {.serial = Env("SDVM_SATA1_SERIAL"), .model = Env("SDVM_SATA1_MODEL"), .engineDeviceId = "SATA:2"},
  };
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(expected[n].serial);
    EXPECT_EQ(devices[n].value("serial", ""), expected[n].serial);
    if (!expected[n].model.empty()) {
      EXPECT_EQ(devices[n].value("model", ""), expected[n].model);
    }
    EXPECT_EQ(devices[n].value("kind", ""), "Disk Drive");
    EXPECT_EQ(devices[n].value("engineDeviceId", ""), expected[n].engineDeviceId);
    EXPECT_EQ(devices[n].value("diskNumber", -1), static_cast<int>(n));
  }
  if (Degraded()) {
    EXPECT_EQ(devices[3].value("kind", ""), "RAID");
    EXPECT_EQ(devices[3].value("model", ""), "Linux md raid1");
    EXPECT_EQ(devices[3].value("deviceId", "").rfind("MD\\DISK&VEN_LINUX&PROD_RAID1\\", 0), 0u);
  }
}

TEST_F(VmCli, SmartWritesAndPrintsTheDrivesOwnLog) {
  const struct {
    int drive;
    std::string busLine;
    std::string driveLine;  // a line only this drive's log has
  } cases[] = {
      {.drive = 1, .busLine = "Bus Type : SATA", .driveLine = "Serial Number : " + Env("SDVM_SATA0_SERIAL")},
      // The NVMe log holds the health values, not the identity.
      {.drive = 0, .busLine = "Bus Type : NVME", .driveLine = "Composite Temperature: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    const CliRun run = Storagediag(u"--json smart --work-dir . --drive " + platform::ToUtf16(std::to_string(c.drive)));
    EXPECT_EQ(run.child.exitCode, 0u) << run.child.errorOutput;
    EXPECT_TRUE(run.document.value("written", false)) << run.document.dump(1);
    std::string lines;
    for (const auto& line : run.document["lines"]) lines += line.get<std::string>() + "\n";
    EXPECT_NE(lines.find(c.busLine), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.driveLine), std::string::npos) << lines;
    // What was printed is what the file holds.
    const std::string file = platform::ReadWholeFile(u"disk_smart_data.txt");
    EXPECT_NE(file.find(c.driveLine), std::string::npos) << file;
  }
}

// The kernel's names: a column of the list, and /dev names (and their
// by-id links) name the drives beside row numbers and --drive. The kernel
// may name the two SATA disks either way round from boot to boot; the
// drive numbers follow the ports.
TEST_F(VmCli, LinuxDeviceNamesNameTheDrives) {
  const CliRun list = Storagediag(u"--json list");
  ASSERT_GE(list.document["devices"].size(), 3u) << list.document.dump(1);
  std::vector<std::string> names;
  for (std::size_t n = 0; n < 3; ++n) names.push_back(list.document["devices"][n].value("kernelName", ""));
  EXPECT_EQ(names[0], "nvme0n1");
  EXPECT_TRUE((names[1] == "sda" && names[2] == "sdb") || (names[1] == "sdb" && names[2] == "sda"))
      << names[1] << " " << names[2];
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(names[n]);
    const CliRun run = Storagediag(u"--json smart /dev/" + platform::ToUtf16(names[n]));
    EXPECT_EQ(run.document.value("drive", -1), static_cast<int>(n)) << run.child.errorOutput;
  }
  // A by-id link of the first SATA disk, where udev made them.
  const std::string byId = "/dev/disk/by-id";
  if (platform::FileExists(platform::ToUtf16(byId))) {
    for (const std::u16string& entry : platform::ListDirectory(platform::ToUtf16(byId))) {
      const std::string link = byId + "/" + platform::ToUtf8(entry);
      char target[256] = {};
      if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
      const std::string to = target;
      if (to.size() < names[1].size() + 1 || to.substr(to.size() - names[1].size() - 1) != "/" + names[1]) continue;
      const CliRun run = Storagediag(u"--json smart " + platform::ToUtf16(link));
      EXPECT_EQ(run.document.value("drive", -1), 1) << link << ": " << run.child.errorOutput;
      break;
    }
  }
  const CliRun partition = Storagediag(u"--json smart /dev/" + platform::ToUtf16(names[1]) + u"1");
  EXPECT_EQ(partition.child.exitCode, 5u);
}

TEST_F(VmCli, TheDegradedArraysTestFails) {
  if (!Degraded()) GTEST_SKIP() << "no array in " << Env("SDVM_SCENARIO");
  const CliRun run = Storagediag(u"--json test 4");
  EXPECT_EQ(run.child.exitCode, 1u) << run.child.errorOutput;
  EXPECT_EQ(run.document.value("outcome", ""), "failed") << run.document.dump(1);
  EXPECT_EQ(run.document["device"].value("kind", ""), "RAID");
  // The PCIe check passed, the volume check failed, the node check never ran.
  EXPECT_EQ(run.document["progress"], nlohmann::json::parse("[0, 33, 66]")) << run.document.dump(1);
}

// Without root (device nodes 0600, no CAP_SYS_RAWIO) storagediag says what
// it needs and exits with the access code, for the SMART log and for a test.
TEST_F(VmCli, WithoutRootItSaysWhatItNeeds) {
  const std::string work = platform::ToUtf8(work_.path());
  EXPECT_EXIT(
      {
        // The guest's initramfs root is 0700 and its /tmp (where the run's
        // private folder goes) not open to all; a real system's are. The work
        // folder is the nobody user's to write in, as a shared one is: sticky.
        ::mkdir("/tmp", 01777);
        if (::chmod("/", 0755) != 0 || ::chmod("/tmp", 01777) != 0 || ::chmod(work.c_str(), 01777) != 0) std::_Exit(2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        for (const char16_t* arguments : {u"smart --drive 1", u"test 2"}) {
          const testing_support::ChildRun run =
              testing_support::RunAndCaptureApart(testing_support::ProgramCommand(u"storagediag", arguments));
          std::fprintf(stderr, "%s: exit code %u: %s\n", platform::ToUtf8(arguments).c_str(),
                       static_cast<unsigned>(run.exitCode), run.errorOutput.c_str());
          if (run.exitCode != 10) std::_Exit(4);
          if (run.errorOutput.find("needs root") == std::string::npos) std::_Exit(5);
          if (run.errorOutput.find("CAP_SYS_RAWIO") == std::string::npos) std::_Exit(6);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
