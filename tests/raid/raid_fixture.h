// Shared pieces of the RAID check tests: a work folder that is the current
// directory, a simulated machine installed into it, the process's standard
// output captured around a call, and a scripted sibling PCIe wrapper that a
// test registers in place of the machine's own. On the way out the fixture
// checks that no handle, child or device information list was left behind
// and gives the process its own wrapper factory back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/devnode.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "raid/pcie_sibling.h"
#include "tests/support/test_support.h"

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
               const StorageDiag::RunTestCallback& callback) override {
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

class RaidTest : public ::testing::Test {
 protected:
  void SetUp() override { lists_ = platform::OpenDeviceInfoLists(); }

  void TearDown() override {
    raid::SetPcieDiagWrapperFactory(previousFactory_);
    sim::ResetMachine();
    EXPECT_EQ(platform::OpenDeviceInfoLists(), lists_) << "a device information list was left open";
    EXPECT_EQ(census_.Leftovers(), "");
  }

  // Registers a scripted sibling for the rest of the test.
  std::shared_ptr<SiblingScript> UseScriptedSibling() {
    auto script = std::make_shared<SiblingScript>();
    previousFactory_ = raid::SetPcieDiagWrapperFactory(
        [script]() -> std::unique_ptr<raid::PcieDiagWrapper> { return std::make_unique<ScriptedSibling>(script); });
    return script;
  }

  void Install(const sim::Machine& machine) { sim::InstallMachine(machine, work_.path()); }

  // Runs the call with the process's standard output captured; returns
  // what it printed.
  template <class Call>
  std::string Printed(Call&& call) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    try {
      call();
    } catch (...) {
      std::fflush(stdout);
      printedBeforeError_ = ::testing::internal::GetCapturedStdout();
      throw;
    }
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  std::size_t lists_ = 0;
  std::string printedBeforeError_;
  testing_support::ResourceCensus census_;
  testing_support::ScopedWorkDir work_;
  raid::PcieDiagWrapperFactory previousFactory_;
};

// A machine of one RAID volume and nothing else.
inline sim::Device Volume(const std::string& name, const std::string& pnpDeviceId, int diskNumber) {
  sim::Device d;
  d.name = name;
  d.role = sim::Role::RaidVolume;
  d.bus = sim::Bus::Raid;
  d.model = "Vesk RAID 1 Volume";
  d.serial = "VRV1-" + name;
  d.pnpDeviceId = pnpDeviceId;
  d.mnemonic = "RAID:" + std::to_string(diskNumber);
  d.diskNumber = diskNumber;
  return d;
}

inline const std::string kVolumeId = "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
inline const std::u16string kVolumeId16 = u"SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";

inline sim::Machine MachineWith(std::vector<sim::Device> devices) {
  sim::Machine m;
  m.name = "raid test";
  m.devices = std::move(devices);
  return m;
}

}  // namespace raid_testing
