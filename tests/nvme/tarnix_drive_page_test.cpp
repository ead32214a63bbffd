// The device-query library's decoding of a drive's own SMART / Health
// Information log page (02h): byte-level cases of the Kelvin fields, the
// 128-bit counters, the 32-bit times and the warning bits; the page the
// simulated machine's NVMe admin backend makes, decoded, against the
// stand-in's values; and the null answers with no machine named.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "platform/files.h"
#include "platform/nvme_admin.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sim/machine.h"
#include "tests/support/machine_test.h"
#include "tools/tarnix/drive_health_info.h"
#include "tools/tarnix/tarnix_stand_in.h"

namespace {

using tarnix_drive::PageHealthInfo;
using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::_StandardNvmeHealthInfo;
using vesk::tarnix::nvme::IHealthInfo;

// Puts chosen bytes into an otherwise zero health page, decodes it with PageHealthInfo, and checks
// the offset, width and byte order of its fields. A list of these offset-and-values records goes
// through PageWith, which the byte-level tests use to build their pages. The DriveLibrary tests go
// through the platform and the library's exports instead: one compares a page read from the
// simulated drive with the object served for it, the other expects null answers. Group objects
// made by a decoded page go back through Local, while the served object is held by TarnixObject.
struct Bytes {
  std::size_t offset;
  std::vector<std::uint8_t> values;
};

// Writes are applied in order, so a later one wins where two overlap. Each must end within the 512
// bytes of the page.
_StandardNvmeHealthInfo PageWith(const std::vector<Bytes>& writes) {
  // Zeroing the page means that any field a case does not write reads as 0, which the tests use to
  // detect reads from the wrong offset.
  std::uint8_t raw[512] = {};
  for (const Bytes& w : writes) std::memcpy(raw + w.offset, w.values.data(), w.values.size());
  _StandardNvmeHealthInfo page;
  // This reads sizeof page bytes from raw, so the struct must not be larger than 512 bytes.
  std::memcpy(&page, raw, sizeof page);
  return page;
}

// Objects of the bit groups come from the registry linked into this
// program (tarnix_pages), not from the shared library's: give them back there.
template <typename T>
struct Local {
  T* object;
  // The release also happens when an ASSERT leaves the test early. A Local must not be copied,
  // since each copy would release the same object.
  ~Local() { tarnix_stand_in::Release(object); }
  T* operator->() const { return object; }
};

struct TemperatureCase {
  const char* name;
  // The two bytes in page order, low byte first. The Kelvin value is high * 256 + low.
  std::uint8_t low, high;
  std::int32_t celsius;
};

TEST(DrivePage, KelvinFieldsReadAsWholeDegreesCelsius) {
  // The expected value is the Kelvin number minus 273. Bytes 0x43 and 0x01 make 0x0143, which is
  // 323, so 50 degrees. The top value 65535 gives 65262, which does not fit in a signed 16-bit
  // result.
  const TemperatureCase cases[] = {
      {"not reported", 0x00, 0x00, -273}, {"qemu's 323 K", 0x43, 0x01, 50}, {"freezing", 0x11, 0x01, 0},
      {"below freezing", 0x10, 0x01, -1}, {"high byte only", 0x00, 0x01, -17}, {"the field's top", 0xFF, 0xFF, 65262},
  };
  for (const TemperatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> writes = {{1, {c.low, c.high}}};
    // The sensors follow one another in two-byte fields, from sensor 1 at byte 200 to sensor 8 at
    // byte 214.
    for (std::size_t sensor = 0; sensor < 8; ++sensor) writes.push_back({200 + 2 * sensor, {c.low, c.high}});
    const PageHealthInfo info(PageWith(writes));
    EXPECT_EQ(info.CompositeTemperature(), c.celsius);
    const std::int32_t sensors[] = {info.TemperatureSensor1(), info.TemperatureSensor2(), info.TemperatureSensor3(),
                                    info.TemperatureSensor4(), info.TemperatureSensor5(), info.TemperatureSensor6(),
                                    info.TemperatureSensor7(), info.TemperatureSensor8()};
    for (std::int32_t s : sensors) EXPECT_EQ(s, c.celsius);
  }
  // Each sensor reads its own two bytes.
  const PageHealthInfo one(PageWith({{206, {0x2C, 0x01}}}));  // sensor 4: 300 K
  EXPECT_EQ(one.TemperatureSensor4(), 27);
  // The neighbours and the composite field were left at 0 K, so any answer but -273 means they
  // read sensor 4's bytes.
  EXPECT_EQ(one.TemperatureSensor3(), -273);
  EXPECT_EQ(one.TemperatureSensor5(), -273);
  EXPECT_EQ(one.CompositeTemperature(), -273);
}

struct CounterCase {
  const char* name;
  // Bytes not listed stay zero, so an empty list is the counter 0.
  std::vector<Bytes> bytes;  // offsets within the counter
  std::string hex;
};

TEST(DrivePage, CountersKeepTheirSixteenBytesLeastSignificantFirst) {
  const CounterCase cases[] = {
      {"zero", {}, "00"},
      {"five", {{0, {0x05}}}, "05"},
      {"256", {{0, {0x00, 0x01}}}, "0100"},
      {"three bytes", {{0, {0xEF, 0xCD, 0xAB}}}, "ABCDEF"},
      {"beyond 64 bits", {{8, {0x01}}}, "010000000000000000"},
      {"top byte with its high bit", {{15, {0x80}}}, "80" + std::string(30, '0')},
      {"every bit", {{0, std::vector<std::uint8_t>(16, 0xFF)}}, std::string(32, 'F')},
  };
  // Data Units Read at 32, then every 16 bytes to Number of Error Information Log Entries at 176.
  for (std::size_t field = 0; field < 10; ++field) {
    // Every value is tried in each of the ten counters, so a wrong offset in a single accessor
    // fails under its own trace.
    for (const CounterCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in the counter at byte " + std::to_string(32 + 16 * field));
      std::vector<Bytes> writes;
      // Moves an offset within the counter to its place in the page. For field 5, the power
      // cycles, the counter starts at 32 + 80 = 112.
      for (const Bytes& b : c.bytes) writes.push_back({32 + 16 * field + b.offset, b.values});
      const PageHealthInfo info(PageWith(writes));
      // The order must follow the page, because the index into this array is also the field number
      // used to compute the offset.
      const vesk::Carray<16>* counters[] = {
          &info.DataUnitsRead(),      &info.DataUnitsWritten(), &info.HostReadCommands(),
          &info.HostWriteCommands(),  &info.ControllerBusyTime(), &info.PowerCycles(),
          &info.PowerOnHours(),       &info.UnsafeShutdowns(),  &info.MediaAndDataIntegrityErrors(),
          &info.NumberOfErrorInformationLogEntries()};
      // Only the written counter may change. The other nine must still read "00", which shows that
      // no counter reaches into its neighbour's bytes.
      for (std::size_t other = 0; other < 10; ++other)
        EXPECT_EQ(counters[other]->Hex(), other == field ? c.hex : "00") << "counter " << other;
    }
  }
}

TEST(DrivePage, TimesAndCountsAreLittleEndianDwords) {
  const struct {
    std::size_t offset;
    // A pointer to the accessor lets one loop run the same checks on all six fields.
    std::uint32_t (PageHealthInfo::*read)() const;
  } fields[] = {
      {192, &PageHealthInfo::WarningCompositeTemperatureTime},
      {196, &PageHealthInfo::CriticalCompositeTemperatureTime},
      {216, &PageHealthInfo::ThermalManagementTemperature1TransitionCount},
      {220, &PageHealthInfo::ThermalManagementTemperature2TransitionCount},
      {224, &PageHealthInfo::TotalTimeForThermalManagementTemperature1},
      {228, &PageHealthInfo::TotalTimeForThermalManagementTemperature2},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.offset);
    // Four different bytes show the order: 78 56 34 12 in the page must read as 0x12345678.
    EXPECT_EQ((PageHealthInfo(PageWith({{f.offset, {0x78, 0x56, 0x34, 0x12}}})).*f.read)(), 0x12345678u);
    // All bits set must stay 4294967295, so the value may not pass through a signed type.
    EXPECT_EQ((PageHealthInfo(PageWith({{f.offset, {0xFF, 0xFF, 0xFF, 0xFF}}})).*f.read)(), 0xFFFFFFFFu);
    // With one field full of ones, the other five must read 0, which catches overlapping or
    // shifted offsets.
    for (const auto& g : fields) {
      if (g.offset != f.offset) {
        EXPECT_EQ((PageHealthInfo(PageWith({{f.offset, {0xFF, 0xFF, 0xFF, 0xFF}}})).*g.read)(), 0u) << g.offset;
      }
    }
  }
  // One write fills three single-byte fields in a row: the spare at byte 3, its threshold at byte
  // 4 and the percentage used at byte 5.
  const PageHealthInfo spare(PageWith({{3, {100, 10, 255}}}));
  EXPECT_EQ(spare.AvailableSpare(), 100);
  EXPECT_EQ(spare.AvailableSpareThreshold(), 10);
  EXPECT_EQ(spare.PercentageUsed(), 255) << "a drive past its rated life reports over 100";
}

