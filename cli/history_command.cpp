// storagediag history DEVICE: the drive's snapshots and what changed.
#include "cli/cli_commands.h"
#include "cli/drive_survey.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/history/history_store.h"
#include "cli/history_changes.h"
#include "cli/history_recording.h"
#include "cli/monitoring_commands.h"
#include "cli/printable.h"
#include "cli/run_control.h"
#include "platform/utf.h"
#include "wrapper/diag_wrapper.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;
using storagediag_history::Snapshot;

// A missing value prints as "-", which keeps it apart from a counter that was read as 0.
std::string Cell(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : "-"; }
std::string Cell(const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; }

// Pads on the left so that numbers line up at their right edge. A text wider than the column is
// kept whole and pushes the rest of the row along.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Finds the table entry for either an ATA id or an NVMe name. Both sides must agree on whether
// there is a name before the names are compared, so a null name never reaches the string
// comparison. A pair that is not in the table yields the first entry, so callers must pass one
// that WatchedCounters lists.
const WatchedCounter& Counter(int ataId, const char* nvmeName) {
  for (const WatchedCounter& c : WatchedCounters())
    if (c.ataId == ataId && (nvmeName == nullptr) == (c.nvmeName == nullptr) &&
        (nvmeName == nullptr || std::string(nvmeName) == c.nvmeName))
      return c;
  return WatchedCounters().front();
}

// Values the snapshot lacks are written as null rather than left out, so every snapshot has the
// same top-level keys.
json SnapshotJson(const Snapshot& s) {
  json attributes = json::array();
  for (const auto& a : s.attributes)
    attributes.push_back({{"id", a.id}, {"flags", a.flags}, {"value", a.value}, {"worst", a.worst},
                          {"threshold", a.threshold}, {"raw", a.raw}});
  json nvme = json::object();
  for (const auto& [name, value] : s.nvme) nvme[name] = value;
  json document = {{"id", s.id}, {"time", UtcTime(s.takenAt)}, {"unixTime", s.takenAt}, {"command", s.command},
                   {"bus", s.bus}, {"verdict", s.verdict.empty() ? json(nullptr) : json(s.verdict)}};
  document["failurePredicted"] = s.failurePredicted ? json(*s.failurePredicted) : json(nullptr);
  document["temperatureCelsius"] = TemperatureIn(s) ? json(*TemperatureIn(s)) : json(nullptr);
  document["wearPercentUsed"] = WearIn(s) ? json(*WearIn(s)) : json(nullptr);
  // Without a result the whole object is null; with one, the address and the hours can still be
  // null on their own.
  document["selfTest"] = s.selfTestResult ? json{{"result", *s.selfTestResult},
                                                 {"lba", s.selfTestLba ? json(*s.selfTestLba) : json(nullptr)},
                                                 {"powerOnHours", s.selfTestHours ? json(*s.selfTestHours) : json(nullptr)}}
                                          : json(nullptr);
  document["attributes"] = attributes;
  // An empty object would suggest an NVMe drive with no readings, so other buses get null.
  document["nvme"] = s.bus == "nvme" ? nvme : json(nullptr);
  return document;
}

}  // namespace

