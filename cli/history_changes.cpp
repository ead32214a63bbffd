/*
 * Compares the first and last snapshot of a drive's history and turns the differences into
 * sentences, looking at the snapshots between them only for the peak temperature. The readers
 * (CounterIn, TemperatureIn, PowerOnHoursIn, WearIn) hide whether a value came from an NVMe text
 * or an ATA attribute and return none when the snapshot lacks it, so a missing value is never
 * taken for zero. HistoryChanges builds on them and on the one table of watched counters. It
 * relies on its input being ordered oldest first, since it takes front() and back() as the ends of
 * the span.
 */
#include "cli/history_changes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cli/smart_table.h"

namespace storagediag_cli {
namespace {

using storagediag_history::Snapshot;

// The values are name and text pairs searched in order, so the first of two equal names wins.
std::optional<std::string> NvmeValue(const Snapshot& s, const std::string& name) {
  for (const auto& [key, value] : s.nvme)
    if (key == name) return value;
  return std::nullopt;
}

// Accepts plain decimal digits only: a sign, a space or a decimal point gives none, and so does an
// empty text, which would otherwise read as 0. The largest 64-bit value has 20 digits, so longer
// texts are refused at once.
std::optional<std::uint64_t> Number(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. For
    // 18446744073709551615 the last step compares 1844674407370955161 with the same limit and
    // passes; with a final 6 the limit drops by one and the text is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The pointer leads into the snapshot's own list, so it is valid only while that snapshot lives
// and its list is unchanged.
const storagediag_history::AttributeSample* Attribute(const Snapshot& s, int id) {
  for (const auto& a : s.attributes)
    if (a.id == id) return &a;
  return nullptr;
}

// Picks the largest unit that gives at least two, which also avoids a singular form: 30 hours
// reads " over 30 hours", 48 hours " over 2 days", and 90 minutes falls back to " since" and the
// start time. The leading space lets callers append it directly.
std::string Span(const Snapshot& first, const Snapshot& last) {
  const std::int64_t days = (last.takenAt - first.takenAt) / 86'400;
  if (days >= 2) return " over " + std::to_string(days) + " days";
  const std::int64_t hours = (last.takenAt - first.takenAt) / 3'600;
  if (hours >= 2) return " over " + std::to_string(hours) + " hours";
  return " since " + UtcTime(first.takenAt);
}

}  // namespace

// No result counts as no failure, so callers may read the value once this returns true. A bus
// other than "nvme" uses the ATA range: result 3 is a fault for "ata" but not for "nvme".
bool FailedSelfTest(const std::string& bus, const std::optional<int>& result) {
  // ATA 3 to 8 and NVMe 5 to 7 are faults the drive found; the others are
  // runs that were stopped (aborted, interrupted, a format).
  if (!result) return false;
  if (bus == "nvme") return *result >= 5 && *result <= 7;
  return *result >= 3 && *result <= 8;
}

namespace {

}  // namespace

// Built once and kept for the whole run, so references to its entries stay valid. The order here
// is the order in which changes are reported. NVMe entries carry id 0, and code that tests the id
// relies on that.
const std::vector<WatchedCounter>& WatchedCounters() {
  static const std::vector<WatchedCounter> counters = {
      {5, nullptr, "Reallocated sectors", "the drive has remapped failing sectors to spares"},
      {187, nullptr, "Reported uncorrectable errors", "reads failed that the drive's error correction could not mend"},
      {196, nullptr, "Reallocation events", "the drive moved data off failing sectors"},
      {197, nullptr, "Sectors pending reallocation", "sectors could not be read and wait to be remapped"},
      {198, nullptr, "Offline uncorrectable sectors", "the drive's own scan found sectors it cannot read"},
      {199, nullptr, "Interface CRC errors", "data was damaged on the cable or connector, not on the disk"},
      {0, "mediaAndDataIntegrityErrors", "NVMe media and data integrity errors", "the controller found unrecovered data errors"},
      {0, "errorInformationLogEntries", "NVMe error log entries", "the controller logged errors"},
  };
  return counters;
}

std::optional<std::uint64_t> NvmeNumberIn(const Snapshot& s, const std::string& name) {
  return Number(NvmeValue(s, name));
}

std::optional<std::uint64_t> CounterIn(const Snapshot& s, const WatchedCounter& counter) {
  // The NVMe name decides which source is read; the id is looked at only when there is no name.
  if (counter.nvmeName) return NvmeNumberIn(s, counter.nvmeName);
  if (const auto* a = Attribute(s, counter.ataId)) return a->raw;
  return std::nullopt;
}

std::optional<int> TemperatureIn(const Snapshot& s) {
  if (const auto composite = NvmeValue(s, "compositeTemperatureCelsius")) {
    // Below freezing is a drive's temperature too.
    const bool below = !composite->empty() && composite->front() == '-';
    // Number refuses signs, so the minus is cut off first and put back after: "-5" is parsed as 5
    // and returned as -5. A lone "-" leaves an empty text and gives none.
    const auto degrees = Number(below ? composite->substr(1) : *composite);
    // The bound keeps the narrowing to int exact. A composite text that is no number or is above
    // 1000 does not end the search; the ATA attributes are tried next.
    if (degrees && *degrees <= 1000) return below ? -static_cast<int>(*degrees) : static_cast<int>(*degrees);
  }
  // The order is the preference: 190 is read only when the snapshot has no 194.
  for (int id : {194, 190})
    if (const auto* a = Attribute(s, id)) return static_cast<int>(AtaTemperatureCelsius(a->raw));
  return std::nullopt;
}

std::optional<std::uint64_t> PowerOnHoursIn(const Snapshot& s) {
  if (const auto hours = NvmeNumberIn(s, "powerOnHours")) return hours;
  if (const auto* a = Attribute(s, 9)) return AtaPowerOnHours(a->raw);
  return std::nullopt;
}

std::optional<int> WearIn(const Snapshot& s) {
  if (const auto used = NvmeNumberIn(s, "percentageUsed")) return static_cast<int>(*used);
  // The normalised value counts down as the drive wears, so 97 means 3 percent used. Values above
  // 100 would come out negative and are held at 0.
  for (int id : {177, 173, 231, 233})
    if (const auto* a = Attribute(s, id)) return std::max(0, 100 - a->value);
  return std::nullopt;
}

// Works in eras of 400 years (146,097 days) with years that begin in March, so the leap day falls
// at a year's end. Traced for 0: day 719,468 lies in era 4 at day 135,080, which is year 369, day
// 306, month index 10, giving 1970-01-01 00:00:00Z.
std::string UtcTime(std::int64_t seconds) {
  // Days to a civil date (the proleptic Gregorian calendar).
  std::int64_t days = seconds >= 0 ? seconds / 86'400 : (seconds - 86'399) / 86'400;
  // The division above rounds down for negative times, so this stays between 0 and 86,399: -1
  // becomes day -1, second 86,399, shown as 1969-12-31 23:59:59Z.
  const std::int64_t secondOfDay = seconds - days * 86'400;
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t dayOfEra = days - era * 146'097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  // The index counts from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year; the line below adds that year.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
  return text;
}

std::vector<HistoryChange> HistoryChanges(const std::vector<Snapshot>& snapshots) {
  std::vector<HistoryChange> changes;
  // A change needs two ends. This also guards front() and back(), which must not be called on an
  // empty list.
  if (snapshots.size() < 2) return changes;
  const Snapshot& first = snapshots.front();
  const Snapshot& last = snapshots.back();
  const std::string span = Span(first, last);

  for (const WatchedCounter& counter : WatchedCounters()) {
    const auto from = CounterIn(first, counter);
    const auto to = CounterIn(last, counter);
    // A counter missing at either end is skipped, so an attribute that first appears later is not
    // reported as growth from zero.
    if (!from || !to || *from == *to) continue;
    HistoryChange change;
    change.what = counter.nvmeName ? std::string("nvme.") + counter.nvmeName : "ata." + std::to_string(counter.ataId);
    change.name = counter.name;
    change.from = std::to_string(*from);
    change.to = std::to_string(*to);
    change.growth = static_cast<std::int64_t>(*to) - static_cast<std::int64_t>(*from);
    if (*to > *from) {
      // CRC errors are the cable's; error log entries are often harmless.
      change.matters = (counter.ataId != 0 && counter.ataId != 199) ||
                       (counter.nvmeName && std::string(counter.nvmeName) == "mediaAndDataIntegrityErrors");
      change.line = std::string(counter.name) + " grew from " + change.from + " to " + change.to + " (+" +
                    std::to_string(change.growth) + ")" + span + ": " + counter.meaning +
                    (change.matters ? ". Back up the drive's data and plan to replace it."
                                    : counter.ataId == 199 ? ". Check or replace the cable." : ".");
    } else {
      // A counter that fell is still listed, but matters keeps its default of false.
      change.line = std::string(counter.name) + " went down from " + change.from + " to " + change.to + span + ".";
    }
    changes.push_back(change);
  }

  // The worst temperature of the span, against the first one.
  std::optional<int> worst;
  std::int64_t worstAt = 0;
  // The strict comparison keeps the earliest snapshot that reached the peak, so worstAt tells when
  // it was first seen.
  for (const Snapshot& s : snapshots)
    if (const auto t = TemperatureIn(s); t && (!worst || *t > *worst)) {
      worst = *t;
      worstAt = s.takenAt;
    }
  if (const auto start = TemperatureIn(first); worst && start && *worst > *start) {
    HistoryChange change{.what = "temperature", .name = "Worst temperature", .from = std::to_string(*start),
                         .to = std::to_string(*worst), .growth = *worst - *start, .matters = *worst >= 60, .line = ""};
    change.line = "The temperature reached " + change.to + " C at " + UtcTime(worstAt) + " (" + change.from +
                  " C at the first snapshot)" +
                  (change.matters ? ": that is hot for a drive; check its cooling." : ".");
    changes.push_back(change);
  }

  if (const auto from = WearIn(first), to = WearIn(last); from && to && *to != *from) {
    HistoryChange change{.what = "wear", .name = "Wear (percent used)", .from = std::to_string(*from),
                         .to = std::to_string(*to), .growth = *to - *from, .matters = *to >= 90, .line = ""};
    // A span under a day counts as one day, so the forecast below does not come out as zero days
    // for lack of elapsed time.
    const std::int64_t days = std::max<std::int64_t>(1, (last.takenAt - first.takenAt) / 86'400);
    change.line = "Wear went from " + change.from + " % to " + change.to + " % used" + span;
    // A forecast needs growth, which also keeps the divisor above zero, and some endurance left.
    // From 10 to 14 percent in 60 days, the remaining 86 percent gives 86 * 60 / 4 = 1290 days.
    if (*to > *from && *to < 100) {
      const std::int64_t left = (100 - *to) * days / (*to - *from);
      change.line += "; at this pace the rated endurance is used up in about " + std::to_string(left) + " days";
    }
    change.line += change.matters ? ": plan to replace the drive." : ".";
    changes.push_back(change);
  }

  // An empty verdict means the snapshot has none, so it is not compared. A change back to "passed"
  // is listed without being marked as mattering.
  if (first.verdict != last.verdict && !last.verdict.empty() && !first.verdict.empty()) {
    HistoryChange change{.what = "verdict", .name = "Verdict", .from = first.verdict, .to = last.verdict,
                         .growth = 0, .matters = last.verdict != "passed", .line = ""};
    change.line = "The verdict changed from " + first.verdict + " to " + last.verdict + span + ".";
    changes.push_back(change);
  }

  // Reports only a failure that is new in the span: when the first snapshot already holds a failed
  // test, nothing is added.
  if (FailedSelfTest(last.bus, last.selfTestResult) && !FailedSelfTest(first.bus, first.selfTestResult)) {
    HistoryChange change{.what = "selfTest", .name = "Newest self-test",
                         .from = first.selfTestResult ? std::to_string(*first.selfTestResult) : "none",
                         .to = std::to_string(*last.selfTestResult), .growth = 0, .matters = true, .line = ""};
    change.line = "The drive's newest self-test failed (result " + change.to + ")" +
                  (last.selfTestLba ? " at LBA " + std::to_string(*last.selfTestLba) : std::string()) +
                  ": the drive found a fault on its own. Back up its data.";
    changes.push_back(change);
  }
  return changes;
}

}  // namespace storagediag_cli
