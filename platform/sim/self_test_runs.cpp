// The simulated drives' self-tests (self_test_runs.h).
#include "platform/sim/self_test_runs.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/lock.h"

namespace sim {
namespace {

// Keeps the self-test state of each disk in one process-wide table and encodes it as ATA and NVMe
// log bytes. A start copies the planned steps into the disk's entry, polls walk through them, and
// the last step or an abort goes through End, which adds the log entry. Functions that touch the
// table hold its one lock for the whole call, and the helpers taking a DiskRuns rely on that. The
// encoders work only on the status and log passed to them.
constexpr int kReadFailure = 7;  // ATA; NVMe's failed segment is 7 as well
constexpr std::uint32_t kFirstPowerOnHours = 1000;

// The steps are the run's own copy, so a later change of the drive state does not alter a run in
// progress. kind, percent and result describe the current run, or the last one once it has ended.
struct DiskRuns {
  bool running = false;
  int kind = 0;
  std::size_t step = 0;
  DriveState::SelfTestSteps steps;
  int percent = 0;
  int result = 0;
  bool ended = false;
  bool foreignEnded = false;  // the run the drive state says is running was aborted
  std::vector<SelfTestLogEntry> log;
};

struct Registry {
  platform::SlimLock lock;
  std::map<int, DiskRuns> disks;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives for the process: drives answer until exit
  return *registry;
}

// A run started here takes precedence over the one the drive state claims. foreignEnded is needed
// because the drive state still says "running" after an abort.
bool ForeignRunning(const DiskRuns& runs, const DriveState& drive) {
  return drive.selfTestRunning && !runs.foreignEnded && !runs.running;
}

// For the claimed run, result and ended keep their defaults, whatever earlier runs left in the
// entry.
SelfTestStatus StatusOf(const DiskRuns& runs, const DriveState& drive) {
  SelfTestStatus status;
  if (ForeignRunning(runs, drive)) {
    status.running = true;
    status.kind = 1;
    status.percent = 50;
    return status;
  }
  status.running = runs.running;
  status.kind = runs.kind;
  status.percent = runs.percent;
  status.result = runs.result;
  status.ended = runs.ended;
  return status;
}

// Logs the entry's kind and percent, so both must be set before the call. The hours are computed
// before the entry is added: the first run gets 1000, the next 1001.
void End(DiskRuns& runs, int result) {
  runs.running = false;
  runs.result = result;
  runs.ended = true;
  runs.log.push_back({runs.kind, result, runs.percent,
                      kFirstPowerOnHours + static_cast<std::uint32_t>(runs.log.size())});
}

// The result must fit the low four bits of the ATA status byte. 35 percent done leaves 6; 0
// percent would give 10 and is held at 9.
int RemainingTenths(int percent) { return std::clamp((100 - percent) / 10, 0, 9); }

void PutLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Derived from the percent alone, so the ATA and NVMe logs name the same block for a failure: 40
// percent gives 0x128000.
std::uint32_t FailingLba(int percent) { return 0x00100000u + static_cast<std::uint32_t>(percent) * 0x1000u; }

}  // namespace

SelfTestStart StartSelfTest(int diskNumber, const DriveState& drive, int kind) {
  // An ATA drive also needs SMART enabled, an NVMe drive does not. A refusal here leaves the table
  // untouched.
  if (!drive.selfTestSupported || (!drive.nvme && !drive.smartEnabled)) return SelfTestStart::NotSupported;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  DiskRuns& runs = registry.disks[diskNumber];
  if (runs.running || ForeignRunning(runs, drive)) return SelfTestStart::Busy;
  runs.running = true;
  runs.kind = kind;
  runs.step = 0;
  // Kind 2 takes the second set of steps; any other kind takes the first.
  runs.steps = drive.selfTests[kind == 2 ? 1 : 0];
  runs.percent = 0;
  runs.result = 0;
  return SelfTestStart::Started;
}

bool AbortSelfTest(int diskNumber, const DriveState& drive) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  DiskRuns& runs = registry.disks[diskNumber];
  if (ForeignRunning(runs, drive)) {
    // The claimed run never went through StartSelfTest, so its kind and percent are filled in here
    // for End to log.
    runs.foreignEnded = true;
    runs.kind = 1;
    runs.percent = 50;
    End(runs, 1);
    return true;
  }
  if (!runs.running) return false;
  End(runs, 1);
  return true;
}

SelfTestStatus PollSelfTest(int diskNumber, const DriveState& drive) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  DiskRuns& runs = registry.disks[diskNumber];
  if (runs.running) {
    // Holds the index at the last percent when the steps run past the list, which must have at
    // least one. With percents 10, 50, 90 and lastStep 2, three polls report 10, 50 and 90, and
    // the third already returns the run as ended.
    const std::size_t step = std::min(runs.step, runs.steps.percents.size() - 1);
    runs.percent = runs.steps.percents[step];
    if (step >= runs.steps.lastStep) {
      End(runs, runs.steps.result);
    } else {
      ++runs.step;
    }
  }
  return StatusOf(runs, drive);
}

