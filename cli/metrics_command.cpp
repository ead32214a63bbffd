// storagediag metrics [--output FILE]: every drive's state for Prometheus.
#include "cli/cli_commands.h"
#include "cli/drive_survey.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/history/history_paths.h"
#include "cli/history/history_store.h"
#include "cli/history_recording.h"
#include "cli/metrics_text.h"
#include "cli/monitoring_commands.h"
#include "cli/run_control.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/diag_wrapper.h"

namespace storagediag_cli {

// Every disk drive of the list, with its history when there is one.
std::vector<DriveMetrics> SurveyDrives(const Options& options, CliOutput& output, RunControl& control,
                                       StorageDiag::DiagWrapper& wrapper) {
  const std::vector<ListedDevice> devices = Discover(wrapper, control);
  // An interrupt during the device query ends the survey here, before the history is opened.
  control.ThrowIfInterrupted();
  std::optional<storagediag_history::HistoryStore> store;
  const std::optional<std::string> file = HistoryFile(options);
  // A file named with --history is tried even where HistoryAvailable says no. If the store cannot
  // be opened, the survey goes on without it and each drive's history stays empty.
  if (file && (storagediag_history::HistoryAvailable() || options.historyFile)) {
    try {
      store.emplace(*file);
    } catch (const storagediag_history::HistoryError& error) {
      output.Err(std::string("storagediag: the history is left out: ") + error.what() + "\n");
    }
  }
  const std::vector<platform::WmiInstance> predictions = FailurePredictions();
  std::vector<DriveMetrics> drives;
  for (const ListedDevice& device : devices) {
    // Other kinds, such as RAID volumes, and devices without a drive number are left out; 0 to 255
    // is also the range --drive accepts.
    if (device.kind != u"Disk Drive" || device.diskNumber < 0 || device.diskNumber > 255) continue;
    control.ThrowIfInterrupted();
    DriveMetrics drive;
    // Read as health reads the drive, so that the health gauge is health's verdict.
    HealthFacts facts;
    // Stored before the read that can throw, so that the state below gets the prediction even when
    // the drive could not be judged.
    facts.failurePredicted = FailurePredicted(predictions, device);
    bool judged = true;
    try {
      ReadHealthFacts(wrapper, device.diskNumber, facts);
    } catch (const CommandError& error) {
      judged = false;
      output.Err("storagediag: drive " + std::to_string(device.diskNumber) + ": " + error.message +
                 "; its values are read without the wear-level rule\n");
    }
    // The null pointer keeps facts that a CommandError left half filled out of the verdict.
    drive.state = ReadDriveState(device.diskNumber, judged ? &facts : nullptr);
    drive.state.failurePredicted = facts.failurePredicted;
    drive.deviceId = platform::ToUtf8(device.deviceId);
    // The lookup goes by identity, not by drive number, so a drive without an identity gets no
    // history.
    if (store && !drive.state.identity.empty()) drive.history = store->Snapshots(drive.state.identity, 0, drive.state.modelSerial);
    drives.push_back(std::move(drive));
  }
  return drives;
}

MonitoringFolder::MonitoringFolder(const Options& options) : folder_(options.workDir) {
  // The header declares the folder before the lock, so both exist by now, in that order. The throw
  // destroys them in reverse, and neither outlives a refused command.
  if (!lock_.Held()) throw CommandError{kExitFolderBusy, lock_.Refusal()};
}

namespace {

// The daily run of the metrics is the history's health snapshot of every
// drive (docs/monitoring.md); a snapshot that cannot be kept is a line on
// standard error.
void RecordSnapshots(const Options& options, CliOutput& output, const std::vector<DriveMetrics>& drives) {
  const std::optional<std::string> file = HistoryFile(options);
  if (!file || (!storagediag_history::HistoryAvailable() && !options.historyFile)) return;
  try {
    // A store of its own: the one SurveyDrives opened was closed when it returned.
    storagediag_history::HistoryStore store(*file);
    for (const DriveMetrics& drive : drives) {
      if (drive.state.identity.empty()) continue;
      const int status = HealthStatus(drive.state);
      // The same HealthStatus feeds the health gauge, so the stored verdict and the printed one
      // agree.
      store.Record(SnapshotOf(drive.state, "metrics", status == 0 ? "passed" : status == 1 ? "warning" : "failed"));
    }
  } catch (const storagediag_history::HistoryError& error) {
    output.Err(std::string("storagediag: no snapshot recorded: ") + error.what() + "\n");
  }
}

}  // namespace

int MetricsCommand(const Options& options, CliOutput& output) {
  // The order of these locals matters. The folder is held before the wrapper exists, and the
  // control, whose callback refers to the wrapper, is destroyed before it.
  const MonitoringFolder folder(options);
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, [&wrapper] { wrapper.SetCancelFlag(true); });
  const std::vector<DriveMetrics> drives = SurveyDrives(options, output, control, wrapper);
  control.ThrowIfInterrupted();
  const std::string text = MetricsText(drives);
  // Recorded after the survey, so this run's values are not yet in the history the text was made
  // from, and before the file is written, so an unwritable output file does not cost the snapshot.
  RecordSnapshots(options, output, drives);
  // With --json the metrics travel inside the text member, so that standard output stays one JSON
  // document.
  if (!options.outputFile) {
    if (options.json) {
      WriteJson(output, {{"command", "metrics"}, {"drives", drives.size()}, {"text", text}, {"exitCode", kExitPassed}});
    } else {
      output.Out(text);
    }
    return kExitPassed;
  }
  try {
    platform::ReplaceFileAtomically(*options.outputFile, text);
  } catch (const platform::PlatformError& error) {
    throw CommandError{kExitNotWritable, "the metrics file cannot be written: " + error.message()};
  }
  if (options.json)
    WriteJson(output, {{"command", "metrics"}, {"drives", drives.size()}, {"file", platform::ToUtf8(*options.outputFile)},
                       {"bytes", text.size()}, {"exitCode", kExitPassed}});
  else
    output.Out("Metrics of " + std::to_string(drives.size()) + " drive(s) written to " +
               platform::ToUtf8(*options.outputFile) + "\n");
  return kExitPassed;
}

}  // namespace storagediag_cli
