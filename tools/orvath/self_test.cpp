// -f:1 / -f:2: the drive's own self-test (self_test_drive.h): the engine
// starts it, polls its status at the drive's pace and writes one progress
// tag per change, then writes the result file from the drive's result
// (outcome_table.h) and exits. Plain lines on the same stream say which
// drive, which test and why it stopped.
//
// On a simulated machine the device's self-test description also gives
// the engine's behaviour (docs/engine.md): the texts it writes for the
// drive's steps, its output mode, its pauses, its result file, packets and
// exit code, so that tests can give the library an engine that misbehaves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "platform/drive_list.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tools/orvath/console.h"
#include "tools/orvath/exit_codes.h"
#include "tools/orvath/local_time.h"
#include "tools/orvath/outcome_table.h"
#include "tools/orvath/pacing.h"
#include "tools/orvath/result_file.h"
#include "tools/orvath/runs.h"
#include "tools/orvath/self_test_drive.h"

namespace orvath {

namespace {

using Output = sim::SelfTest::Output;

// The pace on a real drive: a tenth of the drive's recommended time
// between polls, within these bounds; without a recommendation, the
// fallback of the kind. The pauses before it grow to it from the shortest.
constexpr int kMinPollMs = 1000;
constexpr int kMaxPollMs = 60000;
constexpr int kShortFallbackMs = 10000;
constexpr int kExtendedFallbackMs = 60000;

std::string Tag(const std::string& value) { return "<percent>" + value + "</percent>\n"; }

const char* KindName(int kind) { return kind == 2 ? "extended" : "short"; }

// Log lines of a busy engine that carry no progress, in writes of at most
// 4 KiB, until `bytes` have been written.
void Flood(int bytes) {
  std::string chunk;
  unsigned sector = 0;
  for (int written = 0; written < bytes;) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "Orvath: verify LBA 0x%08X .. 0x%08X ok\n", sector, sector + 255);
    sector += 256;
    chunk.append(line, static_cast<std::size_t>(n));
    written += n;
    if (chunk.size() > 4000 || written >= bytes) {
      Out().Write(chunk);
      chunk.clear();
    }
  }
}

// After 100 the reader may have stopped: these few lines stay far below
// any pipe's buffer, so the engine finishes without anyone taking them.
std::string Epilogue() {
  std::string text;
  for (int i = 1; i <= 4; ++i) text += "Orvath: finishing, step " + std::to_string(i) + " of 4\n";
  return text + "Orvath: writing the result file\n";
}

[[noreturn]] void HangUntilEnded() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The engine's output: plain lines wait for the next write, so that each
// tag goes out in one write together with what was said before it.
class Report {
 public:
  Report(const sim::SelfTest& behaviour, const Pacing& pacing) : behaviour_(behaviour), pacing_(pacing) {}

  void Say(const std::string& line) {
    if (behaviour_.output != Output::Silent) pending_ += "Orvath: " + line + "\n";
  }

  // A tag, with what was said before it and `then` after it, in one write.
  void Progress(const std::string& value, const std::string& then = {}) {
    const std::string tag = Tag(value);
    const std::string after = then.empty() ? std::string() : "Orvath: " + then + "\n";
    switch (behaviour_.output) {
      case Output::Tags: Flush(tag + after); break;
      case Output::MoreAfter100:
        Flush(tag + after);
        if (value == "100" && !epilogueDone_) EpilogueOnce();
        break;
      case Output::SplitTag:
        Flush(tag.substr(0, tag.size() / 2));
        pacing_.Pause(behaviour_.paceMs);
        Flush(tag.substr(tag.size() / 2) + after);
        break;
      case Output::Silent: break;
      case Output::Flood:
        if (!then.empty()) Say(then);
        break;
    }
  }

  // What is still to say, at the end of the run.
  void Finish() {
    if (behaviour_.output == Output::MoreAfter100 && !epilogueDone_) EpilogueOnce();
    Flush("");
  }

 private:
  void Flush(const std::string& after) {
    const std::string text = pending_ + after;
    pending_.clear();
    if (behaviour_.output != Output::Silent && !text.empty()) Out().Write(text);
  }

  void EpilogueOnce() {
    pending_ += Epilogue();
    epilogueDone_ = true;
  }

  const sim::SelfTest& behaviour_;
  const Pacing& pacing_;
  std::string pending_;
  bool epilogueDone_ = false;
};

