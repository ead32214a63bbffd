// Strict reading of the machine's JSON form. Every refusal names the source
// and the JSON pointer of the offending place.
#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_names.h"
#include "platform/utf.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;
using platform::PlatformError;

constexpr std::int64_t kU8 = 0xFF;
constexpr std::int64_t kU32 = 0xFFFFFFFF;
// The shift starts from a 64-bit one, since shifting a plain int by 48 bits would be undefined.
// The result is 281474976710655, the largest number that six bytes hold.
constexpr std::int64_t kRawMax = (std::int64_t{1} << 48) - 1;

// Follows the escaping of RFC 6901 in a single pass, so the tilde of an escape just written is not
// escaped again: the key "a/b~c" becomes "a~1b~0c". Without it a key holding a slash would read as
// two steps of the pointer.
std::string EscapePointerToken(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string Child(const std::string& pointer, std::string_view key) { return pointer + "/" + EscapePointerToken(key); }
// An array step is the bare decimal index, so index 2 under "/devices" gives "/devices/2".
std::string Child(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

// Being noreturn, it lets a value-returning function such as WmiScalar end in a refusal without a
// return after it. A message reads like "origin: /devices/0/name: empty device name"; the empty
// pointer, which stands for the whole document, is shown as "(root)".
[[noreturn]] void Refuse(std::string_view origin, const std::string& pointer, const std::string& reason) {
  throw PlatformError(PlatformError::Kind::Machine,
                      std::string(origin) + ": " + (pointer.empty() ? "(root)" : pointer) + ": " + reason);
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// A value of the document and where it stands.
struct Place {
  // The origin and the JSON are borrowed, not copied, so a Place must not outlive the parsed
  // document or the text of the origin. The pointer is its own string and grows by one step with
  // each At.
  std::string_view origin;
  const Json& json;
  std::string pointer;

  [[noreturn]] void Fail(const std::string& reason) const { Refuse(origin, pointer, reason); }
  // The library's at() throws its own exception on a missing key, which would carry no pointer.
  // Callers therefore test with Has first or pass a key taken from the object's own items().
  Place At(std::string_view key) const { return {origin, json.at(std::string(key)), Child(pointer, key)}; }
  Place At(std::size_t index) const { return {origin, json.at(index), Child(pointer, index)}; }
};

std::string TypeName(const Json& json) {
  if (json.is_null()) return "null";
  if (json.is_boolean()) return "a truth value";
  // This test is true for signed and unsigned integers alike, so the fraction test below sees just
  // the numbers stored as floating point, such as 5.0.
  if (json.is_number_integer()) return "an integer";
  if (json.is_number_float()) return "a fractional number";
  if (json.is_string()) return "a string";
  if (json.is_array()) return "an array";
  return "an object";
}

[[noreturn]] void WrongType(const Place& place, std::string_view expected) {
  place.Fail("expected " + std::string(expected) + ", found " + TypeName(place.json));
}

// The keys of one object, read in the order the reader asks for them; a key
// that nobody asked for is unknown and refused by Finish.
class Object {
 public:
  // Keeps a reference to the place, so the place must outlive this reader. Inside the Take
  // callbacks that holds, because the place passed in lives until the callback returns.
  explicit Object(const Place& place) : place_(place) {
    if (!place.json.is_object()) WrongType(place, "an object");
  }

  bool Has(std::string_view key) const { return place_.json.contains(std::string(key)); }

  template <class Read>
  void Take(std::string_view key, Read&& read) {
    // The key is recorded even when it is absent or optional, because Finish compares against this
    // set. A key the reader handles without Take would be refused as unknown.
    known_.emplace(key);
    // An absent key does not call the reader, so the target field keeps the value it had before:
    // the default of a new struct, or the inherited one in ReadSelfTest.
    if (Has(key)) read(place_.At(key));
  }

  // Checks presence alone and does not record the key, so each Require is paired with a Take of
  // the same key. The refusal points at the enclosing object, since the missing key has no place
  // of its own.
  void Require(std::string_view key) const {
    if (!Has(key)) place_.Fail("missing key " + Quoted(key));
  }

  // Must come after the last Take, or keys not yet asked for would count as unknown. The pointer
  // of the refusal leads to the first unknown key in document order.
  void Finish() const {
    for (const auto& item : place_.json.items())
      if (!known_.count(item.key())) place_.At(item.key()).Fail("unknown key");
  }

 private:
  const Place& place_;
  // The transparent comparison std::less<> allows lookups by other string types without building a
  // std::string for each.
  std::set<std::string, std::less<>> known_;
};

std::string String(const Place& place) {
  if (!place.json.is_string()) WrongType(place, "a string");
  return place.json.get<std::string>();
}

bool Bool(const Place& place) {
  if (!place.json.is_boolean()) WrongType(place, "true or false");
  return place.json.get<bool>();
}

// Both bounds are inclusive. A number written as 5.0 is refused as fractional although its value
// is whole, and so is an integer too large for 64 bits, which the library stores as floating
// point.
std::int64_t Integer(const Place& place, std::int64_t min, std::int64_t max) {
  if (!place.json.is_number_integer()) WrongType(place, "an integer");
  bool inRange = true;
  std::int64_t value = 0;
  // The library stores non-negative integers as unsigned and negative ones as signed, so each is
  // fetched in its own type.
  if (place.json.is_number_unsigned()) {
    auto u = place.json.get<std::uint64_t>();
    // An unsigned value above the signed maximum would turn negative in the cast below:
    // 18446744073709551615 would become -1 and pass a range that admits -1. The flag remembers
    // this before the cast.
    inRange = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    value = static_cast<std::int64_t>(u);
  } else {
    value = place.json.get<std::int64_t>();
  }
  if (!inRange || value < min || value > max)
    place.Fail("out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return value;
}

// The narrowing cast loses nothing as long as the caller's bounds fit an int; the widest bound
// passed here is 16777216, for floodBytes.
int Int(const Place& place, std::int64_t min, std::int64_t max) { return static_cast<int>(Integer(place, min, max)); }
std::uint32_t U32(const Place& place) { return static_cast<std::uint32_t>(Integer(place, 0, kU32)); }

// The table is taken by reference to an array so that its length is deduced, and the same table
// serves the lookup and the list of choices in the refusal.
template <class E, std::size_t N>
E Enum(const Place& place, const std::pair<E, std::string_view> (&table)[N]) {
  auto name = String(place);
  auto value = names::ValueOf(table, name);
  if (!value) place.Fail("unknown value " + Quoted(name) + " (one of " + names::Choices(table) + ")");
  return *value;
}

template <class Each>
void Array(const Place& place, Each&& each) {
  if (!place.json.is_array()) WrongType(place, "an array");
  // Elements are visited in document order, and an empty array makes no call. The place given to
  // the callback is a temporary, so the callback must copy what it wants to keep.
  for (std::size_t i = 0; i < place.json.size(); ++i) each(place.At(i));
}

std::vector<std::string> Strings(const Place& place) {
  std::vector<std::string> out;
  Array(place, [&](const Place& item) { out.push_back(String(item)); });
  return out;
}

// name -> code maps whose names come from a fixed list.
template <class Names>
std::map<std::string, std::uint32_t> Failures(const Place& place, const Names& allowed) {
  if (!place.json.is_object()) WrongType(place, "an object");
  std::map<std::string, std::uint32_t> out;
  for (const auto& item : place.json.items()) {
    Place value = place.At(item.key());
    if (std::find(std::begin(allowed), std::end(allowed), item.key()) == std::end(allowed)) {
      std::string choices;
      // A separator goes before each name except the first, so two names a and b read "a, b".
      for (std::string_view name : allowed) choices += (choices.empty() ? "" : ", ") + std::string(name);
      value.Fail("unknown request (one of " + choices + ")");
    }
    // The code may be any 32-bit value, zero included, and nothing here treats zero as success.
    out[item.key()] = U32(value);
  }
  return out;
}

// request -> what its failure says beyond the code: the sense data, the
// ATA registers, the NVMe status; each group only when one of its keys is
// given.
std::map<std::string, platform::DriveFailure> FailureDetails(const Place& place) {
  if (!place.json.is_object()) WrongType(place, "an object");
  std::map<std::string, platform::DriveFailure> out;
  for (const auto& item : place.json.items()) {
    const Place value = place.At(item.key());
    if (std::find(std::begin(kDriveRequests), std::end(kDriveRequests), item.key()) == std::end(kDriveRequests))
      value.Fail("unknown request");
    platform::DriveFailure f;
    Object o(value);
    // One helper for the fields of a group: it reads a number from 0 to most and marks the group
    // as given. The mark depends on the key being present, not on its value, so "ascq": 0 alone
    // sets f.sense.
    auto byte = [&](const char* key, bool& group, std::uint8_t& field, int most) {
      o.Take(key, [&](const Place& p) {
        group = true;
        field = static_cast<std::uint8_t>(Int(p, 0, most));
      });
    };
    byte("scsiStatus", f.scsi, f.scsiStatus, kU8);
    byte("senseKey", f.sense, f.senseKey, 0x0F);
    byte("asc", f.sense, f.asc, kU8);
    byte("ascq", f.sense, f.ascq, kU8);
    byte("ataStatus", f.ata, f.ataStatus, kU8);
    byte("ataError", f.ata, f.ataError, kU8);
    byte("nvmeStatusType", f.nvme, f.nvmeStatusType, 7);
    byte("nvmeStatusCode", f.nvme, f.nvmeStatusCode, kU8);
    o.Finish();
    // Giving just "senseKey": 3 yields the sense group plus a SCSI status of 2. A scsiStatus in
    // the file has already set f.scsi, so it is kept even if it is not 2.
    if (f.sense && !f.scsi) {
      f.scsi = true;
      f.scsiStatus = 0x02;  // sense data come with CHECK CONDITION
    }
    out[item.key()] = f;
  }
  return out;
}

// Keeps the JSON type in the variant, so 1, 1.0, "1" and true stay four different values. Arrays
// and objects have no counterpart and are refused.
WmiValue WmiScalar(const Place& place) {
  const Json& j = place.json;
  // A null is a value in its own right here: the property is stored as null, which differs from
  // leaving its key out.
  if (j.is_null()) return nullptr;
  if (j.is_boolean()) return j.get<bool>();
  // Must stand before the integer test, which is true for unsigned numbers too; in the other order
  // a value above the signed maximum would be fetched as signed and change.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  WrongType(place, "a string, number, true, false or null");
}

WmiProperties WmiPropertiesOf(const Place& place) {
  if (!place.json.is_object()) WrongType(place, "an object");
  WmiProperties out;
  // Property names are free here, so a misspelt one is stored as a property of its own instead of
  // being refused. Only the type of the value is checked.
  for (const auto& item : place.json.items()) out[item.key()] = WmiScalar(place.At(item.key()));
  return out;
}

// --- views ------------------------------------------------------------------

ConfigurationView ReadConfiguration(const Place& place) {
  ConfigurationView v;
  Object o(place);
  // The fields are optionals, so a key given as "" sets an empty text, while an absent key leaves
  // the field unset.
  auto text = [&](std::string_view key, std::optional<std::string>& field) {
    o.Take(key, [&](const Place& p) { field = String(p); });
  };
  o.Take("listed", [&](const Place& p) { v.listed = Bool(p); });
  text("commodity", v.commodity);
  text("model", v.model);
  text("serialNumber", v.serialNumber);
  text("physicalDrive", v.physicalDrive);
  text("deviceMnemonic", v.deviceMnemonic);
  text("deviceTypeString", v.deviceTypeString);
  text("deviceMode", v.deviceMode);
  // The names are taken as they come; Validate later holds them against the list of derived
  // elements.
  o.Take("omitElements", [&](const Place& p) { v.omitElements = Strings(p); });
  o.Take("extraElements", [&](const Place& p) {
    Array(p, [&](const Place& item) {
      Object e(item);
      // Just the name is required; without "text" the element gets an empty text. Validate checks
      // later that the name can stand as an XML element.
      e.Require("name");
      std::pair<std::string, std::string> element;
      e.Take("name", [&](const Place& n) { element.first = String(n); });
      e.Take("text", [&](const Place& t) { element.second = String(t); });
      e.Finish();
      v.extraElements.push_back(std::move(element));
    });
  });
  o.Finish();
  return v;
}

// The settings to start from come in by value and are returned with the file's keys laid over
// them. A key that is absent keeps the starting value, so the caller's own copy stays unchanged.
SelfTest ReadSelfTest(const Place& place, SelfTest t) {
  Object o(place);
  o.Take("progress", [&](const Place& p) {
    // The list replaces an inherited one as a whole. Without the clear, the steps of a long test
    // would be appended to those of the short test.
    t.progress.clear();
    Array(p, [&](const Place& item) {
      // Steps are kept as text, so a file can mix numbers with strings that are not numbers: [10,
      // "abc"] becomes "10" and "abc". The two integer branches keep large unsigned values exact.
      if (item.json.is_number_integer())
        t.progress.push_back(item.json.is_number_unsigned() ? std::to_string(item.json.get<std::uint64_t>())
                                                            : std::to_string(item.json.get<std::int64_t>()));
      else if (item.json.is_string())
        t.progress.push_back(item.json.get<std::string>());
      else
        WrongType(item, "an integer or a string");
    });
  });
  o.Take("paceMs", [&](const Place& p) { t.paceMs = Int(p, 0, 60000); });
  o.Take("driveResult", [&](const Place& p) { t.driveResult = Int(p, 0, 15); });
  // null: the last step (lets a long test undo the short test's point).
  o.Take("stopsAt", [&](const Place& p) {
    if (p.json.is_null())
      t.stopsAt.reset();
    else
      t.stopsAt = Int(p, 0, 100);
  });
  o.Take("output", [&](const Place& p) { t.output = Enum(p, names::kOutputs); });
  // The upper bound is 16777216 bytes, 16 MiB, which fits an int.
  o.Take("floodBytes", [&](const Place& p) { t.floodBytes = Int(p, 0, 16 * 1024 * 1024); });
  o.Take("outcome", [&](const Place& p) { t.outcome = Enum(p, names::kOutcomes); });
  o.Take("errorCode", [&](const Place& p) { t.errorCode = U32(p); });
  // null: "Pass" or "Fail" by outcome (lets a long test undo the short test's text).
  o.Take("deviceStatus", [&](const Place& p) {
    if (p.json.is_null())
      t.deviceStatus.reset();
    else
      t.deviceStatus = String(p);
  });
  o.Take("extraPackets", [&](const Place& p) {
    // As with progress, a given list replaces the inherited packets, and [] removes them.
    t.extraPackets.clear();
    Array(p, [&](const Place& item) {
      // Neither key is required, so an empty object still adds a packet, with the defaults of
      // ResultPacket.
      ResultPacket packet;
      Object e(item);
      e.Take("deviceStatus", [&](const Place& s) { packet.deviceStatus = String(s); });
      e.Take("errorCode", [&](const Place& c) { packet.errorCode = U32(c); });
      e.Finish();
      t.extraPackets.push_back(std::move(packet));
    });
  });
  o.Take("resultFile", [&](const Place& p) { t.resultFile = Enum(p, names::kResultFiles); });
  o.Take("exitCode", [&](const Place& p) { t.exitCode = Int(p, 0, 255); });
  o.Take("lingerMs", [&](const Place& p) { t.lingerMs = Int(p, 0, 60000); });
  o.Take("hang", [&](const Place& p) { t.hang = Bool(p); });
  o.Finish();
  return t;
}

WmiView ReadWmiView(const Place& place) {
  WmiView v;
  Object o(place);
  o.Take("present", [&](const Place& p) { v.present = Bool(p); });
  o.Take("properties", [&](const Place& p) { v.properties = WmiPropertiesOf(p); });
  // A name listed here must not also be set in properties; checkRemovals in Validate refuses that,
  // since it needs both lists complete.
  o.Take("removeProperties", [&](const Place& p) { v.removeProperties = Strings(p); });
  o.Finish();
  return v;
}

SmartAttribute ReadAttribute(const Place& place) {
  SmartAttribute a;
  Object o(place);
  o.Require("id");
  o.Take("id", [&](const Place& p) { a.id = Int(p, 0, kU8); });
  o.Take("current", [&](const Place& p) { a.current = Int(p, 0, kU8); });
  o.Take("worst", [&](const Place& p) { a.worst = Int(p, 0, kU8); });
  // Goes through Integer rather than Int because the 48-bit range does not fit an int. The lower
  // bound of 0 makes the cast to unsigned exact.
  o.Take("raw", [&](const Place& p) { a.raw = static_cast<std::uint64_t>(Integer(p, 0, kRawMax)); });
  // Stays unset when absent, and that matters beyond this attribute: Validate counts the
  // attributes that have a threshold toward the limit of 30 threshold entries.
  o.Take("threshold", [&](const Place& p) { a.threshold = Int(p, 0, kU8); });
  o.Take("flags", [&](const Place& p) { a.flags = Int(p, 0, 0xFFFF); });
  o.Finish();
  return a;
}

DriveView ReadDrive(const Place& place) {
  DriveView v;
  Object o(place);
  o.Take("present", [&](const Place& p) { v.present = Bool(p); });
  o.Take("busType", [&](const Place& p) { v.busType = U32(p); });
  o.Take("identifyModel", [&](const Place& p) { v.identifyModel = String(p); });
  o.Take("identifySerial", [&](const Place& p) { v.identifySerial = String(p); });
  o.Take("identifyFirmware", [&](const Place& p) { v.identifyFirmware = String(p); });
  o.Take("attributes",
         [&](const Place& p) { Array(p, [&](const Place& a) { v.attributes.push_back(ReadAttribute(a)); }); });
  // Threshold entries that stand apart from the attribute list. They are not matched against the
  // attributes' ids here, but share the limit of 30 with the attributes' own thresholds.
  o.Take("extraThresholds", [&](const Place& p) {
    Array(p, [&](const Place& item) {
      ThresholdEntry t;
      Object e(item);
      e.Require("id");
      e.Take("id", [&](const Place& n) { t.id = Int(n, 0, kU8); });
      e.Take("threshold", [&](const Place& n) { t.threshold = Int(n, 0, kU8); });
      e.Finish();
      v.extraThresholds.push_back(t);
    });
  });
  o.Take("failures", [&](const Place& p) { v.failures = Failures(p, kDriveRequests); });
  // Read independently of "failures": a request may have details here without a code there, or the
  // reverse, and both maps accept the same request names.
  o.Take("failureDetails", [&](const Place& p) { v.failureDetails = FailureDetails(p); });
  o.Take("selfTestSupported", [&](const Place& p) { v.selfTestSupported = Bool(p); });
  o.Take("smartEnabled", [&](const Place& p) { v.smartEnabled = Bool(p); });
  o.Take("selfTestRunning", [&](const Place& p) { v.selfTestRunning = Bool(p); });
  o.Finish();
  return v;
}

// The kind in the field's table entry decides the form. Truth and Number return from the switch
// with the entry's own range; a Counter leaves it and is read below as an integer or as
// hexadecimal text.
NvmeValue ReadNvmeValue(const Place& place, const NvmeField& field) {
  switch (field.kind) {
    case NvmeField::Kind::Truth: return Bool(place);
    case NvmeField::Kind::Number: return Integer(place, field.min, field.max);
    case NvmeField::Kind::Counter: break;
  }
  // Covers counters up to 64 bits. Negative numbers, fractions and integers beyond 64 bits, which
  // the library stores as floating point, fall through to the type refusal; larger counters have
  // to be written as hexadecimal text.
  if (place.json.is_number_unsigned()) return CounterOf(place.json.get<std::uint64_t>());
  if (!place.json.is_string()) WrongType(place, "a counter (an integer or a \"0x\" hexadecimal text)");
  std::string text = place.json.get<std::string>();
  // The length of 34 is the prefix plus 32 digits, which is 128 bits. "0x" alone is too short and
  // fails. The length test comes first, so text[0] and text[1] exist when they are read.
  bool hex = text.size() > 2 && text.size() <= 34 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
             std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex) place.Fail("expected \"0x\" and 1 to 32 hexadecimal digits, found " + Quoted(text));
  // The zero start is needed because the digits are merged in with OR, and bytes without a digit
  // must stay 0.
  Counter128 bytes{};
  std::size_t digit = 0;  // counted from the least significant end
  // Walks from the last digit back and stops before the two characters of the prefix, which the
  // check above has guaranteed.
  for (auto it = text.rbegin(); it != text.rend() - 2; ++it, ++digit) {
    int nibble = std::isdigit(static_cast<unsigned char>(*it))
                     ? *it - '0'
                     : std::tolower(static_cast<unsigned char>(*it)) - 'a' + 10;
    // Two digits share a byte, the even one in the low half, with the least significant byte
    // first. For "0x1A2" the digits 2, A and 1 give bytes[0] = 0xA2 and bytes[1] = 0x01. With 32
    // digits the last index is 15.
    bytes[digit / 2] |= static_cast<std::uint8_t>(nibble << (4 * (digit % 2)));
  }
  return bytes;
}

// One reader for the four NVMe objects; the object passed in selects which value names are
// permitted.
NvmeObjectView ReadNvmeObject(const Place& place, NvmeObject object) {
  NvmeObjectView v;
  Object o(place);
  o.Take("present", [&](const Place& p) { v.present = Bool(p); });
  o.Take("values", [&](const Place& p) {
    if (!p.json.is_object()) WrongType(p, "an object");
    for (const auto& item : p.json.items()) {
      Place value = p.At(item.key());
      // The entry must match both the object and the operation, so a value that belongs to another
      // object is refused. It has to be found before reading, because it holds the kind and range
      // that ReadNvmeValue needs.
      const NvmeField* field = nullptr;
      for (const auto& f : NvmeFields())
        if (f.object == object && f.operation == item.key()) field = &f;
      if (!field) value.Fail("unknown value of " + std::string(NvmeObjectName(object)));
      v.values[item.key()] = ReadNvmeValue(value, *field);
    }
  });
  o.Finish();
  return v;
}

// Accepts "object.operation", split at the first dot. The object must be one of the known names
// and the operation one of its value fields; HealthInfo additionally has the operations in
// kNvmeObjectOperations. A text without a dot is no operation.
bool IsNvmeOperation(std::string_view qualified) {
  auto dot = qualified.find('.');
  if (dot == std::string_view::npos) return false;
  auto object = names::ValueOf(names::kNvmeObjects, qualified.substr(0, dot));
  auto operation = qualified.substr(dot + 1);
  if (!object) return false;
  if (*object == NvmeObject::HealthInfo &&
      std::find(std::begin(names::kNvmeObjectOperations), std::end(names::kNvmeObjectOperations), operation) !=
          std::end(names::kNvmeObjectOperations))
    return true;
  for (const auto& f : NvmeFields())
    if (f.object == *object && f.operation == operation) return true;
  return false;
}

NvmeView ReadNvme(const Place& place) {
  NvmeView v;
  Object o(place);
  o.Take("healthInfo", [&](const Place& p) { v.healthInfo = ReadNvmeObject(p, NvmeObject::HealthInfo); });
  o.Take("criticalWarning",
         [&](const Place& p) { v.criticalWarning = ReadNvmeObject(p, NvmeObject::CriticalWarning); });
  o.Take("enduranceSummary",
         [&](const Place& p) { v.enduranceSummary = ReadNvmeObject(p, NvmeObject::EnduranceSummary); });
  o.Take("customizedHealthInfo",
         [&](const Place& p) { v.customizedHealthInfo = ReadNvmeObject(p, NvmeObject::CustomizedHealthInfo); });
  // The field is set before the check, but a refusal throws, so a view with an unknown operation
  // does not reach the caller.
  o.Take("throwFrom", [&](const Place& p) {
    v.throwFrom = String(p);
    if (!IsNvmeOperation(*v.throwFrom))
      p.Fail("expected \"<object>.<operation>\" naming an operation of the library, found " + Quoted(*v.throwFrom));
  });
  o.Finish();
  return v;
}

DeviceNodeView ReadDeviceNode(const Place& place) {
  DeviceNodeView v;
  Object o(place);
  o.Take("present", [&](const Place& p) { v.present = Bool(p); });
  o.Take("instanceId", [&](const Place& p) { v.instanceId = String(p); });
  o.Take("status", [&](const Place& p) { v.status = U32(p); });
  o.Take("problem", [&](const Place& p) { v.problem = U32(p); });
  o.Take("failures", [&](const Place& p) { v.failures = Failures(p, names::kDeviceNodeFailures); });
  o.Finish();
  return v;
}

// Unlike the node of a device, an extra node has to bring its instanceId, while status, problem
// and failures may be left out.
DeviceNode ReadExtraDeviceNode(const Place& place) {
  DeviceNode n;
  Object o(place);
  o.Require("instanceId");
  o.Take("instanceId", [&](const Place& p) { n.instanceId = String(p); });
  o.Take("status", [&](const Place& p) { n.status = U32(p); });
  o.Take("problem", [&](const Place& p) { n.problem = U32(p); });
  o.Take("failures", [&](const Place& p) { n.failures = Failures(p, names::kDeviceNodeFailures); });
  o.Finish();
  return n;
}

PcieDevice ReadPcieDevice(const Place& place) {
  PcieDevice d;
  Object o(place);
  o.Require("id");
  o.Take("id", [&](const Place& p) { d.id = String(p); });
  o.Take("description", [&](const Place& p) { d.description = String(p); });
  o.Take("messages", [&](const Place& p) { d.messages = Strings(p); });
  // A resultsText fits only the value Written; that rule joins two keys, so ValidatePcie checks it
  // once both are read.
  o.Take("resultsFile", [&](const Place& p) { d.resultsFile = Enum(p, kPcieResultsFiles); });
  o.Take("resultsText", [&](const Place& p) { d.resultsText = String(p); });
  o.Finish();
  return d;
}

PcieView ReadPcie(const Place& place) {
  PcieView v;
  Object o(place);
  o.Take("devices", [&](const Place& p) {
    // The given list is the whole list, whatever a new PcieView starts with; [] leaves no devices.
    v.devices.clear();
    Array(p, [&](const Place& d) { v.devices.push_back(ReadPcieDevice(d)); });
  });
  o.Take("configuration", [&](const Place& p) { v.configuration = String(p); });
  o.Take("throwFrom", [&](const Place& p) {
    v.throwFrom = String(p);
    // The operation must match one of the names exactly, including upper and lower case.
    if (std::find(std::begin(kPcieOperations), std::end(kPcieOperations), *v.throwFrom) == std::end(kPcieOperations))
      p.Fail("unknown operation " + Quoted(*v.throwFrom) + " (one of construct, GetConfiguration, RunTest)");
  });
  o.Finish();
  return v;
}

// Reads one device key by key. Rules that join several fields or several devices, such as unique
// names and RAID membership, are left to Machine::Validate.
Device ReadDevice(const Place& place) {
  Device d;
  Object o(place);
  o.Require("name");
  o.Take("name", [&](const Place& p) { d.name = String(p); });
  o.Take("role", [&](const Place& p) { d.role = Enum(p, names::kRoles); });
  o.Take("bus", [&](const Place& p) {
    auto name = String(p);
    auto bus = BusFromName(name);
    if (!bus) p.Fail("unknown bus " + Quoted(name));
    d.bus = *bus;
  });
  o.Take("model", [&](const Place& p) { d.model = String(p); });
  o.Take("serial", [&](const Place& p) { d.serial = String(p); });
  o.Take("firmware", [&](const Place& p) { d.firmware = String(p); });
  o.Take("pnpDeviceId", [&](const Place& p) { d.pnpDeviceId = String(p); });
  o.Take("mnemonic", [&](const Place& p) { d.mnemonic = String(p); });
  o.Take("diskNumber", [&](const Place& p) { d.diskNumber = Int(p, 0, 255); });
  o.Take("raidVolume", [&](const Place& p) { d.raidVolume = String(p); });
  o.Take("nvmeInAhci", [&](const Place& p) { d.nvmeInAhci = Bool(p); });
  o.Take("configuration", [&](const Place& p) { d.configuration = ReadConfiguration(p); });
  // The Take calls run in the order written here, not in the order of the file. This one must stay
  // ahead of "longSelfTest", which copies d.selfTest as its starting point; the file may name the
  // two in either order.
  o.Take("selfTest", [&](const Place& p) { d.selfTest = ReadSelfTest(p, SelfTest{}); });
  // The long test starts from the short one, so a file names only what differs.
  o.Take("longSelfTest", [&](const Place& p) { d.longSelfTest = ReadSelfTest(p, d.selfTest); });
  o.Take("wmi", [&](const Place& p) {
    // The classes are a fixed set here, so a misspelt class name is refused by Finish. Other
    // classes belong under the machine's own "wmi" as extraInstances.
    Object w(p);
    w.Take("Win32_DiskDrive", [&](const Place& v) { d.diskDrive = ReadWmiView(v); });
    w.Take("Win32_PhysicalMedia", [&](const Place& v) { d.physicalMedia = ReadWmiView(v); });
    w.Take("MSStorageDriver_FailurePredictStatus", [&](const Place& v) { d.failurePredict = ReadWmiView(v); });
    w.Finish();
  });
  o.Take("drive", [&](const Place& p) { d.drive = ReadDrive(p); });
  o.Take("nvme", [&](const Place& p) { d.nvme = ReadNvme(p); });
  o.Take("deviceNode", [&](const Place& p) { d.deviceNode = ReadDeviceNode(p); });
  o.Finish();
  return d;
}

// No key is required, so {} gives a machine with its defaults.
Machine ReadMachine(const Place& place) {
  Machine m;
  Object o(place);
  o.Take("name", [&](const Place& p) { m.name = String(p); });
  o.Take("devices", [&](const Place& p) { Array(p, [&](const Place& d) { m.devices.push_back(ReadDevice(d)); }); });
  o.Take("configurationRun", [&](const Place& p) {
    Object c(p);
    c.Take("exitCode", [&](const Place& v) { m.configurationRun.exitCode = Int(v, 0, 255); });
    c.Take("file", [&](const Place& v) { m.configurationRun.file = Enum(v, names::kConfigurationFiles); });
    // At most ten minutes, in milliseconds.
    c.Take("durationMs", [&](const Place& v) { m.configurationRun.durationMs = Int(v, 0, 600000); });
    c.Finish();
  });
  o.Take("wmi", [&](const Place& p) {
    Object w(p);
    w.Take("extraInstances", [&](const Place& classes) {
      if (!classes.json.is_object()) WrongType(classes, "an object");
      for (const auto& item : classes.json.items()) {
        // Indexing creates the entry before the array is read, so a class given as [] is present
        // with an empty list, unlike a class that is not named at all.
        auto& list = m.extraWmiInstances[item.key()];
        Array(classes.At(item.key()), [&](const Place& i) { list.push_back({WmiPropertiesOf(i)}); });
      }
    });
    w.Take("failingQueries", [&](const Place& classes) {
      if (!classes.json.is_object()) WrongType(classes, "an object");
      // Maps each key to its text as given; the names are not held against a list.
      for (const auto& item : classes.json.items()) m.failingWmiQueries[item.key()] = String(classes.At(item.key()));
    });
    w.Finish();
  });
  o.Take("extraDeviceNodes", [&](const Place& p) {
    Array(p, [&](const Place& n) { m.extraDeviceNodes.push_back(ReadExtraDeviceNode(n)); });
  });
  o.Take("deviceNodeListError", [&](const Place& p) { m.deviceNodeListError = U32(p); });
  o.Take("pcie", [&](const Place& p) { m.pcie = ReadPcie(p); });
  o.Take("engineGate", [&](const Place& p) { m.engineGate = String(p); });
  o.Finish();
  return m;
}

// A key that occurs twice in one object would silently lose one of its
// values; the parser's callback refuses it with its place.
class DuplicateKeyGuard {
 public:
  // Not derived from the library's exceptions, so FromJson can tell a duplicate key from a syntax
  // error and refuse it at its own pointer.
  struct Found {
    std::string pointer;
  };

  // The parser calls this for each event while it builds the document. The frames mirror the
  // nesting: opening pushes one, closing pops it, and the top frame knows the current key or
  // index. Returning true keeps the value.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: frames_.push_back({true, {}, {}, 0}); break;
      case Json::parse_event_t::array_start: frames_.push_back({false, {}, {}, 0}); break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        Frame& top = frames_.back();
        // The key is noted before the duplicate check, so that Pointer names the repeated key. In
        // {"a": 1, "a": 2} the second "a" fails to enter the set and the refusal stands at "/a".
        top.key = key;
        if (!top.keys.insert(key).second) throw Found{Pointer()};
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // The frame goes first, because the closed object or array is itself a value of its
        // parent, and ValueDone must advance the parent's index. In [[1], 2] the outer index is
        // thus 1 when the 2 is read.
        frames_.pop_back();
        ValueDone();
        break;
      case Json::parse_event_t::value: ValueDone(); break;
    }
    return true;
  }

  // Where the parser is: the place of the value it reads now.
  std::string Where() const { return Pointer(); }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t index;
  };

  // Only arrays count. In an object the next key event moves the place on, and at the top level
  // there is no frame left to advance.
  void ValueDone() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  std::string Pointer() const {
    std::string pointer;
    // Builds the pointer from the outermost frame inward, with a key for an object and an index
    // for an array. Without frames it stays empty, which Refuse shows as "(root)".
    for (const auto& f : frames_) pointer = f.object ? Child(pointer, f.key) : Child(pointer, f.index);
    return pointer;
  }

  std::vector<Frame> frames_;
};

