// The self-tests the simulated drives of this process run, by disk number:
// what the simulated ATA drive and the simulated NVMe admin service answer
// to a start, a status poll, the self-test log and the abort.
//
// A run goes through the steps its drive state gives (DriveState's
// selfTests): each status poll while it runs reports the next step and
// moves on, so a run advances exactly as often as it is asked and never
// with the clock. The step that ends the run reports its result; the run
// then enters the drive's self-test log. Runs belong to the process, as
// the drive's firmware belongs to the machine: a start in one process is
// not seen by another (the engine starts and watches its own run; an abort
// from the library's process finds none and is harmless). A drive state
// that says a self-test is already running shows one, of the short kind
// and half done, that no poll moves and only an abort ends.
//
// For the sim backends, and for tests that look at the drives' runs.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

enum class SelfTestStart { Started, Busy, NotSupported };

struct SelfTestStatus {
  bool running = false;
  int kind = 0;        // 1 short, 2 extended; 0 when none ever ran
  int percent = 0;     // done, of the running or last run
  int result = 0;      // of the last ended run (0 also when none ran)
  bool ended = false;  // a run has ended since the drive was first asked
};

struct SelfTestLogEntry {
  int kind = 1;
  int result = 0;
  int percent = 0;  // done when it ended
  std::uint32_t powerOnHours = 0;
};

// kind 1 short, 2 extended.
SelfTestStart StartSelfTest(int diskNumber, const DriveState& drive, int kind);
// Ends a running self-test with the result "aborted by the host"; true
// when one was running.
bool AbortSelfTest(int diskNumber, const DriveState& drive);
// The status now; a running run then moves on by one step.
SelfTestStatus PollSelfTest(int diskNumber, const DriveState& drive);
// The status now, without moving (the log's header).
SelfTestStatus PeekSelfTest(int diskNumber, const DriveState& drive);
// The ended runs, oldest first.
std::vector<SelfTestLogEntry> SelfTestLog(int diskNumber);
// Forgets every run and log: the drives of a machine newly installed or
// forgotten (InstallMachine, ResetMachine) have run nothing yet.
void ForgetSelfTests();

// ATA forms: the self-test execution status byte (SMART READ DATA byte
// 363) and the self-test log sector (log 06h).
std::uint8_t AtaSelfTestStatusByte(const SelfTestStatus& status);
std::vector<std::uint8_t> AtaSelfTestLogSector(const std::vector<SelfTestLogEntry>& log);
// NVMe form: the Device Self-test log page (06h), 564 bytes.
std::vector<std::uint8_t> NvmeSelfTestLogPage(const SelfTestStatus& status,
                                              const std::vector<SelfTestLogEntry>& log);

}  // namespace sim
