// The base fixture on the simulated machine, for tests of the SMART log
// run: runs ReadSmartData with the process's standard output captured and
// reads back disk_smart_data.txt as stored. On the way out it checks,
// beside the base's census, that std::cout has its own buffer back and that
// every object of the device-query library went back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "smart/storage_diag.h"
#include "tests/smart/device_query_warm_up.h"
#include "tests/support/machine_test.h"
#include "tests/support/sim_devices.h"
#include "tools/tarnix/tarnix_stand_in.h"

namespace smart_testing {

// A SATA disk with a drive behind \\.\PHYSICALDRIVE<diskNumber>.
inline sim::Device Disk(int diskNumber, sim::Bus bus = sim::Bus::Sata) {
  std::string n = std::to_string(diskNumber);
  sim::Device d;
  d.name = "disk-" + n;
  d.bus = bus;
  d.model = "Kaldra KS870 SATA SSD 512GB";
  d.serial = "KS87A0512G4471";
  d.firmware = "KS1B07";
  d.pnpDeviceId = "SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&0000" + n;
  d.mnemonic = "SATA:" + n;
  d.diskNumber = diskNumber;
  return d;
}

inline sim::SmartAttribute Attribute(int id, int current, int worst, std::uint64_t raw,
                                     std::optional<int> threshold = std::nullopt) {
  sim::SmartAttribute a;
  a.id = id;
  a.current = current;
  a.worst = worst;
  a.raw = raw;
  a.threshold = threshold;
  return a;
}

struct LogRun {
  std::int32_t result = -1;
  std::string log;                   // disk_smart_data.txt, bytes as stored
  std::string printed;               // the process's standard output during the run
  std::optional<std::string> error;  // message of a PlatformError that left the run
};

inline std::string StandInJournal() {
  std::size_t size = TXStandInJournal(nullptr, 0);
  std::string journal(size + 1, '\0');
  TXStandInJournal(journal.data(), journal.size());
  journal.resize(size);
  return journal;
}

class SmartLogTest : public testing_support::MachineTest {
 protected:
  SmartLogTest() : MachineTest("smart log test", {.warmUp = &WarmUpDeviceQuery}) {}

  void SetUp() override {
    MachineTest::SetUp();
    TXStandInReset();
  }

  void TearDown() override {
    MachineTest::TearDown();
    if (IsSkipped()) return;
    TXStandInCounts counts{};
    TXStandInObjectCounts(&counts);
    EXPECT_EQ(counts.released, counts.handedOut) << StandInJournal();
    EXPECT_EQ(counts.nullReleases, counts.nullAnswers) << StandInJournal();
    EXPECT_EQ(counts.strayReleases, 0u) << StandInJournal();
  }

  // Each machine goes into a file of its own: the device-query library
  // reads the machine file named by the environment once per name.
  void Install(std::vector<sim::Device> devices) {
    const std::u16string name = u"machine-" + platform::ToUtf16(std::to_string(installs_++));
    const std::u16string folder = platform::JoinPath(WorkFolder(), name);
    platform::CreateDirectories(folder);
    sim::InstallMachine(testing_support::MachineOf("smart log test", std::move(devices)), folder);
  }

  LogRun Run(CStorageDiag& diag, std::uint8_t driveNumber) {
    std::streambuf* own = std::cout.rdbuf();
    LogRun run;
    run.printed = testing_support::Captured([&] {
      try {
        run.result = diag.ReadSmartData(driveNumber);
      } catch (const platform::PlatformError& e) {
        run.error = e.message();
      }
    });
    EXPECT_EQ(std::cout.rdbuf(), own) << "std::cout must get its own buffer back";
    run.log = platform::ReadWholeFile(u"disk_smart_data.txt");
    return run;
  }

  LogRun Run(std::uint8_t driveNumber) {
    CStorageDiag diag;
    return Run(diag, driveNumber);
  }

 private:
  int installs_ = 0;
};

}  // namespace smart_testing
