/*
 * Builds a Scenario from JSON by starting with the struct's defaults and replacing what the text
 * names. LoadScenario reads the file and hands its text to ParseScenario, which goes through the
 * sections with Object, Text, Flag and Number. These helpers give the fallback for a missing key
 * and throw ScenarioError for a wrong type or range, so the caller gets a complete scenario or an
 * exception. Keys that nothing asks for are passed over silently, so a misspelt key leaves its
 * default in force.
 */
#include "tools/tcmu_drive/scenario.h"

#include <fstream>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace tcmu_drive {
namespace {

using nlohmann::json;

// The bounds must fit T, because the cast at the end does not check again. A missing key returns
// the fallback as it is, without the range check.
template <typename T>
T Number(const json& object, const char* key, T fallback, long double low, long double high) {
  if (!object.contains(key)) return fallback;
  const json& v = object.at(key);
  const std::string name = std::string("\"") + key + "\"";
  if (!v.is_number()) throw ScenarioError(name + " is not a number");
  long double n = 0;
  if constexpr (std::is_integral_v<T>) {
    // A number written with a fraction counts as floating point, so 20.0 is refused here although
    // its value is whole.
    if (!v.is_number_integer()) throw ScenarioError(name + " is not a whole number");
    // The parser stores non-negative integers as unsigned and negative ones as signed. Reading
    // each by its own type keeps -1 from turning into a huge value that is judged wrongly.
    n = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                               : static_cast<long double>(v.get<std::int64_t>());
  } else {
    n = v.get<double>();
  }
  if (n < low || n > high) throw ScenarioError(name + " is out of range");
  if constexpr (std::is_integral_v<T>) {
    // Taken from the JSON value again and not from n, so a large 64-bit number does not depend on
    // the precision of long double.
    return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>()) : static_cast<T>(v.get<std::int64_t>());
  } else {
    return static_cast<T>(n);
  }
}

std::string Text(const json& object, const char* key, const std::string& fallback, std::size_t longest) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_string()) throw ScenarioError(std::string("\"") + key + "\" is not a string");
  std::string s = object.at(key).get<std::string>();
  if (s.size() > longest) throw ScenarioError(std::string("\"") + key + "\" is longer than " + std::to_string(longest));
  // Bytes of UTF-8 text fail on either kind of char: where char is signed they are negative and
  // below 0x20, where it is unsigned they are above 0x7e.
  for (char c : s)
    if (c < 0x20 || c > 0x7e) throw ScenarioError(std::string("\"") + key + "\" is not printable ASCII");
  return s;
}

// Takes the JSON words true and false alone; 0, 1 and "true" in quotes throw.
bool Flag(const json& object, const char* key, bool fallback) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_boolean()) throw ScenarioError(std::string("\"") + key + "\" is not true or false");
  return object.at(key).get<bool>();
}

// A missing section reads as an empty object, so its keys fall back one by one. The empty object
// is static because a reference is returned; otherwise the result points into parent and must not
// outlive it.
const json& Object(const json& parent, const char* key) {
  static const json empty = json::object();
  if (!parent.contains(key)) return empty;
  if (!parent.at(key).is_object()) throw ScenarioError(std::string("\"") + key + "\" is not an object");
  return parent.at(key);
}

