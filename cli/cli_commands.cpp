#include "cli/cli_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/ata_smart_read.h"
#include "cli/device_table.h"
#include "cli/drive_facts.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/health_rules.h"
#include "cli/test_detail.h"
#include "cli/history_recording.h"
#include "cli/printable.h"
#include "cli/run_folder.h"
#include "cli/progress_display.h"
#include "cli/run_control.h"
#include "cli/smart_table.h"
#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "platform/errors.h"
#include "platform/clock.h"
#include "platform/disk_names.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/nvme_admin.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/result_evaluation.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;
using platform::ToUtf8;
using StorageDiag::STATUSCODE;

// A bare name, so the log is looked for in the current folder; the same name is shown to the user
// in the smart report.
constexpr char16_t kSmartLog[] = u"disk_smart_data.txt";

// The working folder, held for the whole command: the library takes the
// same lock again for each of its runs, and another command or host in the
// folder waits for it (platform::kWorkingFolderWaitMs at most) or is
// refused. Taken once the folder is known to be writable, so that a folder
// that is not says so.
class FolderHold {
 public:
  FolderHold() {
    if (!lock_.Held()) throw CommandError{kExitFolderBusy, lock_.Refusal()};
  }

 private:
  platform::WorkingFolderLock lock_;
};

}  // namespace

// The device list; a list that comes back empty is explained when the
// engine or the inventory is the cause (failure_causes.h).
std::vector<ListedDevice> Discover(StorageDiag::DiagWrapper& wrapper, RunControl& control) {
  RemoveStale(StorageDiag::kConfigurationFile);
  try {
    const RunControl::Discovery discovery(control);
    // The list's text is the host's; the records of the same call are ours.
    wrapper.GetConfiguration();
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) throw;
    throw CommandError{kExitEngineFailed, "the disk test engine wrote a configuration file that cannot be read: " +
                                              error.message()};
  }
  std::vector<ListedDevice> devices = ListedDevices(wrapper.Devices());
  for (ListedDevice& device : devices)
    if (device.kind == u"Disk Drive" && device.diskNumber >= 0)
      device.kernelName = platform::KernelDiskName(device.diskNumber).value_or("");
  if (devices.empty()) ExplainEmptyDiscovery();
  return devices;
}

static std::string NoSuchDevice(const Options& options, const std::vector<ListedDevice>& devices) {
  const std::string named = options.drive ? "drive " + std::to_string(*options.drive)
                                          : "device '" + Printable(options.device) + "'";
  return "unknown " + named + ": " +
         (devices.empty() ? std::string("no storage devices were found")
                          : "'storagediag list' shows the " + std::to_string(devices.size()) + " device(s)");
}

ListedDevice Resolve(const Options& options, const std::vector<ListedDevice>& devices) {
  std::optional<ListedDevice> device;
  if (options.drive) {
    device = FindDrive(devices, *options.drive);
  } else if (const PathNaming path = DriveOfPath(options.device); path.isPath) {
    if (!path.driveNumber)
      throw CommandError{kExitCannotRun, "'" + Printable(options.device) +
                                             "' names no drive of this machine (a whole disk such as /dev/sda or "
                                             "/dev/nvme0n1, or a link to one; 'storagediag list' shows the drives)"};
    device = FindDrive(devices, *path.driveNumber);
  } else {
    device = FindDevice(devices, options.device);
  }
  if (!device) throw CommandError{kExitCannotRun, NoSuchDevice(options, devices)};
  return *device;
}

