// Names of the machine's enumerations in its JSON form (shared by the
// reader and the writer, so the two cannot drift apart).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sim/machine.h"

namespace sim::names {

// Pairs enumerators with their JSON texts in constant tables and walks those tables in both
// directions. The writer turns a value into text with NameOf, the reader turns text back with
// ValueOf, and Choices lists a table's texts. Each lookup is a linear scan in which the first
// match wins, so a text or value must stand once per table. A new enumerator needs a row here, or
// NameOf answers "?" for it and ValueOf cannot produce it.
inline constexpr std::pair<Role, std::string_view> kRoles[] = {
    {Role::Disk, "Disk"}, {Role::RaidVolume, "RaidVolume"}, {Role::RaidMember, "RaidMember"}};

inline constexpr std::pair<SelfTest::Outcome, std::string_view> kOutcomes[] = {{SelfTest::Outcome::Pass, "Pass"},
                                                                               {SelfTest::Outcome::Fail, "Fail"}};

inline constexpr std::pair<SelfTest::ResultFile, std::string_view> kResultFiles[] = {
    {SelfTest::ResultFile::Fresh, "Fresh"},
    {SelfTest::ResultFile::Stale, "Stale"},
    {SelfTest::ResultFile::Missing, "Missing"},
    {SelfTest::ResultFile::Malformed, "Malformed"}};

inline constexpr std::pair<SelfTest::Output, std::string_view> kOutputs[] = {
    {SelfTest::Output::Tags, "Tags"},
    {SelfTest::Output::Silent, "Silent"},
    {SelfTest::Output::Flood, "Flood"},
    {SelfTest::Output::SplitTag, "SplitTag"},
    {SelfTest::Output::MoreAfter100, "MoreAfter100"}};

inline constexpr std::pair<ConfigurationRun::File, std::string_view> kConfigurationFiles[] = {
    {ConfigurationRun::File::Normal, "Normal"},
    {ConfigurationRun::File::Missing, "Missing"},
    {ConfigurationRun::File::Malformed, "Malformed"}};

// NvmeObjectName in nvme_values.cpp spells these same texts, and NvmeOperationThrows compares
// against that spelling, so a change here must be made there too.
inline constexpr std::pair<NvmeObject, std::string_view> kNvmeObjects[] = {
    {NvmeObject::HealthInfo, "healthInfo"},
    {NvmeObject::CriticalWarning, "criticalWarning"},
    {NvmeObject::EnduranceSummary, "enduranceSummary"},
    {NvmeObject::CustomizedHealthInfo, "customizedHealthInfo"}};

// The elements of a Device entry that are derived (and so can be omitted).
inline constexpr std::string_view kConfigurationElements[] = {
    "Commodity", "Model", "SerialNumber", "PhysicalDrive", "DeviceMnemonic", "DeviceTypeString", "DeviceMode"};

inline constexpr std::string_view kDeviceNodeFailures[] = {"propertyRead", "statusQuery"};

// Operations of IHealthInfo that hand out objects rather than values.
inline constexpr std::string_view kNvmeObjectOperations[] = {"NewCriticalWarning",
                                                             "NewEnduranceGroupCriticalWarningSummary"};

// Taking the array by reference lets N be deduced, so a table can grow without a separate length.
// The view returned points at a literal and outlives the call.
template <class E, std::size_t N>
std::string_view NameOf(const std::pair<E, std::string_view> (&table)[N], E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return "?";
}

// The match is exact and case-sensitive: "Pass" gives Outcome::Pass, while "pass" gives nullopt.
// The "?" of NameOf is in no table, so it does not read back.
template <class E, std::size_t N>
std::optional<E> ValueOf(const std::pair<E, std::string_view> (&table)[N], std::string_view name) {
  for (const auto& [v, text] : table)
    if (text == name) return v;
  return std::nullopt;
}

// Joins the texts in table order; kOutcomes gives "Pass, Fail".
template <class E, std::size_t N>
std::string Choices(const std::pair<E, std::string_view> (&table)[N]) {
  std::string out;
  for (const auto& [v, name] : table) {
    // An empty result marks the first name, which works because no table starts with an empty
    // text.
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace sim::names