// Takes the defaults by value and returns them with the file's changes, so the short and the
// extended test share this code but keep their own defaults.
SelfTestKind KindOf(const json& o, SelfTestKind kind) {
  kind.seconds = Number<double>(o, "seconds", kind.seconds, 0.1, 86400);
  kind.pollingMinutes = Number<int>(o, "pollingMinutes", kind.pollingMinutes, 0, 65535);
  kind.result = Number<int>(o, "result", kind.result, 0, 8);
  kind.stopsAtPercent = Number<int>(o, "stopsAtPercent", kind.stopsAtPercent, 0, 100);
  kind.lba = Number<std::uint32_t>(o, "lba", kind.lba, 0, 0x0FFFFFFF);
  if (o.contains("countdown")) {
    if (!o.at("countdown").is_array()) throw ScenarioError("\"countdown\" is not a list");
    // Starts below zero so that a first step at 0 seconds passes the strict comparison.
    double last = -1;
    for (const json& step : o.at("countdown")) {
      if (!step.is_object()) throw ScenarioError("a countdown step is not an object");
      CountdownStep s{Number<double>(step, "atSeconds", 0, 0, 86400), Number<int>(step, "remainingTenths", 9, 0, 9)};
      if (s.atSeconds <= last) throw ScenarioError("countdown steps are not in time order");
      // A repeated tenth is allowed, a rise is not: 9, 9, 5 passes and 5, 6 throws.
      if (!kind.countdown.empty() && s.remainingTenths > kind.countdown.back().remainingTenths)
        throw ScenarioError("a countdown step counts up");
      last = s.atSeconds;
      kind.countdown.push_back(s);
    }
    // The steps are in ascending order, so testing the last one covers them all. With a test of 20
    // seconds a step at 19.9 passes and one at 20 throws.
    if (!kind.countdown.empty() && kind.countdown.back().atSeconds >= kind.seconds)
      throw ScenarioError("a countdown step comes after the test's end");
  }
  return kind;
}

}  // namespace

std::vector<Attribute> DefaultAttributes() {
  return {
      {.id = 1, .flags = 0x000F, .value = 100, .worst = 100, .raw = 0, .threshold = 6},
      {.id = 5, .flags = 0x0033, .value = 100, .worst = 100, .raw = 0, .threshold = 10},
      {.id = 9, .flags = 0x0032, .value = 99, .worst = 99, .raw = 1000, .threshold = 0},
      {.id = 12, .flags = 0x0032, .value = 100, .worst = 100, .raw = 42, .threshold = 0},
      // Current 35, min 20, max 48 (words of the raw value).
      {.id = 194, .flags = 0x0022, .value = 65, .worst = 52, .raw = 35 | (20ull << 16) | (48ull << 32), .threshold = 0},
      {.id = 197, .flags = 0x0012, .value = 100, .worst = 100, .raw = 0, .threshold = 0},
  };
}