namespace {

json DeviceJson(const ListedDevice& device) {
  return {{"row", device.row},
          {"model", ToUtf8(device.model)},
          {"serial", ToUtf8(device.serial)},
          {"deviceId", ToUtf8(device.deviceId)},
          {"kind", ToUtf8(device.kind)},
          {"engineDeviceId", ToUtf8(device.engineDeviceId)},
          {"diskNumber", device.diskNumber},
          {"kernelName", device.kernelName.empty() ? json(nullptr) : json(device.kernelName)}};
}

// The second line is indented by nine spaces, the width of "Device:  ", so the device id stands
// under the row number.
std::string DeviceLines(const ListedDevice& device) {
  return "Device:  " + std::to_string(device.row) + "  " + Printable(device.model) +
         (device.serial.empty() ? "" : "  (serial " + Printable(device.serial) + ")") + "\n         " +
         Printable(device.deviceId) + "\n";
}

// Keep this in step with ExitCodeOf. The words are more than display text: TestCommand compares
// the outcome with "cancelled" to find timeouts and engine failures, so a changed word must be
// changed there too.
const char* OutcomeOf(STATUSCODE status) {
  switch (status) {
    case STATUSCODE::Passed: return "passed";
    case STATUSCODE::Failed: return "failed";
    case STATUSCODE::Cancelled: return "cancelled";
    case STATUSCODE::Warning: return "warning";
    case STATUSCODE::UnknownDevice: return "unknown device";
    default: return "error";
  }
}

// UnknownDevice shares its code with the failure Resolve throws, so a script sees one code whether
// the device is missed before the test or by it. A status not named here counts as a test error.
int ExitCodeOf(STATUSCODE status) {
  switch (status) {
    case STATUSCODE::Passed: return kExitPassed;
    case STATUSCODE::Failed: return kExitFailed;
    case STATUSCODE::Cancelled: return kExitCancelled;
    case STATUSCODE::Warning: return kExitWarning;
    case STATUSCODE::UnknownDevice: return kExitCannotRun;
    default: return kExitTestError;
  }
}

// The log's lines without their line ends (the log is written with CR LF).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line, but empty lines inside the text are kept:
  // "a\r\n\r\nb\r\n" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // For a last line without a line end this becomes size + 1, which also ends the loop.
    start = end + 1;
  }
  return lines;
}

// The cancel every stop of a command goes through.
std::function<void()> CancelOf(StorageDiag::DiagWrapper& wrapper) {
  // Holds the wrapper by reference, so the wrapper must outlive the RunControl that keeps this
  // function. The commands declare the wrapper first, which makes it the last of the two to be
  // destroyed.
  return [&wrapper] { wrapper.SetCancelFlag(true); };
}

// This run's SMART data log of the drive, the old one removed first so
// that a run that fails never shows it; its text, read once for the
// command.
std::string WriteSmartLog(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  RemoveStale(kSmartLog);
  const bool written = wrapper.StorageTest->GetSMARTData(driveNumber);
  std::fflush(stdout);
  if (!written || !platform::FileExists(kSmartLog)) ExplainSmartFailure(driveNumber);
  return platform::ReadWholeFile(kSmartLog);
}

using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::IHealthInfo;

// The drive's NVMe health values that this command's SMART data log run
// has read, if it read them.
std::optional<NvmeHealth> NvmeHealthReadBy(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  const std::uint8_t drive = static_cast<std::uint8_t>(driveNumber);
  const NvmeHealthRecord* read = wrapper.StorageTest->StorageDiagnostics().LastNvmeHealth(drive);
  return read ? std::optional(NvmeHealthOf(*read)) : std::nullopt;
}

// The drive's NVMe health values: those the command's log run has read, so
// that the health log is read once per command; else (the run read none,
// or there was none) read now. None without a health object (an ATA drive).
std::optional<NvmeHealth> ReadNvmeHealth(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  if (std::optional<NvmeHealth> read = NvmeHealthReadBy(wrapper, driveNumber)) return read;
  TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(static_cast<std::uint32_t>(driveNumber)));
  if (!health) return std::nullopt;
  return NvmeHealthOf(*health);
}

// The ATA attributes of the drive, read whole (48-bit raw values, flags)
// after the log run; the log run's own records where the drive no longer
// answers the second read. None for a drive the log run read none of (an
// NVMe drive).
std::vector<AtaAttributeRow> ReadAtaRows(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  if (const std::optional<AtaSmartSectors> sectors = ReadAtaSmartSectors(driveNumber)) return AtaRows(*sectors);
  const ST_DRIVE_SMART* block =
      wrapper.StorageTest->StorageDiagnostics().LastAttributes(static_cast<std::uint8_t>(driveNumber));
  if (block == nullptr || block->driveNumber != driveNumber) return {};
  return AtaRows(*block);
}

