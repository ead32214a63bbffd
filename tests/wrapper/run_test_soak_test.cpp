// A long run of one wrapper object: 500 tests in a row, of every kind and
// with cancels among them, leave the process's descriptors, threads,
// children and memory where they were after the first 50.
#include <gtest/gtest.h>

#include <iterator>
#include <cstddef>
#include <string>

#include "platform/census.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr int kTests = 500;
constexpr int kWarmUp = 50;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsComparable = false;  // the sanitizer keeps freed memory in quarantine
#else
constexpr bool kMemoryIsComparable = true;
#endif
// Allowed growth of the resident memory: allocator caches and the like.
constexpr std::size_t kMemorySlack = 4u << 20;
// Allowed growth of the heap in use over the 450 tests after the warm-up:
// a leak of a few dozen bytes per test (a record, a string, a handle's
// entry) goes beyond it; the resident memory's slack would hide 20 KB per
// test.
constexpr std::size_t kHeapSlack = 16u << 10;

sim::Device Disk(const std::string& name, int number) {
  sim::Device disk = TestDisk("SATA:" + std::to_string(number), number);
  disk.name = name;
  disk.serial = "SN-" + name;
  disk.pnpDeviceId = "SCSI\\DISK&VEN_SOAK&PROD_" + name + "\\4&1&0&00000" + std::to_string(number);
  return disk;
}

sim::Machine SoakMachine() {
  sim::Machine machine = sim::Machine::Default();  // its RAID volume and controller
  machine.devices.erase(machine.devices.begin(), machine.devices.begin() + 3);  // keep the volume and members
  sim::Device failing = Disk("failing", 10);
  failing.selfTest.outcome = sim::SelfTest::Outcome::Fail;
  failing.selfTest.errorCode = 0x20;
  sim::Device silent = Disk("silent", 11);
  silent.selfTest.resultFile = sim::SelfTest::ResultFile::Missing;
  sim::Device worn = Disk("worn", 12);
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  sim::Device hanging = Disk("hanging", 13);  // waits until it is ended
  hanging.selfTest.progress = {"5"};
  hanging.selfTest.hang = true;
  for (const sim::Device& disk : {Disk("good", 14), failing, silent, worn, hanging}) machine.devices.push_back(disk);
  return machine;
}

class Soak : public RunTestTest {
 protected:
  enum class Host { Silent, Listening, Cancelling };
  struct Step {
    const char* device;  // a piece of its host device id
    Host host;
    const char16_t* results;
  };

  // The working folder's entries, and the result files' text.
  static std::string FolderNow() {
    std::string text;
    for (const std::u16string& name : platform::ListDirectory(platform::GetCurrentDirectoryW())) {
      text += platform::ToUtf8(name) + "\n";
      if (name.rfind(u"disk_results_", 0) == 0) text += platform::ReadFileIfPresent(name).value_or("") + "\n";
    }
    return text;
  }

  std::u16string IdOf(const char* piece) {
    for (const auto& entry : wrapper_.DiskIds)
      if (Utf8(entry.first).find(piece) != std::string::npos) return entry.first;
    ADD_FAILURE() << "not discovered: " << piece;
    return u"";
  }

  // One test; the listening host counts progress, the cancelling one asks
  // for a cancel at the first value above 0 (the hanging engine ends only
  // so).
  void RunStep(int i, const Step& step) {
    int calls = 0;
    RunTestCallback callback;
    if (step.host == Host::Listening) callback = [&calls](CallbackData&) { ++calls; };
    if (step.host == Host::Cancelling)
      callback = [this](CallbackData& data) {
        if (data.PercentageComplete > 0) wrapper_.SetCancelFlag(true);
      };
    const std::string console =
        wrapper_testing::Captured([&] { wrapper_.RunTest(i % 2, IdOf(step.device), callback); });
    const std::u16string results = wrapper_.GetResults();
    // A wrong verdict says what the system said and what the folder held.
    EXPECT_EQ(Utf8(results), Utf8(step.results))
        << "test " << i << " of " << step.device << "; the system's lines:\n" << console << "the folder:\n"
        << FolderNow();
    EXPECT_EQ(wrapper_.GetResultList()->size(), 1u) << "test " << i;
    if (step.host == Host::Listening) {
      EXPECT_GE(calls, 1) << "test " << i;
    }
  }
};

TEST_F(Soak, ManyTestsLeaveNothingBehind) {
  Install(SoakMachine());
  wrapper_testing::Captured([&] { wrapper_.GetConfiguration(); });  // the host's device list
  const Step steps[] = {
      {"PROD_good", Host::Listening, u"Storage Test Passed"},
      {"PROD_failing", Host::Silent, u"Storage Test Failed"},
      {"PROD_silent", Host::Listening, u"Storage Test Cancelled"},
      {"PROD_worn", Host::Silent, u"Storage Test Warning"},
      {"PROD_hanging", Host::Cancelling, u"Storage Test Cancelled"},
      {"RAID_1_VOLUME", Host::Listening, u"Storage Test Passed"},
      {"RAID_1_VOLUME", Host::Cancelling, u"Storage Test Cancelled"},
      {"PROD_good", Host::Silent, u"Storage Test Passed"},
  };
  constexpr int kSteps = static_cast<int>(std::size(steps));
  for (int i = 0; i < kWarmUp; ++i) RunStep(i, steps[i % kSteps]);
  const testing_support::ResourceCensus census;
  const std::size_t memoryBefore = platform::ProcessMemoryBytes();
  const std::size_t heapBefore = platform::HeapBytesInUse();

  for (int i = kWarmUp; i < kTests && !HasFailure(); ++i) RunStep(i, steps[i % kSteps]);

  EXPECT_EQ(census.Leftovers(), "");
  const std::size_t memoryAfter = platform::ProcessMemoryBytes();
  const std::size_t heapAfter = platform::HeapBytesInUse();
  if (kMemoryIsComparable) {
    EXPECT_LE(memoryAfter, memoryBefore + kMemorySlack)
        << "resident memory grew from " << memoryBefore << " to " << memoryAfter << " bytes";
    EXPECT_LE(heapAfter, heapBefore + kHeapSlack)
        << "heap in use grew from " << heapBefore << " to " << heapAfter << " bytes";
  }
}

}  // namespace