// A narrower rule than XML's own: a letter or underscore, then letters, digits, underscore, hyphen
// or dot. So "a-1" passes, while "1a" and "a:b" do not. The characters are taken as unsigned
// because the character tests are undefined for negative values.
bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  auto start = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(start) || start == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

// Each device has one line of the derived configuration text, which its
// fields must not break.
void ValidatePcie(const PcieView& pcie, std::string_view origin) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < pcie.devices.size(); ++i) {
    const PcieDevice& d = pcie.devices[i];
    // By now the JSON is no longer at hand, so the pointers are built from the indexes. They must
    // follow the key names that ReadPcie and ReadPcieDevice use, or a refusal would lead to the
    // wrong place.
    const std::string at = Child("/pcie/devices", i);
    if (d.id.empty()) Refuse(origin, at + "/id", "empty device id");
    if (d.id.find_first_of(",\n") != std::string::npos) Refuse(origin, at + "/id", "a device id holds no comma or line feed");
    if (d.description.find_first_of(",\n") != std::string::npos)
      Refuse(origin, at + "/description", "a description holds no comma or line feed");
    if (!ids.insert(d.id).second) Refuse(origin, at + "/id", "duplicate device id " + Quoted(d.id));
    if (d.resultsText && d.resultsFile != PcieDevice::ResultsFile::Written)
      Refuse(origin, at + "/resultsText", "only a Written results file has a text");
  }
}

}  // namespace

