// The machine's JSON form, written so that FromJson reads it back equal:
// every plain field is written, an optional one only when it is set.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "platform/sim/machine_names.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// The test is on presence, not on the stored value: an optional holding false, 0 or an empty text
// is still written, and only an unset one leaves its key out.
template <class T>
void Put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// The lambda names Json as its return type because std::visit needs one result type for all
// alternatives of the variant; without it the null branch and the value branches would deduce
// different ones.
Json Scalar(const WmiValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>)
          return nullptr;
        else
          return v;
      },
      value);
}

Json Properties(const WmiProperties& properties) {
  Json j = Json::object();
  for (const auto& [key, value] : properties) j[key] = Scalar(value);
  return j;
}

// Writes the counter as one hexadecimal number, its bytes taken as least significant first, so the
// loop runs from the last index down. With bytes[1] = 0x01, bytes[0] = 0x0A and the rest zero, the
// text is "0x10A".
std::string CounterText(const Counter128& bytes) {
  std::string text = "0x";
  bool started = false;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    // Leading zero bytes are skipped, but never the one at index 0, so a counter of zero gives
    // "0x0" and not a bare "0x".
    if (!started && bytes[i] == 0 && i > 0) continue;
    char pair[3];
    // The first byte written has no padding; each later one needs its two digits, or 0x01 followed
    // by 0x0A would read as 0x1A.
    std::snprintf(pair, sizeof pair, started ? "%02X" : "%X", bytes[i]);
    text += pair;
    started = true;
  }
  return text;
}

// A progress text that is a plain decimal number is written as a number.
Json ProgressItem(const std::string& text) {
  try {
    std::size_t used = 0;
    // std::stoll throws on an empty text, on one without a number and on one too large for long
    // long; all three end in the catch and stay text.
    long long value = std::stoll(text, &used);
    // Both tests guard the exact spelling. "50%" fails the first, since only two characters are
    // used; "007" passes it but prints back as "7", so it stays text, as does "+5". "50" passes
    // both and becomes a number.
    if (used == text.size() && std::to_string(value) == text) return value;
  } catch (const std::exception&) {
    // not a number: written as text
  }
  return text;
}

Json SelfTestJson(const SelfTest& t) {
  Json j;
  // Made an array before the loop, so that an empty list is written as [] and not as null.
  j["progress"] = Json::array();
  for (const auto& p : t.progress) j["progress"].push_back(ProgressItem(p));
  j["paceMs"] = t.paceMs;
  j["driveResult"] = t.driveResult;
  // Always written, null when unset, as deviceStatus.
  j["stopsAt"] = t.stopsAt ? Json(*t.stopsAt) : Json(nullptr);
  j["output"] = names::NameOf(names::kOutputs, t.output);
  j["floodBytes"] = t.floodBytes;
  j["outcome"] = names::NameOf(names::kOutcomes, t.outcome);
  j["errorCode"] = t.errorCode;
  // Always written, null when unset: a long test is read on top of the short one.
  j["deviceStatus"] = t.deviceStatus ? Json(*t.deviceStatus) : Json(nullptr);
  j["extraPackets"] = Json::array();
  for (const auto& p : t.extraPackets)
    j["extraPackets"].push_back({{"deviceStatus", p.deviceStatus}, {"errorCode", p.errorCode}});
  j["resultFile"] = names::NameOf(names::kResultFiles, t.resultFile);
  j["exitCode"] = t.exitCode;
  j["lingerMs"] = t.lingerMs;
  j["hang"] = t.hang;
  return j;
}

