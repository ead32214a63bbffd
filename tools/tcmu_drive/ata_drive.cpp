#include "tools/tcmu_drive/ata_drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tcmu_drive {
namespace {

constexpr std::uint8_t kStatusOk = 0x50;      // DRDY, DSC
constexpr std::uint8_t kStatusError = 0x51;   // DRDY, DSC, ERR
constexpr std::uint8_t kErrorAbort = 0x04;    // ABRT
constexpr std::uint8_t kSmartLbaMid = 0x4F, kSmartLbaHigh = 0xC2;
constexpr std::uint8_t kExceededMid = 0xF4, kExceededHigh = 0x2C;
constexpr int kShort = 1, kExtended = 2;

AtaResult Aborted(const AtaRegisters& in) {
  AtaResult r;
  r.failed = true;
  r.registers = in;
  r.registers.features = kErrorAbort;
  r.registers.command = kStatusError;
  return r;
}

AtaResult Done(const AtaRegisters& in, std::vector<std::uint8_t> data = {}) {
  AtaResult r;
  r.registers = in;
  r.registers.features = 0;
  r.registers.command = kStatusOk;
  r.data = std::move(data);
  return r;
}

void PutWord(std::vector<std::uint8_t>& b, std::size_t word, std::uint16_t v) {
  b[word * 2] = static_cast<std::uint8_t>(v);
  b[word * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
}

// ATA strings: space-padded, two characters a word, the first in the high byte.
void PutText(std::vector<std::uint8_t>& b, std::size_t word, std::size_t words, const std::string& text) {
  std::string padded = text;
  padded.resize(words * 2, ' ');
  for (std::size_t i = 0; i < words; ++i) {
    b[(word + i) * 2] = static_cast<std::uint8_t>(padded[i * 2 + 1]);
    b[(word + i) * 2 + 1] = static_cast<std::uint8_t>(padded[i * 2]);
  }
}

}  // namespace

void SetChecksum(std::vector<std::uint8_t>& sector) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < sector.size(); ++i) sum = static_cast<std::uint8_t>(sum + sector[i]);
  sector.back() = static_cast<std::uint8_t>(0x100 - sum);
}

AtaDrive::AtaDrive(const Scenario& scenario, Clock clock)
    : scenario_(scenario), clock_(std::move(clock)), smartEnabled_(scenario.smartEnabled) {}

std::vector<std::uint8_t> AtaDrive::Identify() const {
  std::vector<std::uint8_t> b(512, 0);
  const std::uint64_t blocks = scenario_.blocks;
  const bool selfTest = scenario_.selfTestSupported;
  PutWord(b, 0, 0x0040);  // fixed device
  PutWord(b, 1, 16383);
  PutWord(b, 3, 16);
  PutWord(b, 6, 63);
  PutText(b, 10, 10, scenario_.serial);
  PutText(b, 23, 4, scenario_.firmware);
  PutText(b, 27, 20, scenario_.model);
  PutWord(b, 47, 0x8001);
  PutWord(b, 49, 0x0300);  // LBA, DMA
  PutWord(b, 53, 0x0006);
  PutWord(b, 60, static_cast<std::uint16_t>(std::min<std::uint64_t>(blocks, 0x0FFFFFFF)));
  PutWord(b, 61, static_cast<std::uint16_t>(std::min<std::uint64_t>(blocks, 0x0FFFFFFF) >> 16));
  PutWord(b, 80, 0x01F0);  // ATA8-ACS and its predecessors
  PutWord(b, 82, scenario_.smartSupported ? 0x0001 : 0x0000);
  PutWord(b, 83, 0x4400);  // 48-bit addresses
  PutWord(b, 84, static_cast<std::uint16_t>(0x4001 | (selfTest ? 0x0002 : 0)));
  PutWord(b, 85, scenario_.smartSupported && smartEnabled_ ? 0x0001 : 0x0000);
  PutWord(b, 86, 0x0400);
  PutWord(b, 87, static_cast<std::uint16_t>(0x4001 | (selfTest ? 0x0002 : 0)));
  for (int i = 0; i < 4; ++i) PutWord(b, 100 + i, static_cast<std::uint16_t>(blocks >> (16 * i)));
  PutWord(b, 106, 0x4000);
  for (int i = 0; i < 4; ++i) PutWord(b, 108 + i, static_cast<std::uint16_t>(scenario_.wwn >> (16 * (3 - i))));
  PutWord(b, 217, 7200);
  b[510] = 0xA5;  // the integrity word's signature; its checksum in byte 511
  SetChecksum(b);
  return b;
}