// A RAID volume has no SMART data of its own: the array's own checks are
// the test's, and its member drives are devices of their own where the
// system shows them.
[[noreturn]] void ThrowRaidVolume(const ListedDevice& device, const char* command) {
  throw CommandError{kExitCannotRun,
                     "device " + std::to_string(device.row) + " is a RAID volume: it has no SMART data of its own. '" +
                         "storagediag test " + std::to_string(device.row) +
                         "' runs its RAID checks (controller link, volume health, device node); its member drives "
                         "are reached by 'storagediag " + command +
                         " DEVICE' where 'storagediag list' shows them as disks (on Linux the members of an md "
                         "array), and not at all where the RAID controller hides them"};
}

// The rule that gave a test's verdict, from its result entry's message.
std::string DecidedBy(const std::string& message, STATUSCODE status) {
  if (message == "Storage Test Passed")
    return "the self-test passed, no wear-level warning, no failure predicted";
  if (message == "SMART SSD Wear Level Warning") return "the wear-level rule (attribute 173 or 177 in the SMART data log)";
  if (message == "SMART Predict Failure status Warning") return "the failure prediction (counted as a warning)";
  if (message == "Storage Test Failed" && status == STATUSCODE::Failed)
    return "the drive's self-test result (a disk failure)";
  if (message == "Storage Test Internal Error")
    return "a test error: the engine's result is no disk failure, or the SMART data log could not be written";
  if (message == "Storage Test Cancelled") return "the test was cancelled, or the engine left no result of this test";
  if (message == "Invalid Disk Device ID") return "the device is not in the list";
  return "an exception while the test ran";
}

}  // namespace

int ListCommand(const Options& options, CliOutput& output) {
  const RunFolder folder(options.workDir);
  const FolderHold hold;
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  const std::vector<ListedDevice> devices = Discover(wrapper, control);
  control.ThrowIfInterrupted();
  if (options.json) {
    json list = json::array();
    for (const ListedDevice& device : devices) list.push_back(DeviceJson(device));
    WriteJson(output, {{"command", "list"}, {"devices", list}, {"exitCode", kExitPassed}});
  } else if (devices.empty()) {
    output.Out("No storage devices found.\n");
  } else {
    output.Out(FormatTable(devices));
  }
  return kExitPassed;
}

