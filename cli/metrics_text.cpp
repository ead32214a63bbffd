/*
 * Turns the surveyed drives into Prometheus text. MetricsText walks the drives one by one and
 * hands each value to an Exposition, which gathers the samples by metric name, so that a family's
 * lines stay together although they come from different drives; Text then joins the families. Some
 * values come straight from the drive's state, others from a Snapshot made of that state, so that
 * a failure counter is read the same way now and in the history. An optional value that is missing
 * gives no sample, not a zero.
 */
#include "cli/metrics_text.h"

#include <cstdio>
#include <map>

#include "cli/history_changes.h"

namespace storagediag_cli {
namespace {

// Label values: backslash, double quote and line feed escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  // A bare quote would end the label value and a bare line feed the sample line. One pass over the
  // input means that the added backslashes are not escaped again.
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

// One metric's block of the output; samples holds finished lines, each with its line feed.
struct Family {
  std::string help;
  std::string type;
  std::string samples;
};

class Exposition {
 public:
  void Add(const std::string& name, const char* type, const char* help, const std::string& labels, double value) {
    // The name alone is the key: the first call fixes the family's help and type, and later calls
    // only add a sample. Calls that share a name therefore have to pass the same type and help.
    auto [it, fresh] = families_.try_emplace(name);
    if (fresh) {
      order_.push_back(name);
      it->second.help = help;
      it->second.type = type;
    }
    // A 16-digit byte count would lose its last digit with %.15g, so whole numbers are printed as
    // integers. For ratios 15 digits hide the binary rounding: 97 / 100.0 prints as 0.97.
    char number[32];
    // Whole numbers (counts, raw values up to 48 bits) exactly; ratios short.
    if (value == static_cast<double>(static_cast<long long>(value)))
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
    else
      std::snprintf(number, sizeof number, "%.15g", value);
    it->second.samples += name + "{" + labels + "} " + number + "\n";
  }
  std::string Text() const {
    std::string text;
    // order_ keeps the order in which the names first came, which the map, sorted by name, does
    // not. Each name in it was put in the map by the same Add, so at() finds it.
    for (const std::string& name : order_) {
      const Family& f = families_.at(name);
      text += "# HELP " + name + " " + f.help + "\n# TYPE " + name + " " + f.type + "\n" + f.samples;
    }
    return text;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, Family> families_;
};

}  // namespace

// The numbers rise with severity and are part of the published metric, so they cannot change
// without breaking the alerts built on them. A verdict that is neither Failed nor Warning counts
// as 0.
int HealthStatus(const DriveState& state) {
  switch (HealthOf(state)) {
    case HealthVerdict::Failed: return 2;
    case HealthVerdict::Warning: return 1;
    default: return 0;
  }
}

std::string MetricsText(const std::vector<DriveMetrics>& drives) {
  Exposition out;
  for (const DriveMetrics& drive : drives) {
    const DriveState& s = drive.state;
    // The drive as the history keeps it, read as the history reads it.
    const storagediag_history::Snapshot now = SnapshotOf(s, "metrics", "");
    // Every sample of the drive starts with these two labels, which tell its lines from another
    // drive's within a family.
    const std::string base = "drive=\"" + std::to_string(s.diskNumber) + "\",identity=\"" + Escaped(s.identity) + "\"";
    out.Add("storagediag_drive_info", "gauge", "The drive's identity; always 1.",
            base + ",model=\"" + Escaped(s.model) + "\",serial=\"" + Escaped(s.serial) + "\",bus=\"" + s.bus +
                "\",device_id=\"" + Escaped(drive.deviceId) + "\"",
            1);
    const int status = HealthStatus(s);
    // The health gauges carry model and serial themselves, so a query can show them without
    // joining storagediag_drive_info.
    const std::string identityLabels = base + ",model=\"" + Escaped(s.model) + "\",serial=\"" + Escaped(s.serial) + "\"";
    out.Add("storagediag_drive_health_status", "gauge",
            "The drive's health: 0 passed, 1 warning (failure predicted), 2 failed.", identityLabels, status);
    out.Add("storagediag_drive_healthy", "gauge", "1 when the drive's health is passed, else 0.", identityLabels,
            status == 0 ? 1 : 0);
    // Without an answer from the system there is no sample, which keeps "not known" apart from 0,
    // "no failure predicted".
    if (s.failurePredicted)
      out.Add("storagediag_drive_failure_predicted", "gauge",
              "1 when the operating system predicts the drive's failure.", base, *s.failurePredicted ? 1 : 0);

    for (const auto& a : s.attributes) {
      const std::string labels = base + ",id=\"" + std::to_string(a.id) + "\",name=\"" +
                                 Escaped(a.name) + "\"";
      out.Add("storagediag_ata_attribute_value", "gauge", "The ATA attribute's normalised value.", labels, a.value);
      out.Add("storagediag_ata_attribute_worst", "gauge", "The ATA attribute's worst normalised value.", labels, a.worst);
      out.Add("storagediag_ata_attribute_threshold", "gauge", "The ATA attribute's threshold (0: none).", labels,
              a.threshold);
      // A double holds whole numbers up to 53 bits exactly, so the 48-bit raw value survives the
      // conversion.
      out.Add("storagediag_ata_attribute_raw", "gauge", "The ATA attribute's whole 48-bit raw value.", labels,
              static_cast<double>(a.raw));
      if (a.flags)
        out.Add("storagediag_ata_attribute_flags", "gauge", "The ATA attribute's status flags (bit 0: pre-failure).",
                labels, *a.flags);
    }

    if (s.nvme) {
      const NvmeHealth& n = *s.nvme;
      out.Add("storagediag_nvme_critical_warning", "gauge", "The NVMe critical warning byte (0: none).", base,
              n.criticalWarning);
      // The divisor is 100.0 and not 100, so that the division is not done in integers: 97 gives
      // 0.97.
      out.Add("storagediag_nvme_available_spare_ratio", "gauge", "The NVMe available spare, 0 to 1.", base,
              n.availableSparePercent / 100.0);
      out.Add("storagediag_nvme_available_spare_threshold_ratio", "gauge", "The NVMe available spare threshold, 0 to 1.",
              base, n.availableSpareThresholdPercent / 100.0);
      out.Add("storagediag_nvme_percentage_used_ratio", "gauge",
              "The NVMe estimate of the rated endurance used, 0 to 2.55.", base, n.percentageUsed / 100.0);
      // Ties a number's name in the snapshot to its metric. scale brings it to the base unit: 90
      // minutes times 60 become 5400 seconds.
      struct Counter {
        const char* json;
        const char* metric;
        const char* help;
        double scale;
      };
      static const Counter counters[] = {
          {"bytesRead", "storagediag_nvme_read_bytes_total", "Bytes read from the NVMe drive by the host.", 1},
          {"bytesWritten", "storagediag_nvme_written_bytes_total", "Bytes written to the NVMe drive by the host.", 1},
          {"hostReadCommands", "storagediag_nvme_host_read_commands_total", "NVMe read commands completed.", 1},
          {"hostWriteCommands", "storagediag_nvme_host_write_commands_total", "NVMe write commands completed.", 1},
          {"controllerBusyMinutes", "storagediag_nvme_controller_busy_seconds_total", "Time the NVMe controller was busy.", 60},
          {"powerCycles", "storagediag_nvme_power_cycles_total", "NVMe power cycles.", 1},
          {"unsafeShutdowns", "storagediag_nvme_unsafe_shutdowns_total", "NVMe unsafe shutdowns.", 1},
          {"mediaAndDataIntegrityErrors", "storagediag_nvme_media_errors_total", "NVMe unrecovered data integrity errors.", 1},
          {"errorInformationLogEntries", "storagediag_nvme_error_log_entries_total", "NVMe error information log entries.", 1},
          {"warningCompositeTemperatureMinutes", "storagediag_nvme_warning_temperature_seconds_total", "Time above the warning composite temperature.", 60},
          {"criticalCompositeTemperatureMinutes", "storagediag_nvme_critical_temperature_seconds_total", "Time above the critical composite temperature.", 60},
      };
      // A name the snapshot has no number for is skipped, so the drive is then missing from that
      // family.
      for (const Counter& c : counters)
        if (const auto value = NvmeNumberIn(now, c.json))
          out.Add(c.metric, "counter", c.help, base, static_cast<double>(*value) * c.scale);
    }

    // Temperature and power-on time, whichever bus.
    if (const auto celsius = TemperatureIn(now))
      out.Add("storagediag_drive_temperature_celsius", "gauge", "The drive's temperature.", base, *celsius);
    if (const auto hours = PowerOnHoursIn(now))
      out.Add("storagediag_drive_power_on_seconds", "gauge", "The drive's power-on time.", base,
              static_cast<double>(*hours) * 3600);

    if (s.selfTests && !s.selfTests->entries.empty()) {
      // The front entry is taken as the newest. The result code is judged together with the kind
      // of log it came from, ATA or NVMe.
      const platform::SelfTestLogEntry& e = s.selfTests->entries.front();
      const bool failed = FailedSelfTest(s.selfTests->nvme ? "nvme" : "ata", e.result);
      // The type label is part of the series, so a test of another type starts a new series here,
      // while the two gauges below keep theirs.
      out.Add("storagediag_self_test_last_result", "gauge",
              "The newest self-test log entry's result code (0: completed without error).",
              base + ",type=\"" + std::to_string(e.kind) + "\"", e.result);
      out.Add("storagediag_self_test_last_failed", "gauge", "1 when the newest self-test found a fault.", base,
              failed ? 1 : 0);
      out.Add("storagediag_self_test_last_power_on_seconds", "gauge",
              "The drive's power-on time when its newest self-test ran.", base,
              static_cast<double>(e.powerOnHours) * 3600);
    }

    // A drive without snapshots, as on its first run, has none of the history families.
    if (!drive.history.empty()) {
      const auto& first = drive.history.front();
      const auto& last = drive.history.back();
      out.Add("storagediag_history_snapshots", "gauge", "Snapshots of the drive in the history store.", base,
              static_cast<double>(drive.history.size()));
      out.Add("storagediag_history_first_snapshot_timestamp_seconds", "gauge",
              "When the history's first snapshot of the drive was taken.", base, static_cast<double>(first.takenAt));
      out.Add("storagediag_history_last_snapshot_timestamp_seconds", "gauge",
              "When the history's newest snapshot of the drive was taken.", base, static_cast<double>(last.takenAt));
      // From the first snapshot to the drive as it is now.
      for (const WatchedCounter& c : WatchedCounters()) {
        const auto from = CounterIn(first, c);
        const auto to = CounterIn(now, c);
        // Growth needs the counter at both ends. A counter missing from the first snapshot gives
        // no line, even when the drive reports it now.
        if (!from || !to) continue;
        // The prefix keeps the two kinds apart: an ataId of 5 gives "ata.5", an NVMe counter
        // "nvme." and its name.
        const std::string counter = c.nvmeName ? std::string("nvme.") + c.nvmeName : "ata." + std::to_string(c.ataId);
        // A gauge, since the difference can also be negative: from 8 to 3 gives -5.
        out.Add("storagediag_history_raw_growth", "gauge",
                "How much a failure counter grew from the history's first snapshot of the drive to now.",
                base + ",counter=\"" + counter + "\",name=\"" + Escaped(c.name) + "\"",
                static_cast<double>(*to) - static_cast<double>(*from));
      }
    }
  }
  return out.Text();
}

}  // namespace storagediag_cli