struct WarningCase {
  std::uint8_t byte;
  // In bit order, from bit 0 for spare to bit 5 for persistent.
  bool spare, temperature, reliability, readOnly, backup, persistent;
};

// Each bit is tried alone so that a flag tied to the wrong bit fails, then all six together as
// 0x3F. With 0xC0 no flag may be set, yet Raw must still return the byte with its reserved bits.
TEST(DrivePage, CriticalWarningBitsOfByteZero) {
  const WarningCase cases[] = {
      {0x00, false, false, false, false, false, false}, {0x01, true, false, false, false, false, false},
      {0x02, false, true, false, false, false, false},  {0x04, false, false, true, false, false, false},
      {0x08, false, false, false, true, false, false},  {0x10, false, false, false, false, true, false},
      {0x20, false, false, false, false, false, true},  {0x3F, true, true, true, true, true, true},
      {0xC0, false, false, false, false, false, false},  // reserved bits only
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const PageHealthInfo info(PageWith({{0, {c.byte}}}));
    Local<IHealthInfo::ICriticalWarning> warning{info.NewCriticalWarning()};
    ASSERT_NE(warning.object, nullptr);
    EXPECT_EQ(warning->Raw(), c.byte);
    EXPECT_EQ(warning->LowAvailableSpare(), c.spare);
    EXPECT_EQ(warning->TemperatureExceeded(), c.temperature);
    EXPECT_EQ(warning->ReliabilityDegraded(), c.reliability);
    EXPECT_EQ(warning->MediaReadOnly(), c.readOnly);
    EXPECT_EQ(warning->VolatileMemoryBackupFailed(), c.backup);
    EXPECT_EQ(warning->PersistentMemoryRegionUnreliable(), c.persistent);
  }
}

