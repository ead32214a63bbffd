#include "cli/cli_commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/device_table.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/history_recording.h"
#include "cli/printable.h"
#include "cli/progress_display.h"
#include "cli/run_control.h"
#include "cli/smart_table.h"
#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/result_evaluation.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;
using platform::ToUtf8;
using StorageDiag::STATUSCODE;

constexpr char16_t kSmartLog[] = u"disk_smart_data.txt";

// The device list; a list that comes back empty is explained when the
// engine or the inventory is the cause (failure_causes.h).
std::vector<ListedDevice> Discover(StorageDiag::DiagWrapper& wrapper, RunControl& control) {
  RemoveStale(StorageDiag::kConfigurationFile);
  std::u16string list;
  try {
    const RunControl::Discovery discovery(control);
    list = wrapper.GetConfiguration();
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) throw;
    throw CommandError{kExitEngineFailed, "the disk test engine wrote a configuration file that cannot be read: " +
                                              error.message()};
  }
  std::vector<ListedDevice> devices =
      ParseDeviceList(list, wrapper.DiskIds, SerialsByEngineId(StorageDiag::kConfigurationFile));
  if (devices.empty()) ExplainEmptyDiscovery();
  return devices;
}

std::string NoSuchDevice(const Options& options, const std::vector<ListedDevice>& devices) {
  const std::string named = options.drive ? "drive " + std::to_string(*options.drive)
                                          : "device '" + Printable(options.device) + "'";
  return "unknown " + named + ": " +
         (devices.empty() ? std::string("no storage devices were found")
                          : "'storagediag list' shows the " + std::to_string(devices.size()) + " device(s)");
}

ListedDevice Resolve(const Options& options, const std::vector<ListedDevice>& devices) {
  const std::optional<ListedDevice> device =
      options.drive ? FindDrive(devices, *options.drive) : FindDevice(devices, options.device);
  if (!device) throw CommandError{kExitCannotRun, NoSuchDevice(options, devices)};
  return *device;
}

json DeviceJson(const ListedDevice& device) {
  return {{"row", device.row},
          {"model", ToUtf8(device.model)},
          {"serial", ToUtf8(device.serial)},
          {"deviceId", ToUtf8(device.deviceId)},
          {"kind", ToUtf8(device.kind)},
          {"engineDeviceId", ToUtf8(device.engineDeviceId)},
          {"diskNumber", device.diskNumber}};
}

std::string DeviceLines(const ListedDevice& device) {
  return "Device:  " + std::to_string(device.row) + "  " + Printable(device.model) +
         (device.serial.empty() ? "" : "  (serial " + Printable(device.serial) + ")") + "\n         " +
         Printable(device.deviceId) + "\n";
}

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
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The cancel every stop of a command goes through.
std::function<void()> CancelOf(StorageDiag::DiagWrapper& wrapper) {
  return [&wrapper] { wrapper.SetCancelFlag(true); };
}

// This run's SMART data log of the drive, the old one removed first so
// that a run that fails never shows it; its lines.
std::vector<std::string> WriteSmartLog(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  RemoveStale(kSmartLog);
  const bool written = wrapper.StorageTest->GetSMARTData(driveNumber);
  std::fflush(stdout);
  if (!written || !platform::FileExists(kSmartLog)) ExplainSmartFailure(driveNumber);
  return LinesOf(platform::ReadWholeFile(kSmartLog));
}

using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::IHealthInfo;

std::optional<NvmeHealth> ReadNvmeHealth(int driveNumber) {
  TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(static_cast<std::uint32_t>(driveNumber)));
  if (!health) return std::nullopt;
  return NvmeHealthOf(*health);
}

// The ATA attributes the log run read; none for a drive it read none of
// (an NVMe drive).
std::vector<AtaAttributeRow> ReadAtaRows(StorageDiag::DiagWrapper& wrapper, int driveNumber) {
  const ST_DRIVE_SMART* block =
      wrapper.StorageTest->StorageDiagnostics().LastAttributes(static_cast<std::uint8_t>(driveNumber));
  if (block == nullptr || block->driveNumber != driveNumber) return {};
  return AtaRows(*block);
}

}  // namespace