Scenario ParseScenario(const std::string& text) {
  json root;
  try {
    // The library's exceptions are turned into ScenarioError, the one type main catches around the
    // loading.
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw ScenarioError(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) throw ScenarioError("the scenario is not an object");
  Scenario s;

  const json& id = Object(root, "identity");
  // The limits of 40, 20 and 8 characters are the widths of these fields in the ATA IDENTIFY
  // DEVICE data.
  s.model = Text(id, "model", s.model, 40);
  s.serial = Text(id, "serial", s.serial, 20);
  s.firmware = Text(id, "firmware", s.firmware, 8);
  if (id.contains("wwn")) {
    // 18 characters are room for "0x" and sixteen hex digits.
    const std::string w = Text(id, "wwn", "", 18);
    try {
      std::size_t used = 0;
      s.wwn = std::stoull(w, &used, 16);
      // stoull stops at the first character that is no hex digit, so the count of used characters
      // exposes trailing text. The top four bits must be 5, as in 0x5000c50012345678. The throw
      // lands in the catch below together with stoull's own exceptions, so each bad name gives the
      // same message.
      if (used != w.size() || (s.wwn >> 60) != 5) throw ScenarioError("");
    } catch (const std::exception&) {
      throw ScenarioError("\"wwn\" is not an NAA 5 name in hex (0x5...)");
    }
  }
  // From 1 MiB to 8 GiB in blocks of 512 bytes.
  s.blocks = Number<std::uint64_t>(root, "blocks", s.blocks, 2048, 1 << 24);

  const json& smart = Object(root, "smart");
  s.smartSupported = Flag(smart, "supported", s.smartSupported);
  s.smartEnabled = Flag(smart, "enabled", s.smartEnabled);
  s.selfTestSupported = Flag(smart, "selfTestSupported", s.selfTestSupported);
  s.powerOnHours = Number<std::uint16_t>(smart, "powerOnHours", s.powerOnHours, 0, 65535);
  const std::string status = Text(smart, "returnStatus", "passing", 16);
  if (status != "passing" && status != "exceeded") throw ScenarioError("\"returnStatus\" is \"passing\" or \"exceeded\"");
  s.thresholdExceeded = status == "exceeded";
  if (smart.contains("attributes")) {
    if (!smart.at("attributes").is_array() || smart.at("attributes").size() > 30)
      throw ScenarioError("\"attributes\" is not a list of at most 30");
    // A list in the file replaces the default table as a whole and is not merged by id; an empty
    // list leaves a drive without attributes.
    s.attributes.clear();
    for (const json& a : smart.at("attributes")) {
      if (!a.is_object()) throw ScenarioError("an attribute is not an object");
      // The upper bound of raw, 281474976710655, is 2^48 - 1, the largest value the 48-bit field
      // holds.
      s.attributes.push_back({.id = Number<std::uint8_t>(a, "id", 0, 1, 255),
                              .flags = Number<std::uint16_t>(a, "flags", 0, 0, 0xFFFF),
                              .value = Number<std::uint8_t>(a, "value", 100, 0, 255),
                              .worst = Number<std::uint8_t>(a, "worst", 100, 0, 255),
                              .raw = Number<std::uint64_t>(a, "raw", 0, 0, 281474976710655.0L),
                              .threshold = Number<std::uint8_t>(a, "threshold", 0, 0, 255)});
    }
  }

  // Without "selfTest" the inner lookups run on the empty object, and both tests keep their
  // defaults.
  const json& tests = Object(root, "selfTest");
  s.shortTest = KindOf(Object(tests, "short"), s.shortTest);
  s.extendedTest = KindOf(Object(tests, "extended"), s.extendedTest);
  const std::string abort = Text(tests, "abort", "honoured", 16);
  if (abort != "honoured" && abort != "ignored") throw ScenarioError("\"abort\" is \"honoured\" or \"ignored\"");
  s.abortHonoured = abort == "honoured";

  // Presence is tested because 0 seconds is a valid moment, so it cannot stand for "no hang".
  // Without the key the optional stays empty.
  const json& hang = Object(root, "hang");
  if (hang.contains("afterSelfTestSeconds"))
    s.hangAfterSelfTestSeconds = Number<double>(hang, "afterSelfTestSeconds", 0, 0, 86400);
  if (hang.contains("fromPassThrough")) s.hangFromPassThrough = Number<int>(hang, "fromPassThrough", 1, 1, 1 << 30);
  // The key's presence alone switches the fault on: an empty object fails SMART sub-command D0h
  // with the default sense and registers.
  if (root.contains("senseAnswer")) {
    const json& a = Object(root, "senseAnswer");
    Scenario::SenseAnswer answer;
    answer.smartFeature = Number<std::uint8_t>(a, "smartFeature", 0xD0, 0, 255);
    answer.senseKey = Number<std::uint8_t>(a, "senseKey", answer.senseKey, 0, 15);
    answer.asc = Number<std::uint8_t>(a, "asc", answer.asc, 0, 255);
    answer.ascq = Number<std::uint8_t>(a, "ascq", answer.ascq, 0, 255);
    answer.ataStatus = Number<std::uint8_t>(a, "ataStatus", answer.ataStatus, 0, 255);
    answer.ataError = Number<std::uint8_t>(a, "ataError", answer.ataError, 0, 255);
    s.senseAnswer = answer;
  }
  const json& removal = Object(root, "removal");
  if (removal.contains("afterSelfTestSeconds"))
    s.removalAfterSelfTestSeconds = Number<double>(removal, "afterSelfTestSeconds", 0, 0, 86400);
  return s;
}

// An empty file gets as far as the parser and is reported there as not JSON.
Scenario LoadScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // Exactly 1048576 bytes still pass.
  if (text.str().size() > (1u << 20)) throw ScenarioError(path + " is larger than 1 MiB");
  return ParseScenario(text.str());
}

}  // namespace tcmu_drive