const SelfTestKind& AtaDrive::KindOf(int subcommand) const {
  return subcommand == kExtended ? scenario_.extendedTest : scenario_.shortTest;
}

int AtaDrive::RemainingAt(const SelfTestKind& kind, double elapsed) const {
  if (!kind.countdown.empty()) {
    int remaining = 9;
    for (const CountdownStep& step : kind.countdown)
      if (step.atSeconds <= elapsed) remaining = step.remainingTenths;
    return remaining;
  }
  const double left = 10.0 * (1.0 - elapsed / kind.seconds);
  return std::clamp(static_cast<int>(std::ceil(left)), 1, 9);
}

std::pair<double, int> AtaDrive::EndOf(const SelfTestKind& kind) const {
  if (kind.result == 0 || kind.stopsAtPercent >= 100) return {kind.seconds, 0};
  const int remaining = std::clamp((100 - kind.stopsAtPercent) / 10, 0, 9);
  if (!kind.countdown.empty()) {
    for (const CountdownStep& step : kind.countdown)
      if (step.remainingTenths <= remaining) return {step.atSeconds, remaining};
    return {kind.seconds, remaining};
  }
  return {kind.seconds * (10 - remaining) / 10.0, remaining};
}

void AtaDrive::End(int result, int remaining, std::uint32_t lba) {
  status_ = static_cast<std::uint8_t>((result << 4) | remaining);
  newest_ = newest_ % static_cast<int>(log_.size()) + 1;
  log_[static_cast<std::size_t>(newest_ - 1)] = {static_cast<std::uint8_t>(run_->subcommand), status_,
                                                 scenario_.powerOnHours, lba};
  run_.reset();
}

void AtaDrive::Advance() {
  if (!run_) return;
  const SelfTestKind& kind = KindOf(run_->subcommand);
  const auto [endAt, remaining] = EndOf(kind);
  if (clock_() - run_->start < endAt) return;
  End(kind.result, remaining, kind.result == 0 ? 0 : kind.lba);
}

std::optional<double> AtaDrive::SelfTestSeconds() const {
  if (!lastStart_) return std::nullopt;
  return clock_() - *lastStart_;
}

bool AtaDrive::SelfTestRunning() {
  Advance();
  return run_.has_value();
}

std::uint8_t AtaDrive::ExecutionStatus() {
  Advance();
  if (!run_) return status_;
  return static_cast<std::uint8_t>(0xF0 | RemainingAt(KindOf(run_->subcommand), clock_() - run_->start));
}

std::vector<std::uint8_t> AtaDrive::SmartData() {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 0x10;  // revision
  for (std::size_t i = 0; i < scenario_.attributes.size() && i < 30; ++i) {
    const Attribute& a = scenario_.attributes[i];
    std::uint8_t* e = &b[2 + i * 12];
    e[0] = a.id;
    e[1] = static_cast<std::uint8_t>(a.flags);
    e[2] = static_cast<std::uint8_t>(a.flags >> 8);
    e[3] = a.value;
    e[4] = a.worst;
    for (int k = 0; k < 6; ++k) e[5 + k] = static_cast<std::uint8_t>(a.raw >> (8 * k));
  }
  b[362] = 0x00;  // off-line data collection never started
  b[363] = ExecutionStatus();
  b[364] = 120;   // seconds an off-line collection takes
  b[367] = static_cast<std::uint8_t>(0x01 | (scenario_.selfTestSupported ? 0x10 : 0));
  b[368] = 0x03;  // saves SMART data; autosave
  b[370] = 0x01;  // error logging
  b[372] = static_cast<std::uint8_t>(std::min(scenario_.shortTest.pollingMinutes, 255));
  const int extended = scenario_.extendedTest.pollingMinutes;
  b[373] = static_cast<std::uint8_t>(extended >= 255 ? 0xFF : extended);
  b[375] = static_cast<std::uint8_t>(extended);
  b[376] = static_cast<std::uint8_t>(extended >> 8);
  SetChecksum(b);
  return b;
}

