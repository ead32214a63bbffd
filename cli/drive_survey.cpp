/*
 * Gathers what one drive says about itself into a DriveState and derives the other forms from it:
 * the history snapshot, the facts health is judged by, and the verdict. DriveNumberOf settles
 * which drive is meant, and ReadDriveState then reads it, leaving failurePredicted unset. A caller
 * that wants the prediction counted queries once with FailurePredictions, judges each device with
 * FailurePredicted, and stores the answer in the state before calling SnapshotOf or HealthOf.
 * Failed drive reads mostly leave gaps in the state, whereas failed prediction queries throw.
 */
#include "cli/drive_survey.h"

#include <ctime>

#include "cli/cli_commands.h"
#include "cli/drive_facts.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/history/history_identity.h"
#include "cli/printable.h"
#include "cli/run_control.h"
#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "platform/errors.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/result_evaluation.h"

namespace storagediag_cli {

using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::IHealthInfo;

// Values come from the first source that has them: facts, then the ATA sectors, then nvmeRead,
// then a fresh NVMe health read. When facts is given, nvmeRead is not looked at.
DriveState ReadDriveState(int diskNumber, const HealthFacts* facts, const std::optional<NvmeHealth>& nvmeRead) {
  DriveState state;
  state.diskNumber = diskNumber;
  platform::DriveDescriptor descriptor;
  // If the descriptor cannot be read, model and serial stay empty and the reading goes on.
  if (platform::ReadDriveDescriptor(diskNumber, descriptor) == platform::ERROR_SUCCESS) {
    state.model = descriptor.model;
    state.serial = descriptor.serial;
  }
  // An ATA drive's world-wide name from its IDENTIFY data where it gives
  // one; the NVMe EUI-64 and NGUID (Identify Namespace) are not among what
  // the drive services read: such a drive is kept under its model and serial.
  std::string worldWideName;
  if (!descriptor.nvme)
    if (const std::optional<SmartSector> identify = ReadAtaIdentify(diskNumber))
      worldWideName = AtaFactsOf(*identify, std::nullopt).worldWideName;
  state.identity = storagediag_history::HistoryIdentity(worldWideName, "", state.model, state.serial);
  state.modelSerial = storagediag_history::ModelSerialIdentity(state.model, state.serial);
  if (facts) {
    state.attributes = facts->ata;
    state.nvme = facts->nvme;
    state.wearWarning = facts->wearWarning;
    // Attributes decide first, so facts holding both ATA rows and NVMe values count as "ata".
    state.bus = !state.attributes.empty() ? "ata" : state.nvme ? "nvme" : "unknown";
  } else if (const std::optional<AtaSmartSectors> sectors = ReadAtaSmartSectors(diskNumber);
             sectors && !(state.attributes = AtaRows(*sectors)).empty()) {
    // The condition above has already stored the rows. When they come out empty, attributes is
    // left empty as well and the NVMe branches get their turn.
    state.bus = "ata";
  } else if (nvmeRead) {
    state.nvme = nvmeRead;
    state.bus = "nvme";
  } else {
    // Not ATA (no attributes, as health takes it), or its attributes cannot
    // be read: the NVMe health values, if any.
    TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(static_cast<std::uint32_t>(diskNumber)));
    // A null object leaves nvme empty, which makes the bus "unknown" just below.
    if (health) state.nvme = NvmeHealthOf(*health);
    state.bus = state.nvme ? "nvme" : "unknown";
  }
  platform::SelfTestLog log;
  // The log is stored only after a successful read, so an empty log and an unreadable one stay
  // distinct.
  if (platform::ReadSelfTestLog(diskNumber, log) == platform::ERROR_SUCCESS) state.selfTests = log;
  return state;
}

