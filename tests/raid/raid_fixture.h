// Shared pieces of the RAID check tests: the base fixture on the simulated
// machine, and a scripted sibling PCIe wrapper that a test registers in
// place of the machine's own. On the way out the fixture checks, beside the
// base's census, that no device information list was left open, and gives
// the process its own wrapper factory back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "raid/pcie_sibling.h"
#include "tests/support/machine_test.h"
#include "tests/support/sim_devices.h"

namespace raid_testing {

// What a scripted sibling does; shared by every wrapper object the
// registered factory makes, and written down as it goes.
struct SiblingScript {
  std::string configuration;
  // Per device id (UTF-8): the text RunTest writes as pcie_results.xml, or
  // none for a run that writes no file.
  std::map<std::string, std::optional<std::string>> results;
  std::optional<std::string> throwFrom;  // "construct", "GetConfiguration" or "RunTest"

  struct Run {
    std::int32_t testNumber;
    std::string deviceId;
    bool withCallback;
  };
  std::vector<Run> runs;
  int constructed = 0;

  std::vector<std::string> RunIds() const {
    std::vector<std::string> ids;
    for (const Run& run : runs) ids.push_back(run.deviceId);
    return ids;
  }
};

inline void ThrowIfScripted(const SiblingScript& script, const char* operation) {
  if (script.throwFrom && *script.throwFrom == operation)
    throw platform::PlatformError(platform::PlatformError::Kind::Library, std::string("scripted ") + operation);
}

class ScriptedSibling final : public raid::PcieDiagWrapper {
 public:
  explicit ScriptedSibling(std::shared_ptr<SiblingScript> script) : script_(std::move(script)) {
    ++script_->constructed;
    ThrowIfScripted(*script_, "construct");
  }

  std::string GetConfiguration() override {
    ThrowIfScripted(*script_, "GetConfiguration");
    return script_->configuration;
  }

  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId,
               const raid::RunTestCallback& callback) override {
    std::string id = platform::ToUtf8(deviceId);
    script_->runs.push_back({testNumber, id, static_cast<bool>(callback)});
    ThrowIfScripted(*script_, "RunTest");
    auto found = script_->results.find(id);
    if (found == script_->results.end() || !found->second) return false;
    platform::WriteWholeFile(u"pcie_results.xml", *found->second);
    return true;
  }

 private:
  std::shared_ptr<SiblingScript> script_;
};

// A pcie_results.xml with these Msg texts.
inline std::string ResultsWith(const std::vector<std::string>& messages) {
  std::string text = "<?xml version=\"1.0\"?>\n<PcieTestResults><Test number=\"2\"><Messages>\n";
  for (const std::string& message : messages) text += "<Msg>" + message + "</Msg>\n";
  return text + "</Messages></Test></PcieTestResults>\n";
}

inline const std::string kHealthy = sim::kPcieHealthyMessage;
inline const std::string kDegraded = sim::kPcieDegradedMessage;

class RaidTest : public testing_support::MachineTest {
 protected:
  RaidTest() : MachineTest("raid test") {}

  // A fixture that needs the simulated machine skips before this.
  void SetUp() override {
    MachineTest::SetUp();
    lists_ = platform::OpenDeviceInfoLists();
    listsTaken_ = true;
  }

  void TearDown() override {
    raid::SetPcieDiagWrapperFactory(previousFactory_);
    MachineTest::TearDown();
    if (listsTaken_) {
      EXPECT_EQ(platform::OpenDeviceInfoLists(), lists_) << "a device information list was left open";
    }
  }

  // Registers a scripted sibling for the rest of the test.
  std::shared_ptr<SiblingScript> UseScriptedSibling() {
    auto script = std::make_shared<SiblingScript>();
    previousFactory_ = raid::SetPcieDiagWrapperFactory(
        [script]() -> std::unique_ptr<raid::PcieDiagWrapper> { return std::make_unique<ScriptedSibling>(script); });
    return script;
  }

  std::size_t lists_ = 0;  // the device information lists open before the test
  bool listsTaken_ = false;
  raid::PcieDiagWrapperFactory previousFactory_;
};

// A RAID volume of the test machines.
inline sim::Device Volume(const std::string& name, const std::string& pnpDeviceId, int diskNumber) {
  return testing_support::RaidVolume(name, "VRV1-" + name, pnpDeviceId, "RAID:" + std::to_string(diskNumber),
                                     diskNumber);
}

inline const std::string kVolumeId = "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
inline const std::u16string kVolumeId16 = u"SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";

inline sim::Machine MachineWith(std::vector<sim::Device> devices) {
  return testing_support::MachineOf("raid test", std::move(devices));
}

}  // namespace raid_testing
