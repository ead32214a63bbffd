// The ATA drive behind the SCSI-to-ATA translation: IDENTIFY DEVICE, the
// SMART commands (READ DATA, READ THRESHOLDS, RETURN STATUS, EXECUTE
// OFF-LINE IMMEDIATE, READ LOG, ENABLE/DISABLE OPERATIONS) and the drive's
// self-test, which runs over real time as the scenario's countdown says.
// Time comes from the clock it is given, so that tests step it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/tcmu_drive/scenario.h"

namespace tcmu_drive {

// The ATA registers of a command and of its answer (28-bit form).
struct AtaRegisters {
  std::uint8_t features = 0;  // out: error
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t command = 0;  // out: status
};

struct AtaResult {
  bool failed = false;      // ABRT: status 51h, error 04h
  AtaRegisters registers;   // the answer's registers (error in features, status in command)
  std::vector<std::uint8_t> data;  // PIO data-in
};

constexpr std::uint8_t kAtaIdentify = 0xEC;
constexpr std::uint8_t kAtaSmart = 0xB0;
constexpr std::uint8_t kAtaCheckPowerMode = 0xE5;
constexpr std::uint8_t kSmartReadData = 0xD0;
constexpr std::uint8_t kSmartReadThresholds = 0xD1;
constexpr std::uint8_t kSmartExecuteOffline = 0xD4;
constexpr std::uint8_t kSmartReadLog = 0xD5;
constexpr std::uint8_t kSmartEnable = 0xD8;
constexpr std::uint8_t kSmartDisable = 0xD9;
constexpr std::uint8_t kSmartReturnStatus = 0xDA;
constexpr std::uint8_t kSubcommandAbort = 127;

// Seconds of a steady clock.
using Clock = std::function<double()>;

// Fills a sector's last byte so that its 512 bytes sum to 0 (mod 256).
void SetChecksum(std::vector<std::uint8_t>& sector);

class AtaDrive {
 public:
  AtaDrive(const Scenario& scenario, Clock clock);

  // Executes one command; dataIn says whether the translator expects a
  // sector back (PIO data-in).
  AtaResult Execute(const AtaRegisters& in, bool dataIn);

  std::vector<std::uint8_t> Identify() const;
  // Seconds since the running (or last) self-test started; none before any.
  std::optional<double> SelfTestSeconds() const;
  bool SelfTestRunning();
  std::uint8_t ExecutionStatus();  // SMART data byte 363

 private:
  struct LogEntry {
    std::uint8_t subcommand, status;
    std::uint16_t hours;
    std::uint32_t lba;
  };
  struct Run {
    int subcommand;  // 1 short, 2 extended
    double start;
  };

  const SelfTestKind& KindOf(int subcommand) const;
  int RemainingAt(const SelfTestKind& kind, double elapsed) const;
  // Where a run of this kind ends: its time and the remaining tenths left.
  std::pair<double, int> EndOf(const SelfTestKind& kind) const;
  void Advance();  // ends a run whose time has come
  void End(int result, int remaining, std::uint32_t lba);
  std::vector<std::uint8_t> SmartData();
  std::vector<std::uint8_t> Thresholds() const;
  std::vector<std::uint8_t> SelfTestLog() const;
  AtaResult Smart(const AtaRegisters& in, bool dataIn);

  Scenario scenario_;
  Clock clock_;
  bool smartEnabled_;
  std::optional<Run> run_;
  std::optional<double> lastStart_;
  std::uint8_t status_ = 0;  // byte 363 when no run goes on
  std::array<LogEntry, 21> log_{};  // the log's descriptors, a ring
  int newest_ = 0;                  // byte 508: the newest descriptor, 1 to 21; 0 none
};

}  // namespace tcmu_drive
