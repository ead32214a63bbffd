/*
 * Chooses the history file from the options, the environment or the default path, then reads the
 * drive's state and stores it as a snapshot. A drive without an identity, or a HistoryError, ends
 * in a line on standard error and a normal return.
 */
#include "cli/history_recording.h"

#include "cli/drive_survey.h"
#include "cli/history/history_paths.h"
#include "cli/history/history_store.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace storagediag_cli {

std::optional<std::string> HistoryFile(const Options& options) {
  if (options.noHistory) return std::nullopt;
  if (options.historyFile) return platform::ToUtf8(*options.historyFile);
  std::u16string named;
  // A variable that is set but empty counts as not set, so the default path applies.
  if (platform::GetEnvironmentVariableW(u"STORAGEDIAG_HISTORY", &named) && !named.empty())
    return platform::ToUtf8(named);
  const std::u16string path = storagediag_history::DefaultHistoryPath();
  if (path.empty()) return std::nullopt;
  return platform::ToUtf8(path);
}

void RecordSnapshot(const Options& options, CliOutput& output, int diskNumber, const std::string& command,
                    const std::string& verdict, std::optional<bool> failurePredicted,
                    const std::optional<NvmeHealth>& nvmeRead) {
  // A build without the store records nothing unless asked to by name.
  if (!storagediag_history::HistoryAvailable() && !options.historyFile) return;
  const std::optional<std::string> file = HistoryFile(options);
  // Only drive numbers 0 to 255 are recorded; others are passed over silently.
  if (!file || diskNumber < 0 || diskNumber > 255) return;
  try {
    DriveState state = ReadDriveState(diskNumber, nullptr, nvmeRead);
    if (state.identity.empty()) {
      output.Err("storagediag: no snapshot recorded: drive " + std::to_string(diskNumber) +
                 " gives no model or serial to keep its history under\n");
      return;
    }
    // Set after the read and before SnapshotOf, so that the snapshot is built from the caller's
    // answer.
    state.failurePredicted = failurePredicted;
    storagediag_history::HistoryStore store(*file);
    store.Record(SnapshotOf(state, command, verdict));
  } catch (const storagediag_history::HistoryError& error) {
    output.Err(std::string("storagediag: no snapshot recorded: ") + error.what() + "\n");
  }
}

}  // namespace storagediag_cli
