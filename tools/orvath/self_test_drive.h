// The drive's own self-test as the engine drives it, through the platform
// layer's drive service only (drive.h, nvme_admin.h), so that one engine
// serves the simulated, the Linux and the Windows drives.
//
// ATA: IDENTIFY DEVICE says whether SMART is there and on, SMART READ
// DATA whether the drive has the self-tests (byte 367: the capability the
// drive's SMART data gives, which some drives report more truly than
// IDENTIFY word 84); SMART
// EXECUTE OFF-LINE IMMEDIATE starts it (subcommand 1 short, 2 extended)
// or aborts it (127); SMART READ DATA's self-test execution status (byte
// 363: the result in the high nibble, Fh while running, the remaining work
// in tenths in the low nibble) is its progress; SMART READ LOG of log 06h
// gives the newest self-test log entry. The recommended polling time is
// SMART data byte 372 (short) or 373 (extended; FFh: the word at 375).
//
// NVMe: Identify Controller's OACS bit 4 says whether it can; Device
// Self-test (admin 14h, code 1 short, 2 extended, Fh abort) starts or
// aborts it; the Device Self-test log (06h) gives the current operation,
// its completion in percent and the newest result entry. The extended
// test's time is Identify's EDSTT (minutes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvath {

// Why a drive cannot run its self-test, as the engine says it.
enum class Unable { NoDrive, NoPassThrough, NotSupported, SmartDisabled, Busy, RequestFailed };

struct DriveStatus {
  bool running = false;
  int percent = 0;  // done
  int result = 0;   // the drive's result code when not running
  // Where an ended run stopped, when the drive says (ATA: the remaining
  // work it leaves in the status; NVMe has no such field).
  std::optional<int> stoppedAt;
};

struct LogEntry {
  int kind = 0;    // 1 short, 2 extended, 0 unknown
  int result = 0;  // the drive's result code
  std::optional<std::uint64_t> failingLba;
};

class SelfTestDrive {
 public:
  virtual ~SelfTestDrive() = default;

  virtual bool Nvme() const = 0;
  virtual const std::string& Model() const = 0;
  virtual const std::string& Serial() const = 0;

  // Whether the drive can run the self-test of that kind now; none when it
  // can. `detail` gets the text for the engine's output.
  virtual std::optional<Unable> Check(int kind, std::string& detail) = 0;
  // The drive's recommended time for the kind, in minutes, if it gives one.
  virtual std::optional<int> RecommendedMinutes(int kind) const = 0;
  virtual std::optional<Unable> Start(int kind, std::string& detail) = 0;
  // One status poll; none when the drive no longer answers.
  virtual std::optional<DriveStatus> Poll(std::string& detail) = 0;
  // The newest self-test log entry; none when the log cannot be read or is empty.
  virtual std::optional<LogEntry> Newest() = 0;
};

// Opens the drive of that number; null with `unable` and `detail` set
// when it cannot be opened or asked, or is not the drive the device list
// named under that number (platform/drive_list.h: NoDrive, and the
// detail says that the drives changed).
std::unique_ptr<SelfTestDrive> OpenSelfTestDrive(int diskNumber, Unable& unable, std::string& detail);

}  // namespace orvath
