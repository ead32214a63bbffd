// DiagWrapper::GetConfiguration end to end: the stand-in engine's
// configuration run writes disk_configuration.xml from the simulated
// machine, and WMI answers from the same machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/census.h"
#include "platform/drive_list.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
#include "platform/test_hooks.h"
#include "platform/wmi.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/diag_wrapper.h"

namespace {

using wrapper_testing::Captured;
using wrapper_testing::SimDisk;
using wrapper_testing::Utf8;
using wrapper_testing::WrapperTest;

// There is no line end here because the wrapper prints none after this text: the next console line
// follows directly, as in "-xmlcontains hard_drive".
constexpr char kExecuting[] = "Executing Orvath.exe -conf -o:disk_configuration.xml -xml";

// The last argument is the drive number. The tests see it again as the 3 in \\.\PHYSICALDRIVE3.
sim::Device Volume() {
  return testing_support::RaidVolume("vol", "VRV1", "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A&0&000100", "RAID:0",
                                     3);
}

TEST_F(WrapperTest, GetConfigurationListsTheMachinesDevices) {
  Install({SimDisk("a", "SATA:0", 0), Volume()});
  StorageDiag::DiagWrapper wrapper;
  // The checks compare differences of this counter, so queries made before the call do not matter.
  const std::uint64_t queriesBefore = platform::WmiQueryCount();
  std::u16string list;
  const std::string console = Captured([&] { list = wrapper.GetConfiguration(); });

  const std::string pnpA = "SCSI\\DISK&VEN_TEST&PROD_a\\4&1&0&000000";
  const std::string pnpV = "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A&0&000100";
  // One line per device: model, a hyphen, the serial number, then the PNP device id and the kind,
  // separated by commas.
  const std::string expectedList = "Model a-SN-a," + pnpA + ",Disk Drive\nVesk RAID 1 Volume-VRV1," + pnpV + ",RAID\n";
  EXPECT_EQ(Utf8(list), expectedList);
  // The two devices take different ways to their tag. The hard drive's configuration gives its
  // drive number, so the tag comes straight from 0. The volume is looked up by serial number: VRV1
  // is compared with SN-a, which does not match, then with VRV1, which gives \\.\PHYSICALDRIVE3.
  // The closing DiskIds line is expected for the volume alone, although both devices enter the
  // map.
  EXPECT_EQ(console, std::string(kExecuting) + "contains hard_drive\n" +
                         "TagFromDisk =\\\\.\\PHYSICALDRIVE0\n"
                         "SerialNumberFromDisk = SN-a\n"
                         "model_PNPDeviceID =(Model a, " + pnpA + ")\n"
                         "contains RAID\n"
                         "SerialNumberFromWMI =SN-a\n"
                         "SerialNumberFromDisk =VRV1\n"
                         "SerialNumberFromWMI =VRV1\n"
                         "SerialNumberFromDisk =VRV1\n"
                         "TagFromWMI =\\\\.\\PHYSICALDRIVE3\n"
                         "SerialNumberFromDisk = VRV1\n"
                         "model_PNPDeviceID =(Vesk RAID 1 Volume, " + pnpV + ")\n"
                         "deviceList = " + expectedList + "\n"
                         "DiskIds key = " + pnpV + " value = RAID:0\n");
  ASSERT_EQ(wrapper.DiskIds.size(), 2u);
  // The map's key is the PNP device id as WMI gives it, and the first half of the value is the
  // engine's own name for the device.
  EXPECT_EQ(wrapper.DiskIds.at(platform::ToUtf16(pnpA)), std::make_pair(std::u16string(u"SATA:0"), 0));
  EXPECT_EQ(wrapper.DiskIds.at(platform::ToUtf16(pnpV)), std::make_pair(std::u16string(u"RAID:0"), 0));
  // One query is for the disk drives and one for the physical media, which the volume's serial
  // number lookup needs.
  EXPECT_EQ(platform::WmiQueryCount() - queriesBefore, 2u);
  EXPECT_TRUE(platform::FileExists(u"disk_configuration.xml"));  // left in place
}

TEST_F(WrapperTest, GetConfigurationAsksEachWmiClassOncePerCall) {
  std::vector<sim::Device> devices;
  for (int i = 0; i < 8; ++i) devices.push_back(SimDisk("d" + std::to_string(i), "SATA:" + std::to_string(i), i));
  std::vector<sim::Device> bySerial = devices;
  // Drives 0, 2, 4 and 6 lose their drive number, so four lookups by serial number share a single
  // physical media query.
  for (int i = 0; i < 8; i += 2) bySerial[static_cast<std::size_t>(i)].configuration.omitElements = {"PhysicalDrive"};

  struct Case {
    const char* name;
    std::vector<sim::Device> devices;
    // Expected for one GetConfiguration call, not for the whole row.
    std::uint64_t queries;
  };
  // With every drive number given, no physical media are asked for.
  for (const Case& c : {Case{.name = "by drive number", .devices = devices, .queries = 1},
                        Case{.name = "half by serial", .devices = bySerial, .queries = 2}}) {
    Install(c.devices);
    StorageDiag::DiagWrapper wrapper;
    // The second call on the same wrapper must cost as many queries as the first, so answers are
    // shared within a call but not kept for the next. DiskIds stays at 8 because the same ids are
    // entered again.
    for (int call = 0; call < 2; ++call) {
      const std::uint64_t before = platform::WmiQueryCount();
      std::u16string list;
      Captured([&] { list = wrapper.GetConfiguration(); });
      EXPECT_EQ(platform::WmiQueryCount() - before, c.queries) << c.name;
      EXPECT_EQ(std::count(list.begin(), list.end(), u'\n'), 8) << c.name;
      EXPECT_EQ(wrapper.DiskIds.size(), 8u) << c.name;
    }
  }
}

// A WMI failure does not leave GetConfiguration. It is printed for the device at hand and the loop
// goes on, so the second drive is still tried, and neither drive reaches the list or the map.
TEST_F(WrapperTest, GetConfigurationWithFailingWmi) {
  sim::Machine machine;
  machine.devices = {SimDisk("a", "SATA:0", 0), SimDisk("b", "SATA:1", 1)};
  // The key is the WMI class whose query fails; the value is the error text expected on the
  // console.
  machine.failingWmiQueries["Win32_DiskDrive"] = "Provider load failure";
  Install(machine);
  StorageDiag::DiagWrapper wrapper;
  std::u16string list;
  const std::string console = Captured([&] { list = wrapper.GetConfiguration(); });
  EXPECT_EQ(list, u"");
  EXPECT_EQ(console, std::string(kExecuting) +
                         "contains hard_drive\nTagFromDisk =\\\\.\\PHYSICALDRIVE0\nProvider load failure\n"
                         "contains hard_drive\nTagFromDisk =\\\\.\\PHYSICALDRIVE1\nProvider load failure\n");
  EXPECT_TRUE(wrapper.DiskIds.empty());
}

// A run that writes no configuration file gives nothing, whatever an
// earlier run or a hostile program left under the file's name: an earlier
// file is not read, and a link is not followed.
TEST_F(WrapperTest, GetConfigurationWithoutAFileGivesNothing) {
  // A complete configuration for drive 0, which the simulated machine does have. If it were read,
  // the list and the map would not stay empty.
  const std::string kEarlierFile = "<SystemConfiguration><Device><Commodity>hard_drive</Commodity>"
                                   "<SerialNumber>S-a</SerialNumber><PhysicalDrive>0</PhysicalDrive>"
                                   "<DeviceMnemonic>SATA:0</DeviceMnemonic></Device></SystemConfiguration>";
  struct Case {
    const char* name;
    // Prepares the folder; false means that the link could not be made and the row is passed over.
    bool (*before)(const std::string& earlier);
    std::string console;
  };
  // Only the leftover regular file earns a message of its own. With nothing there, or with a link,
  // the console shows just the command.
  const Case cases[] = {
      {"nothing there", [](const std::string&) { return true; }, kExecuting},
      {"an earlier run's file",
       [](const std::string& earlier) {
         platform::WriteWholeFile(u"disk_configuration.xml", earlier);
         return true;
       },
       std::string(kExecuting) + "The engine's configuration run did not write disk_configuration.xml\n"},
      {"a link to a configuration",
       [](const std::string& earlier) {
         platform::WriteWholeFile(u"elsewhere.xml", earlier);
         return platform::MakeSymbolicLink(u"disk_configuration.xml",
                                           platform::JoinPath(platform::GetCurrentDirectoryW(), u"elsewhere.xml"));
       },
       kExecuting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that one row's file or link cannot be found by the next.
    testing_support::ScopedWorkDir folder;
    sim::Machine machine;
    machine.devices = {SimDisk("a", "SATA:0", 0)};
    machine.configurationRun.file = sim::ConfigurationRun::File::Missing;
    Install(machine);
    if (!c.before(kEarlierFile)) continue;  // no links here
    StorageDiag::DiagWrapper wrapper;
    // Starts non-empty, so the empty result checked below must come from the call.
    std::u16string list = u"x";
    EXPECT_EQ(Captured([&] { list = wrapper.GetConfiguration(); }), c.console);
    EXPECT_EQ(list, u"");
    EXPECT_TRUE(wrapper.DiskIds.empty());
    sim::ResetMachine();
  }
}

// A configuration file past the read limit is malformed: its error reaches
// the caller, as a parse error does.
TEST_F(WrapperTest, GetConfigurationRaisesOnAnOversizedFile) {
  // The engine writes none; the file written as it starts is the run's.
  sim::Machine machine;
  machine.devices = {SimDisk("a", "SATA:0", 0)};
  machine.configurationRun.file = sim::ConfigurationRun::File::Missing;
  Install(machine);
  StorageDiag::DiagWrapper wrapper;
  // The hook writes the file after the engine process has started, so it counts as this run's
  // output and not as an earlier run's leftover.
  platform::test_hooks::ScopedHook grow(platform::test_hooks::Point::ProcessStarted, [](std::string_view) {
    // One byte more than the limit is the smallest size that must be refused.
    platform::WriteWholeFile(u"disk_configuration.xml", std::string(platform::kMaxFileReadBytes + 1, ' '));
  });
  try {
    Captured([&] { wrapper.GetConfiguration(); });
    // Reached only when the call returns normally; an error jumps past it to the handler.
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_NE(error.message().find("larger than"), std::string::npos) << error.message();
  }
}

TEST_F(WrapperTest, GetConfigurationRaisesOnAMalformedFile) {
  sim::Machine machine;
  machine.devices = {SimDisk("a", "SATA:0", 0)};
  machine.configurationRun.file = sim::ConfigurationRun::File::Malformed;
  Install(machine);
  StorageDiag::DiagWrapper wrapper;
  try {
    Captured([&] { wrapper.GetConfiguration(); });
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Xml) << error.message();
  }
  // The lock was released before the file was read.
  std::atomic<bool> free{false};
  // The attempt needs a thread of its own: trying a mutex that the calling thread may already hold
  // is undefined for std::mutex, and would succeed on a recursive one.
  std::thread([&] {
    if (wrapper.mut.try_lock()) {
      free = true;
      wrapper.mut.unlock();
    }
  }).join();
  EXPECT_TRUE(free);
}

TEST_F(WrapperTest, DeviceMapKeepsEntriesOfEarlierCalls) {
  StorageDiag::DiagWrapper wrapper;
  Install({SimDisk("a", "SATA:0", 0)});
  Captured([&] { wrapper.GetConfiguration(); });
  // Replaces the machine, so drive a is gone when the second call runs. The returned list shows
  // only b, while DiskIds still holds both.
  Install({SimDisk("b", "SATA:1", 1)});
  std::u16string list;
  Captured([&] { list = wrapper.GetConfiguration(); });
  EXPECT_EQ(Utf8(list), "Model b-SN-b,SCSI\\DISK&VEN_TEST&PROD_b\\4&1&0&000001,Disk Drive\n");
  EXPECT_EQ(wrapper.DiskIds.size(), 2u);
  EXPECT_EQ(wrapper.DiskIds.count(u"SCSI\\DISK&VEN_TEST&PROD_a\\4&1&0&000000"), 1u);
}

// The records of a call are its lines' values, unjoined, read from the one
// read of the file; the next call's records replace them, as its list does.
TEST_F(WrapperTest, GetConfigurationRecordsItsDevicesFromOneRead) {
  sim::Device dashed = SimDisk("d-1", "SATA:0", 0);
  dashed.serial = "SN-d-1";
  Install({dashed, Volume()});
  StorageDiag::DiagWrapper wrapper;
  int reads = 0;
  std::u16string list;
  {
    const platform::test_hooks::ScopedHook count(platform::test_hooks::Point::FileRead, [&](std::string_view path) {
      if (path == "disk_configuration.xml") ++reads;
    });
    Captured([&] { list = wrapper.GetConfiguration(); });
  }
  EXPECT_EQ(reads, 1);
  const std::u16string pnpD = u"SCSI\\DISK&VEN_TEST&PROD_d-1\\4&1&0&000000";
  const std::u16string pnpV = u"SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A&0&000100";
  EXPECT_EQ(Utf8(list), Utf8(u"Model d-1-SN-d-1," + pnpD + u",Disk Drive\nVesk RAID 1 Volume-VRV1," + pnpV + u",RAID\n"));
  const StorageDiag::DeviceRecords expected = {{u"Model d-1", u"SN-d-1", pnpD, u"Disk Drive", u"SATA:0", 0},
                                               {u"Vesk RAID 1 Volume", u"VRV1", pnpV, u"RAID", u"RAID:0", 0}};
  EXPECT_EQ(wrapper.Devices(), expected);

  Install(std::vector<sim::Device>{});
  Captured([&] { list = wrapper.GetConfiguration(); });
  EXPECT_EQ(list, u"");
  EXPECT_TRUE(wrapper.Devices().empty());
}

// The device list is opened once per call: the configuration run's file in
// the open that reads it, and for a test the one reading that every drive
// it opens (the self-test's, the SMART log's) is checked against. A caller
// that holds the list for all its calls (the command-line host's command)
// has it opened once in all, by the configuration run that wrote it.
TEST_F(WrapperTest, EachCallOpensTheDeviceListOnce) {
  Install({SimDisk("a", "SATA:0", 0)});
  const std::u16string hostId = u"SCSI\\DISK&VEN_TEST&PROD_a\\4&1&0&000000";
  StorageDiag::DiagWrapper wrapper;
  int opens = 0;
  const platform::test_hooks::ScopedHook count(platform::test_hooks::Point::FileOpen, [&](std::string_view path) {
    if (path == "disk_configuration.xml") ++opens;
  });
  const auto opensOf = [&](const std::function<void()>& calls) {
    const int before = opens;
    Captured(calls);
    return opens - before;
  };
  bool passed = false;
  EXPECT_EQ(opensOf([&] { wrapper.GetConfiguration(); }), 1);
  EXPECT_EQ(opensOf([&] { passed = wrapper.RunTest(0, hostId, {}); }), 1);
  EXPECT_TRUE(passed);
  EXPECT_EQ(wrapper.GetResults(), u"Storage Test Passed");

  // The command starts where no earlier file is (its own run folder); one
  // there would be opened once more, to be judged and moved aside.
  ASSERT_TRUE(platform::DeleteFileW(u"disk_configuration.xml"));
  const platform::ScopedDriveList command;
  EXPECT_EQ(opensOf([&] {
              wrapper.GetConfiguration();
              passed = wrapper.RunTest(0, hostId, {});
            }),
            1);
  EXPECT_TRUE(passed);
}

// Whether another thread could take the wrapper's lock right now.
bool LockIsFree(StorageDiag::DiagWrapper& wrapper) {
  std::atomic<bool> free{false};
  std::thread([&] {
    // Lock and unlock happen on the same thread, as a mutex requires.
    free = wrapper.mut.try_lock();
    if (free) wrapper.mut.unlock();
  }).join();
  return free;
}

// Looked at while the engine runs: it writes its file only once the test
// has looked.
TEST_F(WrapperTest, TheLockIsHeldAcrossTheConfigurationRun) {
  sim::EngineGate gate;
  Install({SimDisk("a", "SATA:0", 0)}, gate.folder());
  StorageDiag::DiagWrapper wrapper;
  // A vector and not a single flag, so the comparison below also proves that the hook ran exactly
  // once.
  std::vector<bool> freeWhileRunning;
  platform::test_hooks::ScopedHook onStart(platform::test_hooks::Point::ProcessStarted, [&](std::string_view) {
    // The look must come before the gate opens; afterwards the engine could finish and the lock be
    // released in the meantime.
    freeWhileRunning.push_back(LockIsFree(wrapper));
    gate.Open();
  });
  Captured([&] { wrapper.GetConfiguration(); });
  EXPECT_EQ(freeWhileRunning, std::vector<bool>{false});
  EXPECT_TRUE(LockIsFree(wrapper)) << "free again afterwards, also for another thread";
}

TEST_F(WrapperTest, LookupsOfTheHostFace) {
  Install({SimDisk("a", "SATA:0", 0)});
  StorageDiag::DiagWrapper wrapper;
  std::u16string tag;
  // The serial number asked for is only a part of the drive's: N-a is found within SN-a, and that
  // is enough for a match.
  EXPECT_EQ(Captured([&] { tag = wrapper.GetTagFromSerialNumber(u"N-a"); }),
            "SerialNumberFromWMI =SN-a\nSerialNumberFromDisk =N-a\nTagFromWMI =\\\\.\\PHYSICALDRIVE0\n");
  EXPECT_EQ(tag, u"\\\\.\\PHYSICALDRIVE0");
  std::pair<std::u16string, std::u16string> found;
  EXPECT_EQ(Captured([&] { found = wrapper.GetModelAndPNPDeviceID(tag); }), "");
  EXPECT_EQ(found, std::make_pair(std::u16string(u"Model a"), std::u16string(u"SCSI\\DISK&VEN_TEST&PROD_a\\4&1&0&000000")));
  // A tag that no drive has gives two empty strings and no error.
  EXPECT_EQ(wrapper.GetModelAndPNPDeviceID(u"\\\\.\\PHYSICALDRIVE7"), std::make_pair(std::u16string(), std::u16string()));
}

}  // namespace