SelfTestStatus PeekSelfTest(int diskNumber, const DriveState& drive) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  return StatusOf(registry.disks[diskNumber], drive);
}

std::vector<SelfTestLogEntry> SelfTestLog(int diskNumber) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  // Uses find because operator[] would create an entry for a disk that was only asked about. The
  // log is returned as a copy, usable after the lock is released.
  auto found = registry.disks.find(diskNumber);
  return found == registry.disks.end() ? std::vector<SelfTestLogEntry>{} : found->second.log;
}

void ForgetSelfTests() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.lock);
  // This also drops foreignEnded, so a drive state that claims a running test shows it again.
  registry.disks.clear();
}

// The high four bits hold the state, 0xF while running, and the low four the tenths left. Running
// at 50 percent gives 0xF5; a read failure at 40 percent gives 0x76.
std::uint8_t AtaSelfTestStatusByte(const SelfTestStatus& status) {
  if (status.running) return static_cast<std::uint8_t>(0xF0 | RemainingTenths(status.percent));
  if (status.result == 0) return 0;
  return static_cast<std::uint8_t>((status.result & 0x0F) << 4 | RemainingTenths(status.percent));
}

std::vector<std::uint8_t> AtaSelfTestLogSector(const std::vector<SelfTestLogEntry>& log) {
  constexpr std::size_t kDescriptors = 21;
  constexpr std::size_t kDescriptorSize = 24;
  std::vector<std::uint8_t> sector(512, 0);
  PutLittleEndian(&sector[0], 0x0001, 2);  // revision
  // The descriptors fill in turn and wrap; byte 508 names the newest (1-based).
  for (std::size_t i = 0; i < log.size(); ++i) {
    const SelfTestLogEntry& entry = log[i];
    // With 25 entries, the last four overwrite slots 0 to 3 and byte 508 becomes 4. The 21
    // descriptors end at byte 505, clear of that index.
    std::uint8_t* d = &sector[2 + (i % kDescriptors) * kDescriptorSize];
    // A reused slot may hold the failing block of an older run, which an entry without a read
    // failure would not overwrite.
    std::fill(d, d + kDescriptorSize, 0);
    d[0] = static_cast<std::uint8_t>(entry.kind);  // the subcommand that started it
    SelfTestStatus ended;
    ended.result = entry.result;
    ended.percent = entry.percent;
    d[1] = AtaSelfTestStatusByte(ended);
    PutLittleEndian(d + 2, entry.powerOnHours, 2);
    if (entry.result == kReadFailure) PutLittleEndian(d + 5, FailingLba(entry.percent), 4);
  }
  sector[508] = log.empty() ? 0 : static_cast<std::uint8_t>((log.size() - 1) % kDescriptors + 1);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < sector.size(); ++i) sum = static_cast<std::uint8_t>(sum + sector[i]);
  // Makes the 512 bytes add up to 0 modulo 256, so it must follow every other write. A sum of 0
  // gives 0x100, which the cast turns into 0.
  sector.back() = static_cast<std::uint8_t>(0x100 - sum);
  return sector;
}

std::vector<std::uint8_t> NvmeSelfTestLogPage(const SelfTestStatus& status,
                                              const std::vector<SelfTestLogEntry>& log) {
  constexpr std::size_t kEntries = 20;
  constexpr std::size_t kEntrySize = 28;
  std::vector<std::uint8_t> page(4 + kEntries * kEntrySize, 0);
  page[0] = status.running ? static_cast<std::uint8_t>(status.kind) : 0;
  page[1] = status.running ? static_cast<std::uint8_t>(status.percent & 0x7F) : 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::uint8_t* e = &page[4 + i * kEntrySize];
    // Unused entries need an explicit mark, since a zero result code means a test completed
    // without error.
    if (i >= log.size()) {
      e[0] = 0x0F;  // entry not used
      continue;
    }
    const SelfTestLogEntry& entry = log[log.size() - 1 - i];  // newest first
    // Kind above, result below: an extended test with a read failure gives 0x27.
    e[0] = static_cast<std::uint8_t>((entry.kind & 0x0F) << 4 | (entry.result & 0x0F));
    PutLittleEndian(e + 4, entry.powerOnHours, 8);
    if (entry.result == kReadFailure) {
      e[1] = 1;     // the segment that failed
      e[2] = 0x03;  // namespace and failing LBA valid
      PutLittleEndian(e + 12, 1, 4);
      PutLittleEndian(e + 16, FailingLba(entry.percent), 8);
    }
  }
  return page;
}

}  // namespace sim
