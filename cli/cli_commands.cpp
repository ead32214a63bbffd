#include "cli/cli_commands.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/device_table.h"
#include "cli/exit_codes.h"
#include "cli/progress_display.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "wrapper/diag_wrapper.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;
using platform::ToUtf8;

constexpr char16_t kSmartLog[] = u"disk_smart_data.txt";

std::vector<ListedDevice> Discover(StorageDiag::DiagWrapper& wrapper) {
  const std::u16string list = wrapper.GetConfiguration();
  return ParseDeviceList(list, wrapper.DiskIds, SerialsByEngineId(StorageDiag::kConfigurationFile));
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

const char* OutcomeOf(StorageDiag::STATUSCODE status) {
  switch (status) {
    case StorageDiag::STATUSCODE::Passed: return "passed";
    case StorageDiag::STATUSCODE::Failed: return "failed";
    case StorageDiag::STATUSCODE::Cancelled: return "cancelled";
    case StorageDiag::STATUSCODE::Warning: return "warning";
    default: return "error";
  }
}

int ExitCodeOf(std::string_view outcome) {
  if (outcome == "passed") return kExitPassed;
  if (outcome == "failed") return kExitFailed;
  if (outcome == "cancelled") return kExitCancelled;
  if (outcome == "warning") return kExitWarning;
  return kExitTestError;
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

}  // namespace

void WriteJson(CliOutput& output, const json& document) {
  output.Out(document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

int ListCommand(const Options& options, CliOutput& output) {
  StorageDiag::DiagWrapper wrapper;
  const std::vector<ListedDevice> devices = Discover(wrapper);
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
  StorageDiag::DiagWrapper wrapper;
  std::atomic<bool> interrupted{false};
  std::atomic<int> interrupts{0};
  // Ctrl-C cancels through the runner; a second one ends the program. The
  // handler goes before the wrapper does.
  const platform::InterruptHandler onInterrupt([&] {
    if (interrupts.fetch_add(1) > 0) {
      output.Err("storagediag: interrupted again, stopping at once\n");
      std::_Exit(kExitInterrupted);
    }
    interrupted.store(true);  // before the message: whoever reads it may count on the flag
    output.Err("storagediag: cancelling the test (Ctrl-C again stops at once)\n");
    try {
      wrapper.SetCancelFlag(true);
    } catch (...) {
      // A runner that is gone has nothing to cancel.
    }
  });

  const std::vector<ListedDevice> devices = Discover(wrapper);
  const std::optional<ListedDevice> device = FindDevice(devices, options.device);
  if (interrupted.load()) throw CommandError{kExitCancelled, "cancelled before the test started"};
  if (!device) {
    throw CommandError{kExitCannotRun, "unknown device '" + ToUtf8(options.device) + "': " +
                                           (devices.empty() ? std::string("no storage devices were found")
                                                            : "'storagediag list' shows the " +
                                                                  std::to_string(devices.size()) + " device(s)")};
  }

  const std::int32_t testId = options.longTest ? 1 : 0;
  const bool asJson = options.json;
  if (!asJson)
    output.Out("Device:  " + std::to_string(device->row) + "  " + ToUtf8(device->model) +
               (device->serial.empty() ? "" : "  (serial " + ToUtf8(device->serial) + ")") + "\n         " +
               ToUtf8(device->deviceId) + "\n");

  // In a JSON run the progress is a diagnostic too.
  ProgressDisplay display(
      [&](std::string_view text) { asJson ? output.Err(text) : output.Out(text); },
      asJson ? output.ErrIsTerminal() : output.OutIsTerminal());
  std::string testName;
  const StorageDiag::RunTestCallback progress = [&](StorageDiag::CallbackData& data) {
    // The test clears the cancel flag as it starts: a Ctrl-C that came
    // before is asked for again at its announcement.
    if (interrupted.load()) wrapper.SetCancelFlag(true);
    if (testName.empty()) testName = ToUtf8(data.TestName);
    display.Show(data.PercentageComplete, testName);
  };
  const bool returned = wrapper.RunTest(testId, device->deviceId, progress);
  display.Finish();
  std::fflush(stdout);

  const std::u16string verdict = wrapper.GetResults();
  const std::shared_ptr<StorageDiag::ResultList> entries = wrapper.GetResultList();
  std::string outcome = "error";
  json results = json::array();
  std::string resultLines;
  if (entries) {
    for (const StorageDiag::ResultEntry& entry : *entries) {
      const auto& [entryTestId, entryDevice, info, message, status] = entry;
      outcome = OutcomeOf(status);
      results.push_back({{"testId", entryTestId},
                         {"deviceId", ToUtf8(entryDevice)},
                         {"info", ToUtf8(info)},
                         {"message", ToUtf8(message)},
                         {"status", static_cast<int>(status)},
                         {"outcome", OutcomeOf(status)}});
      resultLines += "Result:  test " + std::to_string(entryTestId) + ", " + ToUtf8(entryDevice) + ", \"" +
                     ToUtf8(message) + "\", status " + std::to_string(static_cast<int>(status)) + " (" +
                     OutcomeOf(status) + ")\n";
    }
  }
  const int exitCode = ExitCodeOf(outcome);

  if (asJson) {
    WriteJson(output, {{"command", "test"},
                       {"device", DeviceJson(*device)},
                       {"test", {{"id", testId}, {"long", options.longTest}, {"name", testName}}},
                       {"progress", display.Values()},
                       {"returned", returned},
                       {"verdict", ToUtf8(verdict)},
                       {"results", results},
                       {"outcome", outcome},
                       {"interrupted", interrupted.load()},
                       {"exitCode", exitCode}});
  } else {
    output.Out("Verdict: " + ToUtf8(verdict) + "\n" + resultLines);
  }
  return exitCode;
}

int SmartCommand(const Options& options, CliOutput& output) {
  StorageDiag::DiagWrapper wrapper;
  const bool written = wrapper.StorageTest->GetSMARTData(options.drive);
  std::fflush(stdout);
  const std::vector<std::string> lines =
      platform::FileExists(kSmartLog) ? LinesOf(platform::ReadWholeFile(kSmartLog)) : std::vector<std::string>{};
  const int exitCode = written ? kExitPassed : kExitFailed;
  const std::string failure =
      "the SMART data log of drive " + std::to_string(options.drive) + " could not be written";
  if (options.json) {
    json document = {{"command", "smart"},
                     {"drive", options.drive},
                     {"written", written},
                     {"file", ToUtf8(kSmartLog)},
                     {"lines", lines},
                     {"exitCode", exitCode}};
    if (!written) document["error"] = failure;
    WriteJson(output, document);
  } else {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    output.Out(text);
  }
  if (!written) output.Err("storagediag: " + failure + "\n");
  return exitCode;
}

}  // namespace storagediag_cli