int PollMs(const SelfTestDrive& drive, int kind) {
  const std::optional<int> minutes = drive.RecommendedMinutes(kind);
  if (!minutes) return kind == 2 ? kExtendedFallbackMs : kShortFallbackMs;
  const long long ms = static_cast<long long>(*minutes) * 60 * 1000 / 10;
  return static_cast<int>(std::clamp<long long>(ms, kMinPollMs, kMaxPollMs));
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

struct Target {
  std::optional<int> diskNumber;
  TestedDevice device;
  // What the device list says the drive is, read once as the test starts:
  // the drive opened must still be that one (platform/drive_list.h).
  std::optional<platform::DriveIdentity> listed;
};

// The device list's entry of the id, when the working folder has a list.
std::optional<platform::ListedDrive> ListedEntry(const std::optional<std::vector<platform::ListedDrive>>& list,
                                                 const std::string& id) {
  if (!list) return std::nullopt;
  for (const platform::ListedDrive& drive : *list)
    if (drive.mnemonic == id) return drive;
  return std::nullopt;
}

// The drive behind the engine's device id: on a simulated machine the
// device of that mnemonic; else the drive the device list names for it
// (the configuration run's disk_configuration.xml in the working folder),
// or, without a list, the number after the ":" of "<BUS>:<n>", as the
// configuration run names the machine's drives. An id that a list does not
// name is no device: its number may be another drive's by now.
std::optional<Target> FindTarget(const sim::Machine* machine, const std::string& id, const sim::Device** device) {
  Target target;
  target.device.mnemonic = id;
  const std::optional<std::vector<platform::ListedDrive>> list = platform::ReadDriveList();
  const std::optional<platform::ListedDrive> entry = ListedEntry(list, id);
  if (entry) target.listed = entry->identity;
  if (machine) {
    *device = machine->FindByMnemonic(id);
    if (!*device) return std::nullopt;
    target.diskNumber = (*device)->diskNumber;
    target.device.model = (*device)->model;
    target.device.serial = (*device)->serial;
    return target;
  }
  const std::size_t colon = id.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // An array's number counts arrays, not drives; it has no self-test of its own.
  if (id.substr(0, colon) == "RAID") return target;
  if (entry) {
    target.diskNumber = entry->number;
    return target;
  }
  if (list) return std::nullopt;
  const std::string digits = id.substr(colon + 1);
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  target.diskNumber = std::stoi(digits);
  return target;
}

// The drive's test from start to end; the outcome for the result file.
Outcome RunOnDrive(SelfTestDrive& drive, int diskNumber, int kind, const sim::SelfTest* script, const Pacing& pacing,
                   Report& report) {
  std::string detail;
  if (auto unable = drive.Check(kind, detail)) {
    if (*unable == Unable::Busy) {
      report.Say("a self-test is already running on drive " + std::to_string(diskNumber) + " (" + detail +
                 "): not starting another");
    } else {
      report.Say("cannot test drive " + std::to_string(diskNumber) + ": " + UnableOutcome(*unable).reason + " (" +
                 detail + ")");
    }
    return UnableOutcome(*unable);
  }
  if (auto unable = drive.Start(kind, detail)) {
    report.Say("the drive did not start its " + std::string(KindName(kind)) + " self-test: " +
               UnableOutcome(*unable).reason + " (" + detail + ")");
    return UnableOutcome(*unable);
  }
  const int pollMs = script ? script->paceMs : PollMs(drive, kind);
  report.Say(std::string("started the drive's ") + KindName(kind) + " self-test; polling every " +
             (script ? std::to_string(pollMs) + " ms" : std::to_string(pollMs / 1000) + " s"));

  std::optional<int> lastPercent;
  // On a real drive the first poll comes after the shortest pause and each
  // pause doubles up to the pace: a test that ends at once (or a drive that
  // refused it silently) is seen at once, a long one costs few polls.
  int pauseMs = script ? pollMs : std::min(kMinPollMs, pollMs);
  for (std::size_t poll = 0;; ++poll) {
    pacing.Pause(pauseMs);
    if (!script) pauseMs = std::min(pauseMs * 2, pollMs);
    const std::optional<DriveStatus> status = drive.Poll(detail);
    if (!status) {
      report.Say("the drive stopped answering: " + detail);
      report.Finish();
      return LostOutcome();
    }
    Outcome outcome;
    if (!status->running) {
      // The newest log entry tells the result; the status, where the log
      // has no entry of this run.
      int result = status->result;
      std::optional<LogEntry> entry = drive.Newest();
      if (entry && (entry->kind == kind || entry->kind == 0)) result = entry->result;
      outcome = drive.Nvme() ? NvmeOutcome(result) : AtaOutcome(result);
      std::string line = "the self-test ended";
      if (!outcome.passed && status->stoppedAt) line += " at " + std::to_string(*status->stoppedAt) + " %";
      line += ": " + outcome.reason + " (result " + std::to_string(result) + ")";
      if (!outcome.passed && entry && entry->failingLba) line += ", first failing LBA " + Hex(*entry->failingLba);
      if (script && poll < script->progress.size())
        report.Progress(script->progress[poll], line);
      else if (!script && outcome.passed && lastPercent != 100)
        report.Progress("100", line);
      else
        report.Say(line);
      report.Finish();
      return outcome;
    }
    if (script) {
      if (poll < script->progress.size()) report.Progress(script->progress[poll]);
    } else if (status->percent != lastPercent) {
      report.Progress(std::to_string(status->percent));
      lastPercent = status->percent;
    }
  }
}

}  // namespace

