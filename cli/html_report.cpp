/*
 * Builds one self-contained HTML page from the drives' current state and their stored history.
 * HtmlReport writes the frame and calls DriveSection for each drive, which adds the attribute,
 * NVMe and self-test tables, then the plots and the change lines. Plot and ValueBar draw inline
 * SVG, so the page needs no script or image file. Text that comes from a drive or the store passes
 * through Html before it is joined to the markup, and new fields must do the same.
 */
#include "cli/html_report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "cli/history_changes.h"
#include "cli/self_test_names.h"

namespace storagediag_cli {
namespace {

using storagediag_history::Snapshot;

// Works one character at a time, so the ampersands it writes are not escaped again. Quotes are
// covered too, because Plot puts its title inside an attribute.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative, count as below 0x20 and turn into '?'. Tabs and line breaks do become '?'.
      default:
        // Control characters never reach the page.
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    }
  }
  return out;
}

// Goes into the page unescaped. The class names are shared with the code below: "bad" for table
// rows, "m" for changes that matter, and the three verdict names for the badge.
constexpr const char* kStyle = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:24px;color:#1d2330;background:#f4f6f9}
h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;margin:0}h3{font-size:14px;margin:18px 0 6px;color:#445}
.meta{color:#667;font-size:12px;margin-bottom:16px}
.drive{background:#fff;border-radius:8px;box-shadow:0 1px 3px #0002;padding:16px 20px;margin:0 0 20px}
.head{display:flex;align-items:center;gap:12px;flex-wrap:wrap}
.badge{font-weight:700;border-radius:12px;padding:3px 12px;color:#fff;font-size:13px}
.passed{background:#1f9d55}.warning{background:#d9822b}.failed{background:#cc1f1a}
.ident{color:#556;font-size:12px;font-family:ui-monospace,monospace}
table{border-collapse:collapse;font-size:12px;margin-top:4px}th,td{padding:3px 8px;text-align:right;border-bottom:1px solid #e3e6ea}
th{background:#eef1f5;color:#334}td.l,th.l{text-align:left}tr.bad td{background:#fde8e8}
.plots{display:flex;gap:16px;flex-wrap:wrap}.plot{background:#fafbfc;border:1px solid #e3e6ea;border-radius:6px;padding:6px}
.plot p{margin:0 0 2px;font-size:12px;color:#445}.change{font-size:13px;margin:3px 0}.change.m{color:#b01b17;font-weight:600}
)";

// The word is both the badge's text and its CSS class, so renaming one here needs the same change
// in kStyle. Any status other than 0 and 1 reads as failed.
const char* VerdictName(int status) { return status == 0 ? "passed" : status == 1 ? "warning" : "failed"; }

// The normalised value as a bar with the threshold as a red line (0 to 253).
std::string ValueBar(int value, int threshold) {
  // Maps 0 to 253 onto the bar's 120 pixels in whole numbers, so 100 lands at 47. Clamping keeps
  // an out-of-range value inside the drawing.
  const auto x = [](int v) { return std::clamp(v, 0, 253) * 120 / 253; };
  std::string svg = "<svg width=\"124\" height=\"12\" role=\"img\" aria-label=\"value " + std::to_string(value) +
                    " threshold " + std::to_string(threshold) + "\"><rect x=\"0\" y=\"2\" width=\"120\" height=\"8\" fill=\"#e3e6ea\"/>";
  // A threshold of 0 means there is no limit to reach: the bar stays blue even at value 0, and no
  // red line is drawn.
  const bool bad = threshold > 0 && value <= threshold;
  svg += "<rect x=\"0\" y=\"2\" width=\"" + std::to_string(x(value)) + "\" height=\"8\" fill=\"" +
         (bad ? "#cc1f1a" : "#3d7dd8") + "\"/>";
  if (threshold > 0)
    svg += "<line x1=\"" + std::to_string(x(threshold)) + "\" x2=\"" + std::to_string(x(threshold)) +
           "\" y1=\"0\" y2=\"12\" stroke=\"#cc1f1a\" stroke-width=\"2\"/>";
  return svg + "</svg>";
}

// One series over time as a small line plot with its first and last value.
std::string Plot(const std::string& title, const std::vector<Snapshot>& history,
                 const std::function<std::optional<double>(const Snapshot&)>& valueOf, const char* colour) {
  // Snapshots without the value are left out instead of being drawn as 0, so the line runs
  // straight across the gap.
  std::vector<std::pair<double, double>> points;
  for (const Snapshot& s : history)
    if (const auto v = valueOf(s)) points.emplace_back(static_cast<double>(s.takenAt), *v);
  // No readings, no plot. This lets the caller ask for ATA and NVMe series alike and show only
  // those the drive has.
  if (points.empty()) return {};
  constexpr int kW = 260, kH = 90, kPad = 24;
  // Takes the time range from the ends of the list, so the history must be ordered oldest first.
  // The value range is searched for, as values may rise and fall.
  double t0 = points.front().first, t1 = points.back().first;
  double lo = points.front().second, hi = lo;
  for (const auto& [t, v] : points) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  char range[96];
  // Formatted before the range is widened below, so a steady 35 is labelled "35 .. 35" and not "35
  // .. 36".
  std::snprintf(range, sizeof range, "%g .. %g", lo, hi);
  // A single snapshot, or a constant value, would make the divisors below zero. Widened by one, a
  // lone point sits at the left edge on the bottom line.
  if (t1 <= t0) t1 = t0 + 1;
  if (hi <= lo) hi = lo + 1;
  std::string path;
  char xy[64];
  for (const auto& [t, v] : points) {
    // SVG's y axis points down, so the value is subtracted from the bottom. x runs from 24 to 236
    // and y from 76 (lowest) to 14 (highest): in a range of 30 to 50, a value of 40 is drawn at y
    // 45.
    std::snprintf(xy, sizeof xy, "%.1f,%.1f ", kPad + (t - t0) / (t1 - t0) * (kW - 2 * kPad),
                  kH - 14 - (v - lo) / (hi - lo) * (kH - 28));
    path += xy;
  }
  std::string svg = "<div class=\"plot\"><p>" + Html(title) + " (" + range + ")</p><svg width=\"" + std::to_string(kW) +
                    "\" height=\"" + std::to_string(kH) + "\" role=\"img\" aria-label=\"" + Html(title) + "\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(kW) + "\" height=\"" + std::to_string(kH) + "\" fill=\"#fff\"/>";
  svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" points=\"" + path + "\"/>";
  for (const auto& [t, v] : points) {
    // The same formula as for the line above; the two must change together or the dots leave the
    // line.
    std::snprintf(xy, sizeof xy, "cx=\"%.1f\" cy=\"%.1f\"", kPad + (t - t0) / (t1 - t0) * (kW - 2 * kPad),
                  kH - 14 - (v - lo) / (hi - lo) * (kH - 28));
    svg += std::string("<circle ") + xy + " r=\"3\" fill=\"" + colour + "\"/>";
  }
  svg += "<text x=\"2\" y=\"" + std::to_string(kH - 2) + "\" font-size=\"9\" fill=\"#667\">" +
         Html(UtcTime(static_cast<std::int64_t>(t0))) + "</text>";
  return svg + "</svg></div>";
}

// The badge and tables show the drive as just read, while the plots and change lines come from the
// stored snapshots, so the two parts can differ.
std::string DriveSection(const DriveMetrics& drive) {
  const DriveState& s = drive.state;
  const int status = HealthStatus(s);
  std::string html = "<section class=\"drive\" id=\"drive-" + std::to_string(s.diskNumber) + "\"><div class=\"head\"><h2>Drive " +
                     std::to_string(s.diskNumber) + ": " + Html(s.model) + "</h2><span class=\"badge " +
                     VerdictName(status) + "\">" + VerdictName(status) + "</span></div>";
  html += "<div class=\"ident\">serial " + Html(s.serial) + " &middot; " + Html(s.bus) + " &middot; identity " +
          Html(s.identity) + "<br>" + Html(drive.deviceId) + "</div>";
  // An unknown prediction is treated like none: the warning appears only on a definite yes.
  if (s.failurePredicted.value_or(false)) html += "<p class=\"change m\">The operating system predicts this drive's failure.</p>";

  if (!s.attributes.empty()) {
    html += "<h3>SMART attributes</h3><table><tr><th>ID</th><th class=\"l\">Attribute</th><th>Flags</th><th>Value</th>"
            "<th>Worst</th><th>Threshold</th><th class=\"l\">Value against threshold</th><th>Raw</th></tr>";
    for (const auto& a : s.attributes) {
      const bool bad = a.FailingNow();
      char flags[8];
      // Attributes without flags print as 0x0000.
      std::snprintf(flags, sizeof flags, "0x%04x", a.flags.value_or(0));
      html += std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td>" + std::to_string(a.id) + "</td><td class=\"l\">" +
              Html(a.name) + "</td><td>" + flags + "</td><td>" + std::to_string(a.value) +
              "</td><td>" + std::to_string(a.worst) + "</td><td>" + std::to_string(a.threshold) + "</td><td class=\"l\">" +
              ValueBar(a.value, a.threshold) + "</td><td>" + std::to_string(a.raw) + "</td></tr>";
    }
    html += "</table>";
  }
  if (s.nvme) {
    html += "<h3>NVMe health</h3><table><tr><th class=\"l\">Value</th><th>Reading</th></tr>";
    for (const auto& [name, value] : NvmeValues(*s.nvme))
      html += "<tr><td class=\"l\">" + Html(name) + "</td><td>" + Html(value) + "</td></tr>";
    html += "</table>";
  }

  html += "<h3>Self-test log</h3>";
  // A log that could not be read is kept apart from one that is empty, so a failed read does not
  // look like a drive that was never tested.
  if (!s.selfTests) {
    html += "<p>The self-test log cannot be read.</p>";
  } else if (s.selfTests->entries.empty()) {
    html += "<p>No self-tests have been logged.</p>";
  } else {
    html += "<table><tr><th>#</th><th class=\"l\">Test</th><th class=\"l\">Status</th><th>Remaining</th>"
            "<th>Lifetime hours</th><th>First error LBA</th></tr>";
    int number = 1;
    for (const auto& e : s.selfTests->entries) {
      // FailedSelfTest takes the bus by name, so the log's own flag is turned into one. It is the
      // same test HistoryChanges uses, so both parts of the page agree on what a failure is.
      const bool bad = FailedSelfTest(s.selfTests->nvme ? "nvme" : "ata", e.result);
      html += std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td>" + std::to_string(number++) + "</td><td class=\"l\">" +
              Html(SelfTestKindName(s.selfTests->nvme, e.kind)) + "</td><td class=\"l\">" +
              Html(SelfTestResultName(s.selfTests->nvme, e)) + "</td><td>" +
              (e.remainingPercent ? std::to_string(*e.remainingPercent) + "%" : "-") + "</td><td>" +
              std::to_string(e.powerOnHours) + "</td><td>" + (e.failingLba ? std::to_string(*e.failingLba) : "-") + "</td></tr>";
    }
    html += "</table>";
  }

  html += "<h3>History (" + std::to_string(drive.history.size()) + " snapshots)</h3>";
  if (drive.history.empty()) {
    html += "<p>No snapshots yet.</p>";
  } else {
    html += "<div class=\"plots\">";
    // The return type is spelled out because the two returns, a number and nullopt, have different
    // types and the compiler could not deduce one.
    html += Plot("Temperature C", drive.history, [](const Snapshot& x) -> std::optional<double> {
      if (const auto t = TemperatureIn(x)) return *t;
      return std::nullopt;
    }, "#d9822b");
    for (const WatchedCounter& c : WatchedCounters()) {
      // Of the watched counters only reallocated sectors, pending sectors and NVMe media errors
      // are plotted. The others still show up in the change lines below when they differ.
      if (c.ataId != 5 && c.ataId != 197 && !(c.nvmeName && std::string(c.nvmeName) == "mediaAndDataIntegrityErrors")) continue;
      html += Plot(c.name, drive.history, [&c](const Snapshot& x) -> std::optional<double> {
        if (const auto v = CounterIn(x, c)) return static_cast<double>(*v);
        return std::nullopt;
      }, "#cc1f1a");
    }
    html += Plot("Wear % used", drive.history, [](const Snapshot& x) -> std::optional<double> {
      if (const auto w = WearIn(x)) return *w;
      return std::nullopt;
    }, "#3d7dd8");
    html += "</div>";
    // Gives no lines for a single snapshot, since there is nothing to compare; the plots above are
    // still drawn.
    for (const HistoryChange& c : HistoryChanges(drive.history))
      html += std::string("<p class=\"change") + (c.matters ? " m" : "") + "\">" + Html(c.line) + "</p>";
  }
  return html + "</section>";
}

}  // namespace

// The drives appear in the order given, and an empty list still yields a complete page with a
// note.
std::string HtmlReport(const std::vector<DriveMetrics>& drives, std::int64_t generatedAt) {
  // The policy blocks scripts and outside resources. It has to allow inline styles, or the browser
  // would ignore the style element written below.
  std::string html = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">"
                     "<title>storagediag drive report</title><style>";
  html += kStyle;
  html += "</style></head><body><h1>Drive health report</h1><div class=\"meta\">storagediag &middot; " +
          std::to_string(drives.size()) + " drive(s) &middot; " + Html(UtcTime(generatedAt)) + "</div>";
  if (drives.empty()) html += "<p>No drives were found.</p>";
  for (const DriveMetrics& drive : drives) html += DriveSection(drive);
  return html + "</body></html>\n";
}

}  // namespace storagediag_cli