Json ConfigurationJson(const ConfigurationView& v) {
  Json j = Json::object();
  Put(j, "listed", v.listed);
  Put(j, "commodity", v.commodity);
  Put(j, "model", v.model);
  Put(j, "serialNumber", v.serialNumber);
  Put(j, "physicalDrive", v.physicalDrive);
  Put(j, "deviceMnemonic", v.deviceMnemonic);
  Put(j, "deviceTypeString", v.deviceTypeString);
  Put(j, "deviceMode", v.deviceMode);
  j["omitElements"] = v.omitElements;
  j["extraElements"] = Json::array();
  // An array of name and text objects, not one object keyed by name, so the order is kept and a
  // repeated name would not overwrite an earlier one.
  for (const auto& [name, text] : v.extraElements) j["extraElements"].push_back({{"name", name}, {"text", text}});
  return j;
}

Json WmiViewJson(const WmiView& v) {
  Json j = Json::object();
  Put(j, "present", v.present);
  j["properties"] = Properties(v.properties);
  j["removeProperties"] = v.removeProperties;
  return j;
}

Json DriveJson(const DriveView& v) {
  Json j = Json::object();
  Put(j, "present", v.present);
  Put(j, "busType", v.busType);
  Put(j, "identifyModel", v.identifyModel);
  Put(j, "identifySerial", v.identifySerial);
  Put(j, "identifyFirmware", v.identifyFirmware);
  j["attributes"] = Json::array();
  for (const auto& a : v.attributes) {
    Json e = {{"id", a.id}, {"current", a.current}, {"worst", a.worst}, {"raw", a.raw}, {"flags", a.flags}};
    // Must come before the push_back, which stores a copy of e. A missing threshold leaves the key
    // out, which keeps it distinct from a threshold of 0.
    Put(e, "threshold", a.threshold);
    j["attributes"].push_back(e);
  }
  j["extraThresholds"] = Json::array();
  for (const auto& t : v.extraThresholds) j["extraThresholds"].push_back({{"id", t.id}, {"threshold", t.threshold}});
  j["failures"] = v.failures;
  j["failureDetails"] = Json::object();
  for (const auto& [request, f] : v.failureDetails) {
    // Starts as an object so that a detail with no group set is still written, as {}.
    Json d = Json::object();
    if (f.scsi) d["scsiStatus"] = f.scsiStatus;
    // The flag itself is not written; the presence of its keys stands for it, so zero codes still
    // appear when the flag is set. The commas keep all the assignments under the one if.
    if (f.sense) d["senseKey"] = f.senseKey, d["asc"] = f.asc, d["ascq"] = f.ascq;
    if (f.ata) d["ataStatus"] = f.ataStatus, d["ataError"] = f.ataError;
    if (f.nvme) d["nvmeStatusType"] = f.nvmeStatusType, d["nvmeStatusCode"] = f.nvmeStatusCode;
    j["failureDetails"][request] = d;
  }
  j["selfTestSupported"] = v.selfTestSupported;
  j["smartEnabled"] = v.smartEnabled;
  j["selfTestRunning"] = v.selfTestRunning;
  return j;
}

Json NvmeObjectJson(const NvmeObjectView& v) {
  Json j = Json::object();
  Put(j, "present", v.present);
  Json values = Json::object();
  for (const auto& entry : v.values) {
    // Creates the key with null and lets the visitor fill it in. The reference holds only until
    // the next key is added, because an ordered_json object may move its elements when it grows.
    Json& slot = values[entry.first];
    // A Counter128 goes out as hexadecimal text because a JSON number in this library holds at
    // most 64 bits; the other alternatives are assigned as they are.
    std::visit(
        [&slot](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Counter128>)
            slot = CounterText(x);
          else
            slot = x;
        },
        entry.second);
  }
  j["values"] = values;
  return j;
}

Json NvmeJson(const NvmeView& v) {
  Json j = Json::object();
  j["healthInfo"] = NvmeObjectJson(v.healthInfo);
  j["criticalWarning"] = NvmeObjectJson(v.criticalWarning);
  j["enduranceSummary"] = NvmeObjectJson(v.enduranceSummary);
  j["customizedHealthInfo"] = NvmeObjectJson(v.customizedHealthInfo);
  Put(j, "throwFrom", v.throwFrom);
  return j;
}