void WriteJson(CliOutput& output, const json& document) {
  json versioned = {{"formatVersion", kJsonFormatVersion}};
  versioned.update(document);
  output.Out(versioned.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

int ListCommand(const Options& options, CliOutput& output) {
  CheckWorkingFolder();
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
  CheckWorkingFolder();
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
  if (entries) {
    for (const StorageDiag::ResultEntry& entry : *entries) {
      const auto& [entryTestId, entryDevice, info, message, status] = entry;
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
  // A cancel nobody asked for is the engine's failure: it left no result
  // file of this test.
  std::string problem;
  if (outcome == "cancelled" && control.TimedOut()) {
    outcome = "timed out";
    exitCode = kExitTimedOut;
    problem = "the test ran longer than the timeout and was cancelled";
  } else if (outcome == "cancelled" && !control.Interrupted()) {
    outcome = "engine failed";
    exitCode = kExitEngineFailed;
    problem = "the disk test engine ended without a result file of this test; nobody cancelled it "
              "(--verbose shows the system's messages)";
  }

  if (device.kind == u"Disk Drive" && !control.Interrupted())
    RecordSnapshot(options, output, device.diskNumber, "test", outcome, std::nullopt);
  if (asJson) {
    json document = {{"command", "test"},
                     {"device", DeviceJson(device)},
                     {"test", {{"id", testId}, {"long", options.longTest}, {"name", testName}}},
                     {"progress", display.Values()},
                     {"returned", returned},
                     {"verdict", ToUtf8(verdict)},
                     {"results", results},
                     {"outcome", outcome},
                     {"interrupted", control.Interrupted()},
                     {"timedOut", control.TimedOut()},
                     {"exitCode", exitCode}};
    if (!problem.empty()) document["error"] = problem;
    WriteJson(output, document);
  } else {
    output.Out("Verdict: " + Printable(verdict) + "\n" + resultLines);
  }
  if (!problem.empty()) output.Err("storagediag: " + problem + "\n");
  return exitCode;
}

int SmartCommand(const Options& options, CliOutput& output) {
  CheckWorkingFolder();
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  std::optional<ListedDevice> device;
  int driveNumber = options.drive.value_or(-1);
  if (!options.drive) {
    device = Resolve(options, Discover(wrapper, control));
    control.ThrowIfInterrupted();
    driveNumber = device->diskNumber;
    if (driveNumber < 0 || driveNumber > 255)
      throw CommandError{kExitCannotRun, "device '" + Printable(options.device) + "' has no physical drive number"};
  }
  control.WaitingFor("the SMART data of drive " + std::to_string(driveNumber));
  const std::vector<std::string> lines = WriteSmartLog(wrapper, driveNumber);
  control.ThrowIfInterrupted();
  const std::vector<AtaAttributeRow> ata = ReadAtaRows(wrapper, driveNumber);
  const std::optional<NvmeHealth> nvme = ata.empty() ? ReadNvmeHealth(driveNumber) : std::nullopt;
  RecordSnapshot(options, output, driveNumber, "smart", "", std::nullopt);

  if (options.json) {
    json document = {{"command", "smart"}, {"drive", driveNumber}};
    if (device) document["device"] = DeviceJson(*device);
    document["bus"] = !ata.empty() ? "ata" : nvme ? "nvme" : "unknown";
    document["attributes"] = AtaJson(ata);
    document["nvme"] = nvme ? NvmeJson(*nvme) : json(nullptr);
    document["written"] = true;
    document["file"] = ToUtf8(kSmartLog);
    document["lines"] = lines;
    document["exitCode"] = kExitPassed;
    WriteJson(output, document);
    return kExitPassed;
  }
  std::string text = device ? DeviceLines(*device) : "Drive:   " + std::to_string(driveNumber) + "\n";
  if (!ata.empty())
    text += "\n" + FormatAtaTable(ata);
  else if (nvme)
    text += "\n" + FormatNvmeTable(*nvme);
  else
    text += "\nThe drive reports no SMART attributes.\n";
  text += "\nThe SMART data log is in " + ToUtf8(kSmartLog) + ".\n";
  output.Out(text);
  return kExitPassed;
}

int HealthCommand(const Options& options, CliOutput& output) {
  CheckWorkingFolder();
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, CancelOf(wrapper));
  const std::vector<ListedDevice> devices = Discover(wrapper, control);
  control.ThrowIfInterrupted();
  const ListedDevice device = Resolve(options, devices);
  control.WaitingFor("the health of the device");

  // The operating system's failure prediction of this device: its instance
  // name holds the whole device id (the test asks with the id cut at its
  // last "_", which can match another drive of the same vendor first).
  bool failurePredicted = false;
  try {
    failurePredicted = !StorageDiag::JudgeFailurePrediction(
        platform::QueryWmi(platform::kWmiStorageNamespace, StorageDiag::kFailurePredictQuery),
        device.deviceId);
  } catch (const platform::PlatformError& error) {
    ThrowQueryFailure("the failure prediction query failed", error.message());
  }

  // The wear-level rule on this run's SMART data log, and the NVMe
  // critical warning, for a device with a drive number.
  bool wearWarning = false;
  std::optional<NvmeHealth> nvme;
  if (device.diskNumber >= 0 && device.diskNumber <= 255) {
    WriteSmartLog(wrapper, device.diskNumber);
    wearWarning = StorageDiag::JudgeSmartLogText(platform::ReadWholeFile(kSmartLog), [] { return false; }) ==
                  StorageDiag::kResultWearWarning;
    if (ReadAtaRows(wrapper, device.diskNumber).empty()) nvme = ReadNvmeHealth(device.diskNumber);
  }
  control.ThrowIfInterrupted();
  const int criticalWarning = nvme ? nvme->criticalWarning : 0;

  std::string outcome = "passed";
  int exitCode = kExitPassed;
  if (criticalWarning != 0) {
    outcome = "failed";
    exitCode = kExitFailed;
  } else if (failurePredicted || wearWarning) {
    outcome = "warning";
    exitCode = kExitWarning;
  }
  RecordSnapshot(options, output, device.diskNumber, "health", outcome, failurePredicted);

  if (options.json) {
    json warning = nullptr;
    if (nvme) warning = {{"raw", criticalWarning}, {"set", CriticalWarningNames(criticalWarning)}};
    WriteJson(output, {{"command", "health"},
                       {"device", DeviceJson(device)},
                       {"failurePredicted", failurePredicted},
                       {"wearLevelWarning", wearWarning},
                       {"criticalWarning", warning},
                       {"outcome", outcome},
                       {"exitCode", exitCode}});
    return exitCode;
  }
  std::string text = DeviceLines(device);
  text += std::string("Failure prediction:     ") + (failurePredicted ? "FAILURE PREDICTED" : "no failure predicted") + "\n";
  text += std::string("SSD wear level:         ") + (wearWarning ? "WARNING (wear-level attribute 173 or 177)" : "within limits") + "\n";
  if (nvme) {
    std::string warnings;
    for (const std::string& name : CriticalWarningNames(criticalWarning)) warnings += (warnings.empty() ? "" : ", ") + name;
    text += "NVMe critical warning:  " + (criticalWarning == 0 ? std::string("none") : warnings) + "\n";
  }
  text += "Health:                 " + std::string(exitCode == kExitPassed ? "PASSED" : exitCode == kExitWarning ? "WARNING" : "FAILED") + "\n";
  output.Out(text);
  return exitCode;
}

}  // namespace storagediag_cli