int RunSelfTest(const sim::Machine* machine, const SelfTestRequest& request,
                std::chrono::system_clock::time_point started) {
  const sim::Device* simDevice = nullptr;
  const std::optional<Target> found = FindTarget(machine, *request.deviceId, &simDevice);
  if (!found) {
    Err().Write("Orvath: no device \"" + *request.deviceId + "\" on this machine\n");
    return kExitNoDevice;
  }
  Target target = *found;
  // A real drive's engine behaves as the description's defaults say.
  const sim::SelfTest defaults;
  const sim::SelfTest& behaviour = simDevice ? simDevice->SelfTestOf(request.testKind) : defaults;
  const sim::SelfTest* script = simDevice ? &behaviour : nullptr;
  const Pacing pacing(machine ? machine->engineGate : std::nullopt);
  Report report(behaviour, pacing);

  if (behaviour.output == Output::Flood) Flood(behaviour.floodBytes);
  Outcome outcome;
  if (!target.diskNumber) {
    report.Say("cannot test " + target.device.mnemonic + ": it names no drive of its own");
    outcome = UnableOutcome(Unable::NoDrive);
  } else {
    const int disk = *target.diskNumber;
    // Every open of the drive during the test, and each of its NVMe
    // commands, is checked against the listed drive held here.
    std::optional<platform::ScopedListedDrive> held;
    if (target.listed) held.emplace(platform::ListedDrive{target.device.mnemonic, disk, *target.listed});
    Unable unable = Unable::NoDrive;
    std::string detail;
    std::unique_ptr<SelfTestDrive> drive = OpenSelfTestDrive(disk, unable, detail);
    if (!drive) {
      report.Say("cannot test drive " + std::to_string(disk) + ": " + detail);
      outcome = UnableOutcome(unable);
    } else {
      if (!drive->Model().empty()) target.device.model = drive->Model();
      if (!drive->Serial().empty()) target.device.serial = drive->Serial();
      report.Say("testing " + target.device.mnemonic + ", drive " + std::to_string(disk) + " (" +
                 (drive->Nvme() ? "NVMe" : "ATA") + ", " + target.device.model + "): " + KindName(request.testKind) +
                 " self-test");
      outcome = RunOnDrive(*drive, disk, request.testKind, script, pacing, report);
    }
  }
  report.Finish();

  pacing.Pause(behaviour.lingerMs);
  if (behaviour.hang) HangUntilEnded();

  using ResultFile = sim::SelfTest::ResultFile;
  if (behaviour.resultFile != ResultFile::Missing) {
    std::vector<ResultPacket> packets;
    // The machine's packet in place of the drive's, where it gives one.
    const bool scripted = behaviour.outcome == sim::SelfTest::Outcome::Fail || behaviour.errorCode != 0 ||
                          behaviour.deviceStatus.has_value();
    if (scripted) {
      const bool failed = behaviour.outcome == sim::SelfTest::Outcome::Fail;
      packets.push_back({behaviour.deviceStatus.value_or(failed ? "Fail" : "Pass"), behaviour.errorCode});
    } else {
      packets.push_back({outcome.passed ? "Pass" : "Fail", outcome.errorCode});
    }
    for (const auto& extra : behaviour.extraPackets) packets.push_back({extra.deviceStatus, extra.errorCode});

    auto now = platform::UtcNow();
    std::string start = StampOf(started);
    std::string end = StampOf(now);
    if (behaviour.resultFile == ResultFile::Stale) {
      start = StampOf(now - std::chrono::hours(1));
      end = start;
    }
    try {
      platform::WriteWholeFile(platform::ToUtf16(request.outputName),
                               ResultFileText(target.device, request.testKind, packets, start, end,
                                              behaviour.resultFile == ResultFile::Malformed));
    } catch (const platform::PlatformError& e) {
      Err().Write("Orvath: " + e.message() + "\n");
      return kExitWriteFailed;
    }
  }
  return behaviour.exitCode;
}

}  // namespace orvath