Json DeviceNodeJson(const DeviceNodeView& v) {
  Json j = Json::object();
  Put(j, "present", v.present);
  Put(j, "instanceId", v.instanceId);
  j["status"] = v.status;
  j["problem"] = v.problem;
  j["failures"] = v.failures;
  return j;
}

Json DeviceJson(const Device& d) {
  Json j;
  j["name"] = d.name;
  j["role"] = names::NameOf(names::kRoles, d.role);
  j["bus"] = BusName(d.bus);
  j["model"] = d.model;
  j["serial"] = d.serial;
  j["firmware"] = d.firmware;
  j["pnpDeviceId"] = d.pnpDeviceId;
  j["mnemonic"] = d.mnemonic;
  Put(j, "diskNumber", d.diskNumber);
  // A plain string with no optional around it: empty means none, and the key is then left out.
  if (!d.raidVolume.empty()) j["raidVolume"] = d.raidVolume;
  j["nvmeInAhci"] = d.nvmeInAhci;
  j["configuration"] = ConfigurationJson(d.configuration);
  j["selfTest"] = SelfTestJson(d.selfTest);
  // When the short test has a deviceStatus and the long one has none, the null written for the
  // long one keeps the short test's value from carrying over.
  if (d.longSelfTest) j["longSelfTest"] = SelfTestJson(*d.longSelfTest);
  j["wmi"] = {{"Win32_DiskDrive", WmiViewJson(d.diskDrive)},
              {"Win32_PhysicalMedia", WmiViewJson(d.physicalMedia)},
              {"MSStorageDriver_FailurePredictStatus", WmiViewJson(d.failurePredict)}};
  j["drive"] = DriveJson(d.drive);
  j["nvme"] = NvmeJson(d.nvme);
  j["deviceNode"] = DeviceNodeJson(d.deviceNode);
  return j;
}

Json PcieJson(const PcieView& v) {
  Json j = Json::object();
  j["devices"] = Json::array();
  for (const auto& d : v.devices) {
    Json device = {{"id", d.id},
                   {"description", d.description},
                   {"messages", d.messages},
                   {"resultsFile", names::NameOf(kPcieResultsFiles, d.resultsFile)}};
    Put(device, "resultsText", d.resultsText);
    j["devices"].push_back(device);
  }
  Put(j, "configuration", v.configuration);
  Put(j, "throwFrom", v.throwFrom);
  return j;
}

}  // namespace

// Keys appear in the order they are assigned, here and in the helpers, since ordered_json keeps
// insertion order; moving an assignment changes the text.
std::string Machine::ToJson() const {
  Json j;
  j["name"] = name;
  j["devices"] = Json::array();
  for (const auto& d : devices) j["devices"].push_back(DeviceJson(d));
  j["configurationRun"] = {{"exitCode", configurationRun.exitCode},
                           {"file", names::NameOf(names::kConfigurationFiles, configurationRun.file)},
                           {"durationMs", configurationRun.durationMs}};
  Json extra = Json::object();
  for (const auto& [className, instances] : extraWmiInstances) {
    // A class with no instances still gets its key, with an empty array.
    extra[className] = Json::array();
    for (const auto& instance : instances) extra[className].push_back(Properties(instance.properties));
  }
  j["wmi"] = {{"extraInstances", extra}, {"failingQueries", failingWmiQueries}};
  j["extraDeviceNodes"] = Json::array();
  for (const auto& n : extraDeviceNodes)
    j["extraDeviceNodes"].push_back(
        {{"instanceId", n.instanceId}, {"status", n.status}, {"problem", n.problem}, {"failures", n.failures}});
  Put(j, "deviceNodeListError", deviceNodeListError);
  j["pcie"] = PcieJson(pcie);
  Put(j, "engineGate", engineGate);
  // Texts that are not UTF-8 are written with U+FFFD rather than refused.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace sim