Machine Machine::FromJson(std::string_view text, std::string_view origin) {
  Json json;
  DuplicateKeyGuard guard;
  try {
    // std::ref keeps the parser working on this very guard. Passed by value, a copy would collect
    // the frames, and guard.Where() below would see none.
    json = Json::parse(text.begin(), text.end(), std::ref(guard));
  } catch (const DuplicateKeyGuard::Found& found) {
    Refuse(origin, found.pointer, "duplicate key");
  } catch (const Json::parse_error& e) {
    // Parse errors are caught before the general library exception they derive from, because they
    // carry a byte position, which the message gives instead of a pointer.
    throw PlatformError(PlatformError::Kind::Machine,
                        std::string(origin) + ": byte " + std::to_string(e.byte) + ": " + e.what());
  } catch (const Json::exception& e) {
    // A number that does not fit (7e777) comes without a byte: its place in
    // the document names it.
    Refuse(origin, guard.Where(), e.what());
  }
  // Reading checks each value in its place, and Validate then checks the rules between values, so
  // it needs the finished machine.
  Machine machine = ReadMachine(Place{origin, json, ""});
  machine.Validate(origin);
  return machine;
}

Machine Machine::FromFile(const std::u16string& path) {
  std::string origin = platform::ToUtf8(path);
  std::string text;
  try {
    text = platform::ReadWholeFile(path);
  } catch (const PlatformError& e) {
    // Recasts a read failure as one of kind Machine, so the caller meets the same kind for an
    // unreadable file as for a bad one.
    throw PlatformError(PlatformError::Kind::Machine, origin + ": cannot read the machine file: " + e.message());
  }
  // Stands outside the try, so a refusal of the content is not reported as a file that cannot be
  // read. The path in UTF-8 becomes the origin in its messages.
  return FromJson(text, origin);
}