// The flags use bits 0, 2 and 3, so all three together make 1 + 4 + 8 = 0x0D. Bit 1 alone must set
// none of them.
TEST(DrivePage, EnduranceGroupSummaryBitsOfByteSix) {
  const struct {
    std::uint8_t byte;
    bool spare, reliability, readOnly;
  } cases[] = {
      {0x00, false, false, false}, {0x01, true, false, false}, {0x02, false, false, false},  // bit 1 reserved
      {0x04, false, true, false},  {0x08, false, false, true}, {0x0D, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // Byte 0 is filled with ones, so a summary decoded from the critical warning byte would show
    // flags that the case does not expect.
    const PageHealthInfo info(PageWith({{6, {c.byte}}, {0, {0xFF}}}));
    Local<IHealthInfo::IEnduranceGroupCriticalWarningSummary> summary{
        info.NewEnduranceGroupCriticalWarningSummary()};
    ASSERT_NE(summary.object, nullptr);
    EXPECT_EQ(summary->Raw(), c.byte);
    EXPECT_EQ(summary->LowAvailableSpareCapacity(), c.spare);
    EXPECT_EQ(summary->ReliabilityDegraded(), c.reliability);
    EXPECT_EQ(summary->ReadOnly(), c.readOnly);
  }
}

class DriveLibrary : public testing_support::MachineTest {
 protected:
  DriveLibrary() : MachineTest("drive page test", {.census = false}) {}
  void SetUp() override {
    MachineTest::SetUp();
    // The null test compares the whole journal, so entries from before the test have to be gone.
    TXStandInReset();
  }
};

// The simulated machine's NVMe admin backend makes the page the stand-in
// serves; the drive's decoding of it gives back the stand-in's values.
TEST_F(DriveLibrary, DecodesTheSimulatedDrivesPageToTheStandInsValues) {
  sim::Device d;
  d.name = "nvme";
  d.bus = sim::Bus::Nvme;
  d.model = "Kaldra KN980 NVMe SSD 1TB";
  d.serial = "KN98B1T0002318";
  d.firmware = "KN1.2";
  d.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_KALDRA_KN980_NVM\\5&1B2C3D4E&0&000000";
  d.mnemonic = "NVME:1";
  d.diskNumber = 3;
  d.nvme.healthInfo.values["CompositeTemperature"] = std::int64_t{-20};
  d.nvme.healthInfo.values["TemperatureSensor2"] = std::int64_t{71};
  // Eight different bytes make any mistake in the byte order visible.
  d.nvme.healthInfo.values["DataUnitsWritten"] = sim::CounterOf(0x0102030405060708);
  d.nvme.healthInfo.values["TotalTimeForThermalManagementTemperature2"] = std::int64_t{0xFEDCBA98};
  d.nvme.criticalWarning.values["TemperatureExceeded"] = true;
  d.nvme.enduranceSummary.values["LowAvailableSpareCapacity"] = true;
  Install(std::vector<sim::Device>{d});

  platform::NvmeIdentifyData identify;
  ASSERT_EQ(platform::ReadNvmeIdentifyController(3, identify), platform::ERROR_SUCCESS);
  // The serial number is a fixed field of 20 bytes with no terminator, so the length is given. Its
  // 14 characters are followed by six spaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&identify[4]), 20), "KN98B1T0002318      ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&identify[64]), 8), "KN1.2   ");
  platform::NvmeHealthLog log;
  // Only disk 3 is installed, so asking for disk 2 must fail rather than return the one drive's
  // page.
  EXPECT_EQ(platform::ReadNvmeHealthLog(2, log), platform::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(platform::ReadNvmeHealthLog(3, log), platform::ERROR_SUCCESS);
  _StandardNvmeHealthInfo page;
  std::memcpy(&page, log.data(), sizeof page);
  const PageHealthInfo decoded(page);

  TarnixObject<IHealthInfo> served(TXNvmNewHealthInfo(3));
  ASSERT_TRUE(served);
  // Comparing the raw pages first shows that both routes start from the same bytes, so a
  // difference below would come from the decoding.
  EXPECT_EQ(std::memcmp(&served->Raw(), &page, sizeof page), 0) << "one page for both";
  EXPECT_EQ(decoded.CompositeTemperature(), served->CompositeTemperature());
  EXPECT_EQ(decoded.CompositeTemperature(), -20);
  EXPECT_EQ(decoded.TemperatureSensor1(), served->TemperatureSensor1());
  EXPECT_EQ(decoded.TemperatureSensor2(), 71);
  EXPECT_EQ(decoded.AvailableSpare(), served->AvailableSpare());
  EXPECT_EQ(decoded.DataUnitsWritten().Hex(), served->DataUnitsWritten().Hex());
  EXPECT_EQ(decoded.PowerOnHours().Hex(), served->PowerOnHours().Hex());
  EXPECT_EQ(decoded.TotalTimeForThermalManagementTemperature2(), 0xFEDCBA98u);
  Local<IHealthInfo::ICriticalWarning> warning{decoded.NewCriticalWarning()};
  // TemperatureExceeded is bit 1 of the byte, hence 0x02.
  EXPECT_EQ(warning->Raw(), 0x02);
  Local<IHealthInfo::IEnduranceGroupCriticalWarningSummary> summary{decoded.NewEnduranceGroupCriticalWarningSummary()};
  EXPECT_TRUE(summary->LowAvailableSpareCapacity());
}

// With no machine named the drive answers, through the kernel's disks: an
// empty sysfs tree has none, so both exports answer null and say so.
TEST_F(DriveLibrary, WithNoMachineNamedADriveThatIsNotThereGivesNull) {
  // The test depends on not calling Install: with a simulated machine in place, the exports would
  // answer from that instead.
  ASSERT_FALSE(platform::ServicesAreSimulated());
  const std::u16string empty = platform::GetCurrentDirectoryW();
  platform::SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", empty.c_str());
  platform::SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", empty.c_str());
  EXPECT_EQ(TXNvmNewHealthInfo(0), nullptr);
  EXPECT_EQ(TXNvmNewCustomizedHealthInfo(0), nullptr);
  // A null value removes the variable, so later tests in this process do not inherit the roots.
  // The checks above are EXPECTs, which do not return early, so this is reached even when they
  // fail.
  platform::SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", nullptr);
  platform::SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", nullptr);
  char journal[256] = {};
  TXStandInJournal(journal, sizeof journal);
  EXPECT_STREQ(journal, "null healthInfo\nnull customizedHealthInfo\n");
}

}  // namespace
