/*
 * Derives a drive's health from HealthFacts in two stages. HealthReasons applies the rules in a
 * fixed order and collects a reason for each finding; VerdictOf then reduces that list to its
 * worst severity, and DecidingReason picks the entry behind it. TestVerdictOf skips the list and
 * looks at two facts. The other functions turn a verdict or the list into words, an exit code or
 * JSON.
 */
#include "cli/health_rules.h"

#include <cstdio>

#include "cli/exit_codes.h"

namespace storagediag_cli {
namespace {

std::string AttributeText(const AtaAttributeRow& row, const char* what) {
  return "attribute " + std::to_string(row.id) + " " + row.name + " " + what + ": value " +
         std::to_string(row.value) + ", worst " + std::to_string(row.worst) + ", threshold " +
         std::to_string(row.threshold) + " (" + (!row.flags ? "flags not known" : row.Prefailure() ? "pre-failure" : "old-age") +
         ")";
}

}  // namespace

std::vector<HealthReason> HealthReasons(const HealthFacts& facts) {
  using V = HealthVerdict;
  std::vector<HealthReason> reasons;
  if (facts.failurePredicted)
    reasons.push_back({V::Failed, "failure-predicted",
                       "the drive predicts its failure (SMART RETURN STATUS: a threshold exceeded)"});
  // Flags of 0 mean not known, and such a failing row counts as a failure here; the old-age loop
  // below skips it, so no failing row gives both reasons.
  for (const AtaAttributeRow& row : facts.ata)
    if (row.FailingNow() && (row.Prefailure() || !row.flags))
      reasons.push_back({V::Failed, "prefailure-failing-now", AttributeText(row, "is failing now")});
  if (facts.nvme) {
    const NvmeHealth& n = *facts.nvme;
    if (n.criticalWarning != 0) {
      std::string names;
      for (const std::string& name : CriticalWarningNames(n.criticalWarning)) names += (names.empty() ? "" : ", ") + name;
      char byte[8];
      // The mask keeps the text to two hex digits, so it fits the buffer: 4 gives 0x04.
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(n.criticalWarning & 0xFF));
      reasons.push_back({V::Failed, "nvme-critical-warning",
                         std::string("NVMe critical warning ") + byte + (names.empty() ? "" : ": " + names)});
    }
    // Equal is still enough: 10 % against a threshold of 10 % gives no reason, 9 % does.
    if (n.availableSparePercent < n.availableSpareThresholdPercent)
      reasons.push_back({V::Failed, "nvme-spare-low",
                         "available spare " + std::to_string(n.availableSparePercent) + " % is below its threshold " +
                             std::to_string(n.availableSpareThresholdPercent) + " %"});
    if (n.percentageUsed >= 100)
      reasons.push_back({V::Failed, "nvme-used-up",
                         "percentage used " + std::to_string(n.percentageUsed) + " %: the drive's rated life is used up"});
  }
  for (const AtaAttributeRow& row : facts.ata)
    if (row.FailingNow() && row.flags && !row.Prefailure())
      reasons.push_back({V::Warning, "oldage-failing-now", AttributeText(row, "is failing now")});
  // Flags are not asked here, so a pre-failure attribute that failed in the past is a warning too.
  for (const AtaAttributeRow& row : facts.ata)
    if (row.whenFailed == WhenFailed::Past)
      reasons.push_back({V::Warning, "failed-in-the-past", AttributeText(row, "failed in the past")});
  if (facts.wearWarning)
    reasons.push_back({V::Warning, "wear-level",
                       "the SSD wear level: attribute 173 or 177 at or below its threshold in the SMART data log"});
  return reasons;
}

HealthVerdict VerdictOf(const std::vector<HealthReason>& reasons) {
  // An empty list stays Passed. The comparison relies on HealthVerdict being declared from best to
  // worst.
  HealthVerdict verdict = HealthVerdict::Passed;
  for (const HealthReason& reason : reasons)
    if (reason.severity > verdict) verdict = reason.severity;
  return verdict;
}

// The result points into the caller's list, so the list must outlive it and stay unchanged.
// HealthReasons adds no Passed reason, so an empty list ends at null.
const HealthReason* DecidingReason(const std::vector<HealthReason>& reasons) {
  const HealthVerdict verdict = VerdictOf(reasons);
  for (const HealthReason& reason : reasons)
    if (reason.severity == verdict) return &reason;
  return nullptr;
}

// The same prediction that is Failed in HealthReasons is no more than a Warning here.
HealthVerdict TestVerdictOf(const HealthFacts& facts) {
  return facts.wearWarning || facts.failurePredicted ? HealthVerdict::Warning : HealthVerdict::Passed;
}

const char* VerdictText(HealthVerdict verdict) {
  switch (verdict) {
    case HealthVerdict::Failed: return "FAILED";
    case HealthVerdict::Warning: return "WARNING";
    default: return "PASSED";
  }
}

const char* VerdictOutcome(HealthVerdict verdict) {
  switch (verdict) {
    case HealthVerdict::Failed: return "failed";
    case HealthVerdict::Warning: return "warning";
    default: return "passed";
  }
}

int ExitCodeOf(HealthVerdict verdict) {
  switch (verdict) {
    case HealthVerdict::Failed: return kExitFailed;
    case HealthVerdict::Warning: return kExitWarning;
    default: return kExitPassed;
  }
}

nlohmann::ordered_json ReasonsJson(const std::vector<HealthReason>& reasons) {
  // Starting from array() makes an empty list come out as [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const HealthReason& reason : reasons)
    list.push_back({{"rule", reason.rule}, {"severity", VerdictOutcome(reason.severity)}, {"text", reason.text}});
  return list;
}

}  // namespace storagediag_cli