int TestCommand(const Options& options, CliOutput& output) {
  const RunFolder folder(options.workDir);
  const FolderHold hold;
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));

  const std::vector<ListedDevice> devices = Discover(wrapper, control);
  control.ThrowIfInterrupted("cancelled before the test started");
  const ListedDevice device = Resolve(options, devices);
  if (device.kind == u"Disk Drive" && device.diskNumber >= 0) ThrowIfAccessDenied(device.diskNumber);

  const std::int32_t testId = options.longTest ? 1 : 0;
  const bool asJson = options.json;
  if (!asJson) output.Out(DeviceLines(device));

  // In a JSON run, and as JSON lines, the progress is a diagnostic.
  const bool onErr = asJson || options.progress == ProgressStyle::Json;
  const ProgressDisplay::Style style = options.progress == ProgressStyle::Json ? ProgressDisplay::Style::Json
                                       : (onErr ? output.ErrIsTerminal() : output.OutIsTerminal())
                                           ? ProgressDisplay::Style::Bar
                                           : ProgressDisplay::Style::Plain;
  ProgressDisplay display([&](std::string_view text) { onErr ? output.Err(text) : output.Out(text); }, style);
  std::string testName;
  const StorageDiag::RunTestCallback progress = [&](StorageDiag::CallbackData& data) {
    // The test clears the cancel flag as it starts: a stop that came
    // before is asked for again at its announcement.
    if (control.StopRequested()) wrapper.SetCancelFlag(true);
    if (testName.empty()) testName = Printable(data.TestName);
    display.Show(data.PercentageComplete, testName);
    output.Log(ProgressDisplay::PlainLine(data.PercentageComplete, testName) + "\n");
  };
  control.TestStarted();
  if (options.timeout) control.StartTimeout(*options.timeout);
  const bool returned = wrapper.RunTest(testId, device.deviceId, progress);
  control.StopTimeout();
  display.Finish();
  std::fflush(stdout);

  const std::u16string verdict = wrapper.GetResults();
  const std::shared_ptr<StorageDiag::ResultList> entries = wrapper.GetResultList();
  std::string outcome = "error";
  int exitCode = kExitTestError;
  json results = json::array();
  std::string resultLines;
  std::string decidedBy;
  if (entries) {
    for (const StorageDiag::ResultEntry& entry : *entries) {
      const auto& [entryTestId, entryDevice, info, message, status] = entry;
      decidedBy = DecidedBy(ToUtf8(message), status);
      outcome = OutcomeOf(status);
      exitCode = ExitCodeOf(status);
      results.push_back({{"testId", entryTestId},
                         {"deviceId", ToUtf8(entryDevice)},
                         {"info", ToUtf8(info)},
                         {"message", ToUtf8(message)},
                         {"status", static_cast<int>(status)},
                         {"outcome", OutcomeOf(status)}});
      resultLines += "Result:  test " + std::to_string(entryTestId) + ", " + Printable(entryDevice) + ", \"" +
                     Printable(message) + "\", status " + std::to_string(static_cast<int>(status)) + " (" +
                     OutcomeOf(status) + ")\n";
    }
  }
  // A cancel nobody asked for (no Ctrl-C, no timeout, no request to end)
  // is the engine's failure: it left no result file of this test. Only
  // then is its cause looked for, which writes into the working folder and
  // starts the engine: never while the program is ending and removing it.
  std::string problem;
  if (outcome == "cancelled" && control.TimedOut()) {
    outcome = "timed out";
    exitCode = kExitTimedOut;
    problem = "the test ran longer than the timeout and was cancelled";
  } else if (outcome == "cancelled" && !control.StopRequested()) {
    outcome = "engine failed";
    exitCode = kExitEngineFailed;
    // Not "ended by itself": the library also ends an engine it cannot
    // watch, and its console line says so.
    problem = "the disk test engine left no result file of this test, and nobody cancelled it "
              "(--verbose shows the system's messages, which say why)";
    // Where the cause can be found now, it is named.
    if (std::string folder = WorkingFolderProblem(); !folder.empty()) {
      exitCode = kExitNotWritable;
      problem = "the disk test engine could not write its result file: " + folder;
    } else if (std::string start = EngineStartProblem(); !start.empty()) {
      problem = "the disk test engine Orvath.exe could not be started: " + start;
    }
  }

  // A drive's failed run in the drive's own words; and health's verdict of
  // the drive where it differs from the test's, with the rule that gave it.
  const bool driveTest = device.kind != u"RAID";
  std::optional<TestDetail> detail;
  if (driveTest && (outcome == "failed" || outcome == "error")) detail = ReadTestDetail(device.engineDeviceId);
  json health = nullptr;
  std::string healthNote;
  std::optional<NvmeHealth> nvme;  // the health log's values, once read
  if (driveTest && device.diskNumber >= 0 && device.diskNumber <= 255 &&
      (outcome == "passed" || outcome == "warning" || outcome == "failed")) {
    HealthFacts facts;
    const std::string message = entries && !entries->empty() ? ToUtf8(std::get<3>(entries->back())) : "";
    facts.wearWarning = message == "SMART SSD Wear Level Warning";
    facts.failurePredicted = message == "SMART Predict Failure status Warning";
    facts.ata = ReadAtaRows(wrapper, device.diskNumber);
    if (facts.ata.empty()) nvme = facts.nvme = ReadNvmeHealth(wrapper, device.diskNumber);
    const std::vector<HealthReason> reasons = HealthReasons(facts);
    const HealthVerdict verdict = VerdictOf(reasons);
    const HealthReason* decided = DecidingReason(reasons);
    const HealthVerdict testVerdict = outcome == "passed"    ? HealthVerdict::Passed
                                      : outcome == "warning" ? HealthVerdict::Warning
                                                             : HealthVerdict::Failed;
    health = {{"outcome", VerdictOutcome(verdict)},
              {"decidedBy", decided ? json(decided->rule) : json(nullptr)},
              {"reasons", ReasonsJson(reasons)}};
    if (verdict != testVerdict)
      healthNote = std::string(VerdictText(verdict)) +
                   (decided ? " by " + decided->rule + ": " + decided->text : std::string(": no rule of health is met")) +
                   "; the test's verdict rests on " + decidedBy + " ('storagediag health " + std::to_string(device.row) +
                   "' shows every rule)";
  }

  if (device.kind == u"Disk Drive" && !control.Interrupted())
    RecordSnapshot(options, output, device.diskNumber, "test", outcome, std::nullopt,
                   nvme ? nvme : NvmeHealthReadBy(wrapper, device.diskNumber));
  if (asJson) {
    json document = {{"command", "test"},
                     {"device", DeviceJson(device)},
                     {"test", {{"id", testId}, {"long", options.longTest}, {"name", testName}}},
                     {"progress", display.Values()},
                     {"returned", returned},
                     {"verdict", ToUtf8(verdict)},
                     {"results", results},
                     {"outcome", outcome},
                     {"decidedBy", decidedBy},
                     {"driveResult", detail ? DetailJson(*detail) : json(nullptr)},
                     {"health", health},
                     {"interrupted", control.Interrupted()},
                     {"timedOut", control.TimedOut()},
                     {"exitCode", exitCode}};
    if (!problem.empty()) document["error"] = problem;
    WriteJson(output, document);
  } else {
    std::string text = "Verdict: " + Printable(verdict) + "\n" + resultLines;
    if (!decidedBy.empty()) text += "Decided: " + decidedBy + "\n";
    if (detail) text += "Drive:   " + Printable(platform::ToUtf16(DetailText(*detail))) + "\n";
    if (!healthNote.empty()) text += "Health:  " + healthNote + "\n";
    output.Out(text);
  }
  if (!problem.empty()) output.Err("storagediag: " + problem + "\n");
  return exitCode;
}