std::vector<std::pair<std::string, std::string>> NvmeValues(const NvmeHealth& health) {
  std::vector<std::pair<std::string, std::string>> values;
  // Going through the JSON keeps the names in step with it. Strings are taken with get because
  // dump would put quotes around them; values that are neither numbers nor strings are passed over
  // here.
  const nlohmann::ordered_json document = NvmeJson(health);
  for (const auto& [name, value] : document.items()) {
    if (value.is_number()) values.emplace_back(name, value.dump());
    else if (value.is_string()) values.emplace_back(name, value.get<std::string>());
  }
  // The sensors are added one by one under built names: sensor 2 at 41 gives
  // "temperatureSensor2Celsius" and "41".
  for (const auto& [sensor, celsius] : health.sensorsCelsius)
    values.emplace_back("temperatureSensor" + std::to_string(sensor) + "Celsius", std::to_string(celsius));
  return values;
}

storagediag_history::Snapshot SnapshotOf(const DriveState& state, const std::string& command,
                                         const std::string& verdict) {
  storagediag_history::Snapshot s;
  s.identity = state.identity;
  s.model = state.model;
  s.serial = state.serial;
  // The time is that of building the snapshot, not of reading the drive.
  s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
  s.command = command;
  s.bus = state.bus;
  for (const AtaAttributeRow& a : state.attributes)
    s.attributes.push_back({a.id, a.flags.value_or(0), a.value, a.worst, a.threshold, a.raw});
  if (state.nvme) s.nvme = NvmeValues(*state.nvme);
  s.failurePredicted = state.failurePredicted;
  s.verdict = verdict;
  if (state.selfTests && !state.selfTests->entries.empty()) {
    // The first entry of the log is taken as the newest. With no log, or one without entries, the
    // three self-test fields keep their defaults.
    const platform::SelfTestLogEntry& newest = state.selfTests->entries.front();
    s.selfTestResult = newest.result;
    s.selfTestLba = newest.failingLba;
    s.selfTestHours = newest.powerOnHours;
  }
  return s;
}

HealthFacts HealthFactsOf(const DriveState& state) {
  HealthFacts facts;
  // A prediction that was not asked for counts as none, so the verdict rests on the other facts
  // alone.
  facts.failurePredicted = state.failurePredicted.value_or(false);
  facts.wearWarning = state.wearWarning;
  facts.ata = state.attributes;
  facts.nvme = state.nvme;
  return facts;
}

HealthVerdict HealthOf(const DriveState& state) { return VerdictOf(HealthReasons(HealthFactsOf(state))); }

std::vector<platform::WmiInstance> FailurePredictions() {
  try {
    return platform::QueryWmi(platform::kWmiStorageNamespace, StorageDiag::kFailurePredictQuery);
  } catch (const platform::PlatformError& error) {
    // ThrowQueryFailure does not come back, so no return is needed after it. It turns the
    // platform's error into a CommandError with an exit code.
    ThrowQueryFailure("the failure prediction query failed", error.message());
  }
}

bool FailurePredicted(const std::vector<platform::WmiInstance>& predictions, const ListedDevice& device) {
  try {
    // The judgement is true for a drive without a predicted failure, hence the negation.
    return !StorageDiag::JudgeFailurePrediction(predictions, device.deviceId);
  } catch (const platform::PlatformError& error) {
    ThrowQueryFailure("the failure prediction query failed", error.message());
  }
}

int DriveNumberOf(const Options& options, StorageDiag::DiagWrapper& wrapper, RunControl& control,
                  std::optional<ListedDevice>& device) {
  // With a drive number given, device stays empty; callers must test it before use.
  if (options.drive) return *options.drive;
  device = Resolve(options, Discover(wrapper, control));
  // An interrupt that arrived during discovery ends the command here, before the drive is touched.
  control.ThrowIfInterrupted();
  // Drive numbers 0 to 255 pass; a row without one carries -1 and ends here.
  if (device->diskNumber < 0 || device->diskNumber > 255)
    throw CommandError{kExitCannotRun, "device '" + Printable(options.device) + "' has no physical drive number"};
  return device->diskNumber;
}

}  // namespace storagediag_cli
