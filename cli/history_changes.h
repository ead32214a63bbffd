// What changed in a drive's history: the raw counters that grew (the ATA
// reallocated, pending, uncorrectable and CRC error counts, the NVMe media
// errors), the worst temperature, the wear trend, the verdict and the
// newest self-test's result, each with a plain-language line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history_store.h"

namespace storagediag_cli {

struct HistoryChange {
  std::string what;   // counter id: "ata.5", "nvme.mediaAndDataIntegrityErrors", "temperature", "wear", "verdict", "selfTest"
  std::string name;   // in words: "Reallocated sectors"
  std::string from;   // the oldest value of the span
  std::string to;     // the newest
  std::int64_t growth = 0;  // counters: how much they grew
  bool matters = false;     // a sign the drive is failing or wearing out
  std::string line;         // a sentence for people
};

// The changes from the oldest to the newest snapshot (oldest first).
std::vector<HistoryChange> HistoryChanges(const std::vector<storagediag_history::Snapshot>& snapshots);

// The ATA counters and NVMe counters a history follows, and their names.
struct WatchedCounter {
  int ataId;                 // 0 for an NVMe value
  const char* nvmeName;      // nullptr for an ATA attribute
  const char* name;
  const char* meaning;
};
const std::vector<WatchedCounter>& WatchedCounters();

// A counter's value in a snapshot: the ATA attribute's whole raw value, or
// the NVMe value as a number; none when the snapshot lacks it.
std::optional<std::uint64_t> CounterIn(const storagediag_history::Snapshot& snapshot, const WatchedCounter& counter);
// An NVMe health value of a snapshot as a number; none when the snapshot
// lacks it or it does not fit 64 bits. The one reader of the store's texts.
std::optional<std::uint64_t> NvmeNumberIn(const storagediag_history::Snapshot& snapshot, const std::string& name);
// The temperature of a snapshot in degrees Celsius: the NVMe composite
// temperature, or the current degrees of ATA attribute 194 (else 190), as
// the SMART table decodes them (AtaTemperatureCelsius).
std::optional<int> TemperatureIn(const storagediag_history::Snapshot& snapshot);
// The power-on hours of a snapshot: NVMe's, or ATA attribute 9's as the
// SMART table decodes them (AtaPowerOnHours).
std::optional<std::uint64_t> PowerOnHoursIn(const storagediag_history::Snapshot& snapshot);
// The wear in percent used: NVMe's percentage used, or 100 less the
// normalised value of ATA 177, 173, 231 or 233 (the first the drive has).
std::optional<int> WearIn(const storagediag_history::Snapshot& snapshot);

// Whether a self-test result of the bus is a fault the drive found.
bool FailedSelfTest(const std::string& bus, const std::optional<int>& result);

// Seconds since 1970 as "2027-01-03 14:00:00Z".
std::string UtcTime(std::int64_t seconds);

}  // namespace storagediag_cli