int SmartCommand(const Options& options, CliOutput& output) {
  const RunFolder folder(options.workDir);
  const FolderHold hold;
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  std::optional<ListedDevice> device;
  int driveNumber = options.drive.value_or(-1);
  if (!options.drive) {
    device = Resolve(options, Discover(wrapper, control));
    control.ThrowIfInterrupted();
    driveNumber = device->diskNumber;
    if (device->kind == u"RAID") ThrowRaidVolume(*device, "smart");
    if (driveNumber < 0 || driveNumber > 255)
      throw CommandError{kExitCannotRun, "device '" + Printable(options.device) + "' has no physical drive number"};
  }
  control.WaitingFor("the SMART data of drive " + std::to_string(driveNumber));
  const std::vector<std::string> lines = LinesOf(WriteSmartLog(wrapper, driveNumber));
  control.ThrowIfInterrupted();
  const std::vector<AtaAttributeRow> ata = ReadAtaRows(wrapper, driveNumber);
  const std::optional<NvmeHealth> nvme = ata.empty() ? ReadNvmeHealth(wrapper, driveNumber) : std::nullopt;
  // No values may mean a drive that changed while it was read: then say so
  // rather than show an empty table under its row.
  if (ata.empty() && !nvme) ThrowIfDriveChanged(driveNumber);
  const bool failingNow = std::any_of(ata.begin(), ata.end(), [](const AtaAttributeRow& row) { return row.FailingNow(); }) ||
                          (nvme && nvme->criticalWarning != 0);
  const int exitCode = failingNow ? kExitSmartFailing : kExitPassed;
  RecordSnapshot(options, output, driveNumber, "smart", "", std::nullopt, nvme);

  if (options.json) {
    json document = {{"command", "smart"}, {"drive", driveNumber}};
    if (device) document["device"] = DeviceJson(*device);
    document["bus"] = !ata.empty() ? "ata" : nvme ? "nvme" : "unknown";
    document["attributes"] = AtaJson(ata);
    document["nvme"] = nvme ? NvmeJson(*nvme) : json(nullptr);
    document["written"] = true;
    // The log stays only in a folder --work-dir named.
    document["file"] = folder.Private() ? json(nullptr) : json(ToUtf8(platform::JoinPath(folder.Path(), kSmartLog)));
    document["lines"] = lines;
    document["exitCode"] = exitCode;
    WriteJson(output, document);
    return exitCode;
  }
  std::string text = device ? DeviceLines(*device) : "Drive:   " + std::to_string(driveNumber) + "\n";
  if (!ata.empty())
    text += "\n" + FormatAtaTable(ata);
  else if (nvme)
    text += "\n" + FormatNvmeTable(*nvme);
  else
    text += "\nThe drive reports no SMART attributes.\n";
  if (failingNow) text += "\nThe drive reports a value failing now (the WHEN_FAILED column, or the critical warning).\n";
  text += folder.Private() ? std::string("\nThe SMART data log was written for this run and removed with its folder "
                                         "(--work-dir DIR keeps it).\n")
                           : "\nThe SMART data log is in " + Printable(platform::JoinPath(folder.Path(), kSmartLog)) + ".\n";
  output.Out(text);
  return exitCode;
}

