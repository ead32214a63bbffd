// What the drive is and does, read from a scenario file (JSON, documented
// in docs/real-hardware.md): its identity, its SMART attribute table, its
// self-tests (durations, the remaining-tenths countdown over real time,
// where and how a run ends, whether an abort is honoured) and the faults
// it shows (commands that are never answered, removal mid-test).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tcmu_drive {

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Attribute {
  std::uint8_t id = 0;
  std::uint16_t flags = 0;
  std::uint8_t value = 100;
  std::uint8_t worst = 100;
  std::uint64_t raw = 0;  // 48 bits
  std::uint8_t threshold = 0;
};

// One step of a run's countdown: from `atSeconds` after the start the
// status byte shows `remainingTenths` (9 to 0).
struct CountdownStep {
  double atSeconds = 0;
  int remainingTenths = 9;
};

struct SelfTestKind {
  double seconds = 20;
  int pollingMinutes = 1;                // SMART data byte 372 (short) or 373/375 (extended)
  std::vector<CountdownStep> countdown{};  // empty: a tenth at a time, evenly over `seconds`
  int result = 0;                        // how the run ends: ATA result 0 to 8
  int stopsAtPercent = 100;              // where it ends, when `result` is not 0
  std::uint32_t lba = 0;                 // first failing LBA (28 bits in the log)
};

// The default attribute table (a healthy drive; 194 with its min/max bytes).
std::vector<Attribute> DefaultAttributes();

struct Scenario {
  std::string model = "STORAGEDIAG TCMU DRIVE";
  std::string serial = "SDTCMU-0001";
  std::string firmware = "TCMU0001";
  std::uint64_t wwn = 0x5000c50012345678ull;
  std::uint64_t blocks = 32768;  // of 512 bytes

  bool smartSupported = true;
  bool smartEnabled = true;
  bool selfTestSupported = true;
  bool thresholdExceeded = false;  // RETURN STATUS: F4h/2Ch in LBA mid/high
  std::vector<Attribute> attributes = DefaultAttributes();
  std::uint16_t powerOnHours = 1000;  // the self-test log's time stamps

  SelfTestKind shortTest{};
  SelfTestKind extendedTest{.seconds = 60, .pollingMinutes = 2};
  bool abortHonoured = true;

  // Commands never answered: from this many seconds into a self-test, or
  // from the n-th ATA PASS-THROUGH (1 = the first) on.
  std::optional<double> hangAfterSelfTestSeconds;
  std::optional<int> hangFromPassThrough;
  // A SMART command (by its sub-command in the features register) that the
  // drive fails with this sense and these ATA status and error registers.
  struct SenseAnswer {
    std::uint8_t smartFeature = 0;
    std::uint8_t senseKey = 0x03;
    std::uint8_t asc = 0x11;
    std::uint8_t ascq = 0x00;
    std::uint8_t ataStatus = 0x51;
    std::uint8_t ataError = 0x40;
  };
  std::optional<SenseAnswer> senseAnswer;
  // The LUN torn down this many seconds into a self-test.
  std::optional<double> removalAfterSelfTestSeconds;
};

// Throws ScenarioError with what is wrong.
Scenario ParseScenario(const std::string& json);
Scenario LoadScenario(const std::string& path);

}  // namespace tcmu_drive
