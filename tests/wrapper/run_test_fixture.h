// Shared pieces of the RunTest tests: a simulated disk whose views the
// cases shape, a wrapper whose device map holds it as discovery would, and
// one call of RunTest with everything it leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/diag_wrapper.h"

namespace run_test_testing {

using StorageDiag::CallbackData;
using StorageDiag::DiagWrapper;
using StorageDiag::ResultEntry;
using StorageDiag::ResultList;
using StorageDiag::RunTestCallback;
using StorageDiag::STATUSCODE;

// The disk of most cases. Its PNP id holds "_" as real ones do: from the
// device id cut on, entries carry kCutId.
inline constexpr char kPnpId[] = "SCSI\\DISK&VEN_TEST&PROD_SSD\\4&1&0&000000";
inline constexpr char16_t kHostId[] = u"SCSI\\DISK&VEN_TEST&PROD_SSD\\4&1&0&000000";
inline constexpr char16_t kCutId[] = u"SCSI\\DISK&VEN_TEST&PROD";
inline constexpr char kShortLine[] = "Storage Short DST In Progress...";
inline constexpr char kLongLine[] = "Storage Long DST In Progress...";

inline sim::Device TestDisk(std::string mnemonic = "SATA:0", int diskNumber = 0) {
  sim::Device disk = testing_support::SimDisk("ssd", std::move(mnemonic), diskNumber);
  disk.pnpDeviceId = kPnpId;
  disk.drive.attributes = testing_support::HealthyWearAttributes();
  return disk;
}

// What one RunTest left: its result, the verdict as the host reads it, the
// console, and the process-wide cancel flag after the call.
struct Outcome {
  bool returned = false;
  std::u16string results;
  std::shared_ptr<ResultList> entries;
  std::vector<std::string> console;
  bool cancelSet = false;
};

using wrapper_testing::Utf8;

class RunTestTest : public wrapper_testing::WrapperTest {
 protected:
  // Installs the devices and puts each into the device map as discovery
  // does: PNP id to (engine device id, disk number or -1).
  void InstallMapped(std::vector<sim::Device> devices, std::optional<std::string> engineGate = std::nullopt) {
    for (const sim::Device& device : devices)
      wrapper_.DiskIds[platform::ToUtf16(device.pnpDeviceId)] = {platform::ToUtf16(device.mnemonic),
                                                                  device.diskNumber.value_or(-1)};
    Install(std::move(devices), std::move(engineGate));
  }

  Outcome Run(std::int32_t testCase, std::optional<std::u16string> devId, RunTestCallback callback = {}) {
    Outcome outcome;
    const std::string console =
        testing_support::Captured([&] { outcome.returned = wrapper_.RunTest(testCase, devId, callback); });
    outcome.console = testing_support::SplitLines(console);
    outcome.cancelSet = Diagnostic::_cancel.load();
    outcome.entries = wrapper_.GetResultList();
    outcome.results = wrapper_.GetResults();
    EXPECT_EQ(wrapper_.GetResults(), u"") << "the verdict text is read once";
    return outcome;
  }

  // Whether another thread could take the wrapper's lock right now.
  bool LockIsFree() {
    std::atomic<bool> free{false};
    std::thread([&] {
      if (wrapper_.mut.try_lock()) {
        free = true;
        wrapper_.mut.unlock();
      }
    }).join();
    return free;
  }

  DiagWrapper wrapper_;
};

// Exactly one verdict: one text and one entry (test id, device id, "",
// message, status).
inline void ExpectVerdict(const Outcome& outcome, const std::u16string& results, const ResultEntry& entry) {
  EXPECT_EQ(Utf8(outcome.results), Utf8(results));
  ASSERT_NE(outcome.entries, nullptr);
  ASSERT_EQ(outcome.entries->size(), 1u);
  const ResultEntry& got = outcome.entries->front();
  EXPECT_EQ(std::get<0>(got), std::get<0>(entry));
  EXPECT_EQ(Utf8(std::get<1>(got)), Utf8(std::get<1>(entry)));
  EXPECT_EQ(Utf8(std::get<2>(got)), "");
  EXPECT_EQ(Utf8(std::get<3>(got)), Utf8(std::get<3>(entry)));
  EXPECT_EQ(static_cast<int>(std::get<4>(got)), static_cast<int>(std::get<4>(entry)));
}

}  // namespace run_test_testing