void ReadHealthFacts(StorageDiag::DiagWrapper& wrapper, int driveNumber, HealthFacts& facts) {
  facts.wearWarning = StorageDiag::JudgeSmartLogText(WriteSmartLog(wrapper, driveNumber), [] { return false; }) ==
                      StorageDiag::kResultWearWarning;
  facts.ata = ReadAtaRows(wrapper, driveNumber);
  if (facts.ata.empty()) facts.nvme = ReadNvmeHealth(wrapper, driveNumber);
}

int HealthCommand(const Options& options, CliOutput& output) {
  const RunFolder folder(options.workDir);
  const FolderHold hold;
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  const std::vector<ListedDevice> devices = Discover(wrapper, control);
  control.ThrowIfInterrupted();
  const ListedDevice device = Resolve(options, devices);
  if (device.kind == u"RAID") ThrowRaidVolume(device, "health");
  control.WaitingFor("the health of the device");

  HealthFacts facts;
  // The operating system's failure prediction of this device: its instance
  // name holds the whole device id (the test asks with the id cut at its
  // last "_", which can match another drive of the same vendor first).
  try {
    facts.failurePredicted = !StorageDiag::JudgeFailurePrediction(
        platform::QueryWmi(platform::kWmiStorageNamespace, StorageDiag::kFailurePredictQuery), device.deviceId);
  } catch (const platform::PlatformError& error) {
    ThrowQueryFailure("the failure prediction query failed", error.message());
  }

  // The wear-level rule on this run's SMART data log, the attributes and
  // the NVMe health values, for a device with a drive number.
  if (device.diskNumber >= 0 && device.diskNumber <= 255) {
    ReadHealthFacts(wrapper, device.diskNumber, facts);
  }
  control.ThrowIfInterrupted();
  const std::vector<HealthReason> reasons = HealthReasons(facts);
  const HealthVerdict verdict = VerdictOf(reasons);
  const HealthReason* decided = DecidingReason(reasons);
  const HealthVerdict testVerdict = TestVerdictOf(facts);
  const int exitCode = ExitCodeOf(verdict);
  const std::string testNote =
      testVerdict == verdict
          ? ""
          : std::string("a self-test's verdict would be ") + VerdictText(testVerdict) +
                " here (if the self-test itself passes): it judges only its own result, the wear-level rule and "
                "the failure prediction (as a warning), not " + (decided ? decided->rule : std::string("these rules"));
  const int criticalWarning = facts.nvme ? facts.nvme->criticalWarning : 0;
  RecordSnapshot(options, output, device.diskNumber, "health", VerdictOutcome(verdict), facts.failurePredicted,
                 facts.nvme);

  if (options.json) {
    json warning = nullptr;
    if (facts.nvme) warning = {{"raw", criticalWarning}, {"set", CriticalWarningNames(criticalWarning)}};
    json document = {{"command", "health"},
                     {"device", DeviceJson(device)},
                     {"failurePredicted", facts.failurePredicted},
                     {"wearLevelWarning", facts.wearWarning},
                     {"criticalWarning", warning},
                     {"reasons", ReasonsJson(reasons)},
                     {"decidedBy", decided ? json(decided->rule) : json(nullptr)},
                     {"testVerdict", VerdictOutcome(testVerdict)},
                     {"outcome", VerdictOutcome(verdict)},
                     {"exitCode", exitCode}};
    if (!testNote.empty()) document["testDiffers"] = testNote;
    WriteJson(output, document);
    return exitCode;
  }
  std::string text = DeviceLines(device);
  text += std::string("Failure prediction:     ") +
          (facts.failurePredicted ? "FAILURE PREDICTED" : "no failure predicted") + "\n";
  text += std::string("SSD wear level:         ") +
          (facts.wearWarning ? "WARNING (wear-level attribute 173 or 177)" : "within limits") + "\n";
  if (!facts.ata.empty()) {
    const auto count = [&](WhenFailed when) {
      return std::count_if(facts.ata.begin(), facts.ata.end(), [&](const AtaAttributeRow& r) { return r.whenFailed == when; });
    };
    const auto now = count(WhenFailed::Now), past = count(WhenFailed::Past);
    text += "Attributes:             " +
            (now == 0 && past == 0 ? std::string("none at or below a threshold")
                                   : std::to_string(now) + " failing now, " + std::to_string(past) + " failed in the past") +
            "\n";
  }
  if (facts.nvme) {
    std::string warnings;
    for (const std::string& name : CriticalWarningNames(criticalWarning)) warnings += (warnings.empty() ? "" : ", ") + name;
    text += "NVMe critical warning:  " + (criticalWarning == 0 ? std::string("none") : warnings) + "\n";
  }
  text += std::string("Health:                 ") + VerdictText(verdict) + "\n";
  for (const HealthReason& reason : reasons)
    text += std::string("  ") + VerdictText(reason.severity) + ": " + reason.text + " [" + reason.rule + "]\n";
  if (decided) text += "Decided by:             " + decided->rule + "\n";
  if (!testNote.empty()) text += "Test:                   " + testNote + "\n";
  output.Out(text);
  return exitCode;
}