namespace {

// Configuration runs of several wrapper objects at once, in one working
// folder: each reads the file its own run wrote, whole, never one that
// another run is writing or has moved aside. A race, repeated a bounded
// number of rounds; the folder's lock orders the runs.
TEST_F(WrapperTest, ConfigurationRunsAtOnceEachReadAWholeFile) {
  Install({SimDisk("a", "SATA:0", 0), SimDisk("b", "SATA:1", 1), Volume()});
  std::u16string expected;
  Captured([&] { expected = StorageDiag::DiagWrapper().GetConfiguration(); });
  ASSERT_NE(expected, u"");
  constexpr int kRounds = 6;
  constexpr int kAtOnce = 4;
  int wrong = 0;
  std::string what;
  const std::string console = Captured([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::u16string> lists(kAtOnce);
      std::vector<std::string> errors(kAtOnce);
      std::vector<std::thread> runs;
      for (int i = 0; i < kAtOnce; ++i)
        runs.emplace_back([&, i] {
          try {
            lists[i] = StorageDiag::DiagWrapper().GetConfiguration();
          } catch (const platform::PlatformError& error) {
            errors[i] = error.message();
          }
        });
      for (std::thread& run : runs) run.join();
      for (int i = 0; i < kAtOnce; ++i)
        if (lists[i] != expected) {
          ++wrong;
          what = errors[i].empty() ? Utf8(lists[i]) : errors[i];
        }
    }
  });
  // The runs' console lines say why a run gave nothing (an engine that
  // could not be started, a file refused).
  EXPECT_EQ(wrong, 0) << "of " << kRounds * kAtOnce << " runs; the last wrong one gave: " << what
                      << "\nthe runs' console:\n" << console;
}

}  // namespace
