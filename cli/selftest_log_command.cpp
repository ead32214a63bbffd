// storagediag selftest-log DEVICE: the drive's own self-test log.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/drive_survey.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/monitoring_commands.h"
#include "cli/printable.h"
#include "cli/run_control.h"
#include "platform/utf.h"
#include "cli/self_test_names.h"
#include "platform/drive_logs.h"
#include "wrapper/diag_wrapper.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;

std::string Padded(std::string text, std::size_t width, bool right = false) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

}  // namespace

int SelftestLogCommand(const Options& options, CliOutput& output) {
  const MonitoringFolder folder(options);
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, [&wrapper] { wrapper.SetCancelFlag(true); });
  std::optional<ListedDevice> device;
  const int driveNumber = DriveNumberOf(options, wrapper, control, device);
  control.WaitingFor("the self-test log of drive " + std::to_string(driveNumber));
  platform::SelfTestLog log;
  if (const platform::DWORD error = platform::ReadSelfTestLog(driveNumber, log); error != platform::ERROR_SUCCESS) {
    if (error == platform::ERROR_ACCESS_DENIED) ThrowIfAccessDenied(driveNumber);
    throw CommandError{error == platform::ERROR_FILE_NOT_FOUND ? kExitCannotRun : kExitFailed,
                       "the self-test log of drive " + std::to_string(driveNumber) + " cannot be read (error " +
                           std::to_string(error) + ")"};
  }
  control.ThrowIfInterrupted();

  if (options.json) {
    json entries = json::array();
    int number = 1;
    for (const platform::SelfTestLogEntry& e : log.entries) {
      json entry = {{"number", number++},
                    {"type", e.kind},
                    {"typeName", SelfTestKindName(log.nvme, e.kind)},
                    {"result", e.result},
                    {"status", SelfTestResultName(log.nvme, e)},
                    {"passed", e.result == 0}};
      entry["remainingPercent"] = e.remainingPercent ? json(*e.remainingPercent) : json(nullptr);
      entry["powerOnHours"] = e.powerOnHours;
      entry["firstErrorLba"] = e.failingLba ? json(*e.failingLba) : json(nullptr);
      if (log.nvme) entry["failingSegment"] = e.failingSegment ? json(*e.failingSegment) : json(nullptr);
      entries.push_back(entry);
    }
    json document = {{"command", "selftest-log"}, {"drive", driveNumber}};
    if (device) document["device"] = {{"row", device->row}, {"model", platform::ToUtf8(device->model)},
                                      {"serial", platform::ToUtf8(device->serial)},
                                      {"deviceId", platform::ToUtf8(device->deviceId)}};
    document["bus"] = log.nvme ? "nvme" : "ata";
    if (log.nvme)
      document["current"] = {{"operation", log.currentOperation}, {"percent", log.currentPercent}};
    document["entries"] = entries;
    document["exitCode"] = kExitPassed;
    WriteJson(output, document);
    return kExitPassed;
  }

  std::string text = device ? "Device:  " + std::to_string(device->row) + "  " + Printable(device->model) + "\n"
                            : "Drive:   " + std::to_string(driveNumber) + "\n";
  text += log.nvme ? "Self-test log (NVMe log 06h)\n" : "Self-test log (ATA SMART log 06h)\n";
  if (log.nvme && log.currentOperation != 0)
    text += "Running now: " + SelfTestKindName(true, log.currentOperation) + ", " +
            std::to_string(log.currentPercent) + "% done\n";
  if (log.entries.empty()) {
    output.Out(text + "No self-tests have been logged.\n");
    return kExitPassed;
  }
  text += "Num  " + Padded("Test_Description", 20) + Padded("Status", 38) + "Remaining  LifeTime(hours)  LBA_of_first_error\n";
  int number = 1;
  for (const platform::SelfTestLogEntry& e : log.entries) {
    text += Padded("#" + Padded(std::to_string(number++), 2, true), 5) + Padded(SelfTestKindName(log.nvme, e.kind), 20) +
            Padded(SelfTestResultName(log.nvme, e), 38) +
            Padded(e.remainingPercent ? std::to_string(*e.remainingPercent) + "%" : "-", 9, true) +
            Padded(std::to_string(e.powerOnHours), 17, true) + "  " +
            (e.failingLba ? std::to_string(*e.failingLba) : "-") + "\n";
  }
  output.Out(text);
  return kExitPassed;
}

}  // namespace storagediag_cli