// Stops at the first broken rule by throwing and changes nothing. The first loop checks each
// device and the uniqueness among them, the second the RAID links, and the rest concerns the
// machine as a whole.
void Machine::Validate(std::string_view origin) const {
  std::map<std::string, std::size_t> byName;
  std::map<int, std::size_t> byDisk;
  std::map<std::string, std::size_t> byMnemonic;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    const std::string at = Child("/devices", i);
    if (d.name.empty()) Refuse(origin, at + "/name", "empty device name");
    if (!byName.emplace(d.name, i).second) Refuse(origin, at + "/name", "duplicate device name " + Quoted(d.name));
    if (d.diskNumber) {
      // A failed insertion returns the entry already there, whose index lets the message name the
      // earlier device. The refusal points at the later one. Devices without a disk number do not
      // take part, but disk 0 counts like any other.
      auto [it, fresh] = byDisk.emplace(*d.diskNumber, i);
      if (!fresh)
        Refuse(origin, at + "/diskNumber",
               "disk number " + std::to_string(*d.diskNumber) + " is also that of " + Quoted(devices[it->second].name));
    }
    // An empty mnemonic means none was given, so several devices may have it.
    if (!d.mnemonic.empty()) {
      auto [it, fresh] = byMnemonic.emplace(d.mnemonic, i);
      if (!fresh)
        Refuse(origin, at + "/mnemonic",
               "mnemonic " + Quoted(d.mnemonic) + " is also that of " + Quoted(devices[it->second].name));
    }
    if (d.nvmeInAhci && d.bus != Bus::Nvme) Refuse(origin, at + "/nvmeInAhci", "only an NVME device runs in AHCI mode");

    const auto& omitted = d.configuration.omitElements;
    for (std::size_t k = 0; k < omitted.size(); ++k)
      if (std::find(std::begin(names::kConfigurationElements), std::end(names::kConfigurationElements), omitted[k]) ==
          std::end(names::kConfigurationElements))
        Refuse(origin, Child(at + "/configuration/omitElements", k), "not a derived element: " + Quoted(omitted[k]));
    const auto& extra = d.configuration.extraElements;
    for (std::size_t k = 0; k < extra.size(); ++k)
      if (!IsXmlName(extra[k].first))
        Refuse(origin, Child(at + "/configuration/extraElements", k) + "/name",
               "not an XML element name: " + Quoted(extra[k].first));

    // A property both set and removed would leave two contradictory orders. The class name is
    // passed along just to build the pointer, and must match the key used in ReadDevice.
    auto checkRemovals = [&](const WmiView& view, std::string_view className) {
      for (std::size_t k = 0; k < view.removeProperties.size(); ++k)
        if (view.properties.count(view.removeProperties[k]))
          Refuse(origin, Child(Child(at + "/wmi", className) + "/removeProperties", k),
                 Quoted(view.removeProperties[k]) + " is also set in properties");
    };
    checkRemovals(d.diskDrive, "Win32_DiskDrive");
    checkRemovals(d.physicalMedia, "Win32_PhysicalMedia");
    checkRemovals(d.failurePredict, "MSStorageDriver_FailurePredictStatus");

    // The limit itself still fits: a model of 40 passes and one of 41 is refused. An unset text is
    // not checked.
    auto checkLength = [&](const std::optional<std::string>& text, std::string_view key, std::size_t limit) {
      if (text && text->size() > limit)
        Refuse(origin, at + "/drive/" + std::string(key), "longer than " + std::to_string(limit) + " characters");
    };
    // The three limits are the widths of the model, serial number and firmware fields in ATA
    // IDENTIFY data.
    checkLength(d.drive.identifyModel, "identifyModel", 40);
    checkLength(d.drive.identifySerial, "identifySerial", 20);
    checkLength(d.drive.identifyFirmware, "identifyFirmware", 8);
    // The SMART sectors have 30 entries each.
    if (d.drive.attributes.size() > 30) Refuse(origin, at + "/drive/attributes", "more than 30 attributes");
    // Attributes with their own threshold and the extra entries share one table. With 20 such
    // attributes and 11 extra entries the sum is 31 and is refused, while 30 attributes without
    // thresholds leave room for 30 extra ones. The cast matches the signed type that count_if
    // returns.
    auto thresholds = std::count_if(d.drive.attributes.begin(), d.drive.attributes.end(),
                                    [](const SmartAttribute& a) { return a.threshold.has_value(); }) +
                      static_cast<std::ptrdiff_t>(d.drive.extraThresholds.size());
    if (thresholds > 30)
      Refuse(origin, at + "/drive/extraThresholds", "more than 30 threshold entries with the attributes' thresholds");
  }
  // A separate loop, because the names are known to be unique only after the first one has
  // finished, so a volume name stands for one device. The volume may be listed before or after its
  // members.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    const std::string at = Child("/devices", i) + "/raidVolume";
    if (d.role != Role::RaidMember) {
      if (!d.raidVolume.empty()) Refuse(origin, at, "only a RaidMember names a volume");
      continue;
    }
    if (d.raidVolume.empty()) Refuse(origin, at, "a RaidMember must name its volume");
    const Device* volume = FindByName(d.raidVolume);
    // Finding the name is not enough: a member that names a plain device, another member or itself
    // is refused by the role test.
    if (!volume || volume->role != Role::RaidVolume) Refuse(origin, at, "no RaidVolume named " + Quoted(d.raidVolume));
  }
  ValidatePcie(pcie, origin);
  // Leaving the gate out is allowed; giving it as "" is not.
  if (engineGate && engineGate->empty()) Refuse(origin, "/engineGate", "an empty folder name");
}

}  // namespace sim
