// What the monitoring commands (history, selftest-log, metrics, report)
// and the snapshots of smart, health and test read of a drive: its
// identity, its ATA attributes with flags and whole raw values, its NVMe
// health values, its own self-test log and the failure prediction.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_output.h"
#include "cli/device_table.h"
#include "cli/health_rules.h"
#include "cli/history/history_store.h"
#include "cli/options.h"
#include "cli/smart_table.h"
#include "platform/drive_logs.h"
#include "platform/wmi.h"

namespace StorageDiag {
class DiagWrapper;
}

namespace storagediag_cli {

class RunControl;

struct DriveState {
  int diskNumber = -1;
  std::string identity;  // the history's key (history_identity.h); empty when the drive gives none
  std::string modelSerial;  // the key of its model and serial (ModelSerialIdentity), which older snapshots may be under
  std::string model;
  std::string serial;
  std::string bus;       // ata, nvme, unknown
  std::vector<AtaAttributeRow> attributes;  // decoded as smart shows them (smart_table.h)
  std::optional<NvmeHealth> nvme;
  std::optional<platform::SelfTestLog> selfTests;  // none when the log cannot be read
  std::optional<bool> failurePredicted;            // none when not asked
  bool wearWarning = false;                        // the SMART data log's wear-level rule, where it was judged
};

// The drive's state from the drive itself; the failure prediction is left
// to the caller. With `facts` (health's reading of the drive, health_facts
// in cli_commands.h), its attributes, NVMe values and wear-level rule are
// taken from them and not read again.
// nvmeRead: the NVMe health values the caller has read already, taken for
// a drive without ATA attributes instead of reading the health log again.
DriveState ReadDriveState(int diskNumber, const HealthFacts* facts = nullptr,
                          const std::optional<NvmeHealth>& nvmeRead = std::nullopt);

// The facts health judges the state by; and its verdict, which is the
// metrics' health gauge and the report's badge, so that they never
// disagree with `health` on a drive.
HealthFacts HealthFactsOf(const DriveState& state);
HealthVerdict HealthOf(const DriveState& state);

// The NVMe health values by the names of the JSON of `smart`, in decimal.
std::vector<std::pair<std::string, std::string>> NvmeValues(const NvmeHealth& health);

// The snapshot of the state for the history.
storagediag_history::Snapshot SnapshotOf(const DriveState& state, const std::string& command,
                                         const std::string& verdict);

// The operating system's failure predictions of every drive, asked once
// (throws CommandError when the query fails), and the device's among them
// as health judges it.
std::vector<platform::WmiInstance> FailurePredictions();
bool FailurePredicted(const std::vector<platform::WmiInstance>& predictions, const ListedDevice& device);

// The drive number of DEVICE or --drive N: --drive needs no discovery.
int DriveNumberOf(const Options& options, StorageDiag::DiagWrapper& wrapper, RunControl& control,
                  std::optional<ListedDevice>& device);

}  // namespace storagediag_cli