std::vector<std::uint8_t> AtaDrive::Thresholds() const {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 0x10;
  for (std::size_t i = 0; i < scenario_.attributes.size() && i < 30; ++i) {
    b[2 + i * 12] = scenario_.attributes[i].id;
    b[3 + i * 12] = scenario_.attributes[i].threshold;
  }
  SetChecksum(b);
  return b;
}

std::vector<std::uint8_t> AtaDrive::SelfTestLog() const {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = 0x01;  // revision
  for (std::size_t i = 0; i < log_.size(); ++i) {
    const LogEntry& e = log_[i];
    if (e.subcommand == 0) continue;
    std::uint8_t* d = &b[2 + i * 24];
    d[0] = e.subcommand;
    d[1] = e.status;
    d[2] = static_cast<std::uint8_t>(e.hours);
    d[3] = static_cast<std::uint8_t>(e.hours >> 8);
    d[4] = 0;  // checkpoint
    for (int k = 0; k < 4; ++k) d[5 + k] = static_cast<std::uint8_t>(e.lba >> (8 * k));
  }
  b[508] = static_cast<std::uint8_t>(newest_);
  SetChecksum(b);
  return b;
}

AtaResult AtaDrive::Smart(const AtaRegisters& in, bool /*dataIn*/) {
  if (!scenario_.smartSupported || in.lbaMid != kSmartLbaMid || in.lbaHigh != kSmartLbaHigh) return Aborted(in);
  if (in.features == kSmartEnable) {
    smartEnabled_ = true;
    return Done(in);
  }
  if (!smartEnabled_) return Aborted(in);
  switch (in.features) {
    case kSmartDisable:
      smartEnabled_ = false;
      return Done(in);
    case kSmartReadData: return Done(in, SmartData());
    case kSmartReadThresholds: return Done(in, Thresholds());
    case kSmartReturnStatus: {
      AtaResult r = Done(in);
      if (scenario_.thresholdExceeded) {
        r.registers.lbaMid = kExceededMid;
        r.registers.lbaHigh = kExceededHigh;
      }
      return r;
    }
    case kSmartReadLog:
      if (in.count != 1) return Aborted(in);
      if (in.lbaLow == 0x06) return Done(in, SelfTestLog());
      if (in.lbaLow == 0x01) {  // summary error log: empty
        std::vector<std::uint8_t> b(512, 0);
        b[0] = 0x01;
        SetChecksum(b);
        return Done(in, b);
      }
      if (in.lbaLow == 0x00) {  // log directory
        std::vector<std::uint8_t> b(512, 0);
        b[0] = 0x01;
        b[0x01 * 2] = 1;
        b[0x06 * 2] = 1;
        return Done(in, b);
      }
      return Aborted(in);
    case kSmartExecuteOffline: {
      Advance();
      const int sub = in.lbaLow;
      if (sub == 0) return Done(in);  // off-line data collection: nothing to collect
      if (sub == kSubcommandAbort) {
        if (run_ && scenario_.abortHonoured)
          End(1, RemainingAt(KindOf(run_->subcommand), clock_() - run_->start), 0);
        return Done(in);
      }
      if ((sub != kShort && sub != kExtended) || !scenario_.selfTestSupported || run_) return Aborted(in);
      run_ = Run{sub, clock_()};
      lastStart_ = run_->start;
      return Done(in);
    }
    default: return Aborted(in);
  }
}

AtaResult AtaDrive::Execute(const AtaRegisters& in, bool dataIn) {
  switch (in.command) {
    case kAtaIdentify: return Done(in, Identify());
    case kAtaSmart: return Smart(in, dataIn);
    case kAtaCheckPowerMode: {
      AtaResult r = Done(in);
      r.registers.count = 0xFF;  // active or idle
      return r;
    }
    default: return Aborted(in);
  }
}

}  // namespace tcmu_drive
