// The health verdict of a drive from what it reports without a self-test:
// its ATA attributes against their thresholds, the drive's own failure
// prediction, the NVMe health values and the wear-level rule of the SMART
// data log. Each finding is one reason with the rule that gave it; the
// worst reason decides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/smart_table.h"

namespace storagediag_cli {

enum class HealthVerdict { Passed, Warning, Failed };

struct HealthReason {
  HealthVerdict severity = HealthVerdict::Warning;
  std::string rule;  // a short name scripts can test: "prefailure-failing-now", ...
  std::string text;  // for people
};

struct HealthFacts {
  bool failurePredicted = false;  // the drive's own verdict (SMART RETURN STATUS), as the system reports it
  bool wearWarning = false;       // the wear-level rule of the SMART data log (173, 177)
  std::vector<AtaAttributeRow> ata;
  std::optional<NvmeHealth> nvme;
};

// The rules, in this order:
// FAILED  failure-predicted        the drive predicts its failure
// FAILED  prefailure-failing-now   a pre-failure attribute (or one whose flags
//                                  are not known) at or below its threshold
// FAILED  nvme-critical-warning    a bit of the NVMe critical warning set
// FAILED  nvme-spare-low           available spare below its threshold
// FAILED  nvme-used-up             percentage used 100 or more
// WARNING oldage-failing-now       an old-age attribute at or below its threshold
// WARNING failed-in-the-past       an attribute whose worst value was
// WARNING wear-level               the wear-level rule
std::vector<HealthReason> HealthReasons(const HealthFacts& facts);
HealthVerdict VerdictOf(const std::vector<HealthReason>& reasons);
// The reason that decided: the first of the worst severity; none for PASSED.
const HealthReason* DecidingReason(const std::vector<HealthReason>& reasons);

// What a drive self-test's verdict makes of the same facts: it judges only
// the wear-level rule and the failure prediction, both as a warning (and
// the self-test's own result, which health does not run).
HealthVerdict TestVerdictOf(const HealthFacts& facts);

const char* VerdictText(HealthVerdict verdict);     // "PASSED", "WARNING", "FAILED"
const char* VerdictOutcome(HealthVerdict verdict);  // "passed", "warning", "failed"
int ExitCodeOf(HealthVerdict verdict);
nlohmann::ordered_json ReasonsJson(const std::vector<HealthReason>& reasons);

}  // namespace storagediag_cli