int HistoryCommand(const Options& options, CliOutput& output) {
  const MonitoringFolder folder(options);
  const std::optional<std::string> file = HistoryFile(options);
  // Checked before the drive is looked up, so a run with no store to read ends without touching a
  // device.
  if (!file) throw CommandError{kExitCannotRun, "there is no history to show: --no-history, or no data folder known (--history FILE names one)"};
  StorageDiag::DiagWrapper wrapper;
  // The callback holds a reference to the wrapper, so the wrapper must be declared first: locals
  // are destroyed in reverse order, and the control must go before what it refers to.
  RunControl control(output, [&wrapper] { wrapper.SetCancelFlag(true); });
  std::optional<ListedDevice> device;
  const int driveNumber = DriveNumberOf(options, wrapper, control, device);
  const DriveState state = ReadDriveState(driveNumber);
  // The identity is the key the snapshots are looked up by, so without one there is nothing to
  // search for.
  if (state.identity.empty())
    throw CommandError{kExitCannotRun, "drive " + std::to_string(driveNumber) + " gives no model or serial to find its history by"};

  // Declared outside the block so that the store is closed before any output is built. In a build
  // without SQLite the constructor throws, and the command ends here with that message.
  std::vector<Snapshot> snapshots;
  try {
    storagediag_history::HistoryStore store(*file);
    snapshots = store.Snapshots(state.identity, 0, state.modelSerial);
  } catch (const storagediag_history::HistoryError& error) {
    throw CommandError{kExitCannotRun, error.what()};
  }
  // Needs the snapshots oldest first; the table below prints them in the same order.
  const std::vector<HistoryChange> changes = HistoryChanges(snapshots);

  if (options.json) {
    json list = json::array();
    for (const Snapshot& s : snapshots) list.push_back(SnapshotJson(s));
    json changed = json::array();
    for (const HistoryChange& c : changes)
      changed.push_back({{"what", c.what}, {"name", c.name}, {"from", c.from}, {"to", c.to}, {"growth", c.growth},
                         {"matters", c.matters}, {"line", c.line}});
    json document = {{"command", "history"}, {"drive", driveNumber}};
    if (device) document["device"] = {{"row", device->row}, {"model", platform::ToUtf8(device->model)},
                                      {"serial", platform::ToUtf8(device->serial)},
                                      {"deviceId", platform::ToUtf8(device->deviceId)}};
    document["identity"] = state.identity;
    document["file"] = *file;
    document["snapshots"] = list;
    document["changes"] = changed;
    // The exit code tells that the history was shown, not how the drive is: it stays the same when
    // a change matters.
    document["exitCode"] = kExitPassed;
    WriteJson(output, document);
    return kExitPassed;
  }

  // Model, serial and file name go through Printable before they reach the text output; the JSON
  // above carries them as they are.
  std::string text = "Drive:   " + std::to_string(driveNumber) + "  " + Printable(platform::ToUtf16(state.model)) +
                     (state.serial.empty() ? "" : "  (serial " + Printable(platform::ToUtf16(state.serial)) + ")") + "\n";
  text += "History: " + Printable(platform::ToUtf16(*file)) + ", " + std::to_string(snapshots.size()) + " snapshot(s)\n";
  // Must come before the table, since back() below needs at least one snapshot.
  if (snapshots.empty()) {
    output.Out(text + "\nNo snapshots yet: smart, health and test record one each time they run.\n");
    return kExitPassed;
  }
  // The newest snapshot's bus picks the columns for all rows; a row without those counters shows
  // "-".
  const bool nvme = snapshots.back().bus == "nvme";
  text += "\nTIME                  COMMAND  VERDICT   TEMP  WEAR%";
  text += nvme ? "  MEDIA_ERR  ERR_LOG\n" : "  REALLOC  PENDING  UNCORR  CRC_ERR\n";
  for (const Snapshot& s : snapshots) {
    // The size is tested before subtracting because it is unsigned and would wrap to a huge count.
    // "health" has 6 letters and gets one space.
    std::string line = UtcTime(s.takenAt) + "  " + s.command + std::string(s.command.size() < 7 ? 7 - s.command.size() : 0, ' ') +
                       "  " + (s.verdict.empty() ? "-" : s.verdict);
    // Fills the row to 40 characters, or adds a single space when it is already that long, so the
    // verdict never runs into the temperature.
    line += std::string(line.size() < 40 ? 40 - line.size() : 1, ' ');
    line += Padded(Cell(TemperatureIn(s)), 4) + Padded(Cell(WearIn(s)), 7);
    if (nvme) {
      // The widths match the header's names with their two leading spaces: 11 for MEDIA_ERR and 9
      // for ERR_LOG. Change both together.
      line += Padded(Cell(CounterIn(s, Counter(0, "mediaAndDataIntegrityErrors"))), 11) +
              Padded(Cell(CounterIn(s, Counter(0, "errorInformationLogEntries"))), 9);
    } else {
      line += Padded(Cell(CounterIn(s, Counter(5, nullptr))), 9) + Padded(Cell(CounterIn(s, Counter(197, nullptr))), 9) +
              Padded(Cell(CounterIn(s, Counter(198, nullptr))), 8) + Padded(Cell(CounterIn(s, Counter(199, nullptr))), 9);
    }
    text += line + "\n";
  }
  text += "\n";
  if (changes.empty()) {
    // An empty list has two meanings, so a single snapshot is told apart from a span without
    // changes.
    text += snapshots.size() < 2 ? "One snapshot: nothing to compare yet.\n" : "Nothing that matters changed.\n";
  } else {
    text += "Changes since " + UtcTime(snapshots.front().takenAt) + ":\n";
    for (const HistoryChange& c : changes) text += std::string(c.matters ? "  ! " : "    ") + c.line + "\n";
  }
  output.Out(text);
  return kExitPassed;
}

}  // namespace storagediag_cli