int InfoCommand(const Options& options, CliOutput& output) {
  const RunFolder folder(options.workDir);
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  std::optional<ListedDevice> device;
  int driveNumber = options.drive.value_or(-1);
  if (!options.drive) {
    device = Resolve(options, Discover(wrapper, control));
    control.ThrowIfInterrupted();
    if (device->kind == u"RAID")
      throw CommandError{kExitCannotRun, "device " + std::to_string(device->row) +
                                             " is a RAID volume: it is no drive of its own; 'storagediag test " +
                                             std::to_string(device->row) + "' runs its RAID checks"};
    driveNumber = device->diskNumber;
    if (driveNumber < 0 || driveNumber > 255)
      throw CommandError{kExitCannotRun, "device '" + Printable(options.device) + "' has no physical drive number"};
  }
  control.WaitingFor("the identity of drive " + std::to_string(driveNumber));
  // An NVMe drive answers Identify Controller; an ATA drive IDENTIFY DEVICE.
  platform::NvmeIdentifyData controller{};
  std::optional<NvmeFacts> nvme;
  std::optional<AtaFacts> ata;
  if (platform::ReadNvmeIdentifyController(static_cast<std::uint32_t>(driveNumber), controller) ==
      platform::ERROR_SUCCESS) {
    nvme = NvmeFactsOf(controller);
  } else if (const std::optional<SmartSector> identify = ReadAtaIdentify(driveNumber)) {
    const std::optional<AtaSmartSectors> sectors = ReadAtaSmartSectors(driveNumber);
    ata = AtaFactsOf(*identify, sectors ? std::optional<SmartSector>(sectors->data) : std::nullopt);
  } else {
    ThrowIfAccessDenied(driveNumber);
    throw CommandError{kExitCannotRun, "drive " + std::to_string(driveNumber) +
                                           " answers neither NVMe Identify Controller nor ATA IDENTIFY DEVICE"};
  }
  control.ThrowIfInterrupted();
  if (device) {
    const std::string engineId = ToUtf8(device->engineDeviceId);
    const std::string bus = engineId.substr(0, engineId.find(':'));
    if (nvme) nvme->bus = bus;
    if (ata) ata->bus = bus;
  }
  if (options.json) {
    json document = {{"command", "info"}, {"drive", driveNumber}};
    if (device) document["device"] = DeviceJson(*device);
    document["bus"] = nvme ? "nvme" : "ata";
    document["ata"] = ata ? AtaFactsJson(*ata) : json(nullptr);
    document["nvme"] = nvme ? NvmeFactsJson(*nvme) : json(nullptr);
    document["exitCode"] = kExitPassed;
    WriteJson(output, document);
    return kExitPassed;
  }
  std::string text = device ? DeviceLines(*device) : "Drive:   " + std::to_string(driveNumber) + "\n";
  text += "\n" + (nvme ? FormatNvmeFacts(*nvme) : FormatAtaFacts(*ata));
  output.Out(text);
  return kExitPassed;
}

}  // namespace storagediag_cli
