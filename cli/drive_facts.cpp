/*
 * Decodes identify bytes into plain fact structs, then renders those structs as padded text lines
 * or as JSON. The decoders, AtaFactsOf and NvmeFactsOf, do no drive access: they work on the bytes
 * they are handed, and several values reported as zero become an empty optional instead of a
 * number. Neither decoder sets bus, so a caller that wants the interface shown fills it in between
 * decoding and formatting. The text functions pass drive-supplied strings through Shown, while the
 * JSON functions take them as decoded.
 */
#include "cli/drive_facts.h"

#include <cstdio>

#include "cli/printable.h"
#include "cli/smart_table.h"
#include "platform/utf.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;

// The low byte comes first: bytes 0x34, 0x12 give 0x1234.
unsigned WordAt(const SmartSector& s, int word) { return s[2 * word] | s[2 * word + 1] << 8; }

// An ATA text: the two characters of each word swapped, spaces trimmed.
std::string AtaText(const SmartSector& s, int firstWord, int words) {
  // The earlier character sits in the high byte of a word, so the stored bytes 'T', 'S' read as
  // "ST". Ten words give 20 characters.
  std::string text;
  for (int w = firstWord; w < firstWord + words; ++w) {
    text += static_cast<char>(s[2 * w + 1]);
    text += static_cast<char>(s[2 * w]);
  }
  const auto end = text.find_last_not_of(' ');
  const auto start = text.find_first_not_of(' ');
  // A field of nothing but spaces leaves end at npos; it must return here, since substr with a
  // start of npos would throw.
  return end == std::string::npos ? "" : text.substr(start, end - start + 1);
}

std::string AsciiField(const platform::NvmeIdentifyData& d, std::size_t offset, std::size_t length) {
  std::string text(d.begin() + static_cast<std::ptrdiff_t>(offset), d.begin() + static_cast<std::ptrdiff_t>(offset + length));
  // The explicit count of 2 makes the NUL part of the set; as a plain C string the set would end
  // before it and NUL padding would stay in the text.
  const auto end = text.find_last_not_of(" \0", std::string::npos, 2);
  const auto start = text.find_first_not_of(' ');
  return end == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// Bytes with a decimal unit for people: "512 GB".
std::string Sized(std::uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at PB, the last entry of units, however large the value. 512110190592 is divided three
  // times and prints as "512.1 GB"; a value below 1000 prints whole, as "512 bytes".
  while (value >= 1000 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// Values line up at column 24. The resize would also cut a longer label, so labels must stay
// shorter than that; "Recommended polling:" has 20 characters.
std::string Line(const char* label, const std::string& value) {
  std::string text = label;
  text.resize(24, ' ');
  return text + value + "\n";
}

// Printable works on UTF-16, hence the conversion first.
std::string Shown(const std::string& text) { return Printable(platform::ToUtf16(text)); }

// An absent value becomes null, which keeps it apart from a real 0 such as the rotation of a
// solid-state drive.
json Optional(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Without smartData the self-test support comes from the identify words alone, and conveyance
// support and the polling times keep their defaults.
AtaFacts AtaFactsOf(const SmartSector& id, const std::optional<SmartSector>& smartData) {
  AtaFacts f;
  f.serial = AtaText(id, 10, 10);
  f.firmware = AtaText(id, 23, 4);
  f.model = AtaText(id, 27, 20);
  const bool lba48 = (WordAt(id, 83) & 0xC400) == 0x4400;  // valid, 48-bit address feature set
  // Words first..first+count-1 as one little-endian number.
  const auto words = [&](int first, int count) {
    std::uint64_t value = 0;
    // Runs from the highest word down so that the first word ends up lowest: word 61 = 0x7470 and
    // word 60 = 0x6DB0 give 0x74706DB0, or 1953525168 sectors.
    for (int w = first + count - 1; w >= first; --w) value = value << 16 | WordAt(id, w);
    return value;
  };
  // Words 108 to 111 hold the name most significant word first; its NAA
  // field (the top four bits) is 5h when the drive gives one.
  if (const std::uint64_t name = words(111, 1) | words(110, 1) << 16 | words(109, 1) << 32 | words(108, 1) << 48;
      name >> 60 == 5) {
    // Sixteen digits and the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(name));
    f.worldWideName = hex;
  }
  // The 28-bit count in words 60 and 61 cannot express more than 268435455 sectors, about 137 GB,
  // so the 48-bit count is used wherever the drive has that feature set.
  const std::uint64_t sectors = lba48 ? words(100, 4) : words(60, 2);
  if (sectors != 0) f.sectors = sectors;
  const unsigned sizeWord = WordAt(id, 106);
  // Word 106 counts only with its top two bits at 01, and bit 12 says that words 117 and 118 hold
  // the sector size. That size is in 16-bit words: 2048 becomes 4096 bytes. A size below 256 words
  // is ignored and the default of 512 bytes stays.
  if ((sizeWord & 0xC000) == 0x4000 && (sizeWord & 0x1000) != 0) {
    const std::uint32_t words = WordAt(id, 117) | WordAt(id, 118) << 16;
    if (words >= 256) f.logicalSectorBytes = 2 * words;
  }
  const unsigned rotation = WordAt(id, 217);
  // 1 marks a drive that does not rotate. Speeds are taken as they stand, 0x1C20 being 7200 rpm;
  // values outside the range, 0 and 0xFFFF among them, leave the rotation unreported.
  if (rotation == 1) f.rotationRpm = 0;
  else if (rotation >= 0x0401 && rotation <= 0xFFFE) f.rotationRpm = static_cast<int>(rotation);
  f.smartSupported = (WordAt(id, 82) & 0x0001) != 0;
  f.smartEnabled = (WordAt(id, 85) & 0x0001) != 0;
  // Top bits of 01 tell a filled word from one left at 0x0000 or 0xFFFF, both of which fail this
  // test.
  const auto valid = [&](int word) { return (WordAt(id, word) & 0xC000) == 0x4000; };
  f.selfTestSupported = (valid(84) && (WordAt(id, 84) & 0x0002) != 0) || (valid(87) && (WordAt(id, 87) & 0x0002) != 0);
  if (smartData) {
    const SmartSector& d = *smartData;
    // The SMART data can add self-test support but does not take away what the identify words
    // claimed.
    if ((d[367] & 0x10) != 0) f.selfTestSupported = true;
    f.conveyanceSupported = (d[367] & 0x20) != 0;
    if (f.selfTestSupported) {
      if (d[372] != 0) f.shortPollingMinutes = d[372];
      // 0xFF in the one-byte field means the time does not fit there and stands in bytes 375 and
      // 376: 0x2C, 0x01 give 300 minutes.
      const int extended = d[373] == 0xFF ? (d[375] | d[376] << 8) : d[373];
      if (extended != 0) f.extendedPollingMinutes = extended;
    }
  }
  return f;
}

NvmeFacts NvmeFactsOf(const platform::NvmeIdentifyData& d) {
  NvmeFacts f;
  f.pciVendorId = d[0] | d[1] << 8;
  f.serial = AsciiField(d, 4, 20);
  f.model = AsciiField(d, 24, 40);
  f.firmware = AsciiField(d, 64, 8);
  f.controllerId = d[78] | d[79] << 8;
  const unsigned major = d[82] | d[83] << 8, minor = d[81];
  // Bytes 83 to 80 hold major, minor and tertiary. Major 1, minor 4, tertiary 0 reads "1.4"; a
  // tertiary of 1 after 1.2 reads "1.2.1". A major of 0 leaves the version empty.
  if (major != 0) f.version = std::to_string(major) + "." + std::to_string(minor) + (d[80] != 0 ? "." + std::to_string(d[80]) : "");
  unsigned char capacity[16];
  bool any = false;
  // The assignment has to stand left of the ||. With any first, the short circuit would stop the
  // copying after the first non-zero byte and leave the rest of capacity uninitialized.
  for (int i = 0; i < 16; ++i) any = (capacity[i] = d[280 + i]) != 0 || any;
  if (any) f.totalCapacityBytes = Decimal128(capacity);
  // The top byte is cast before its shift because it would otherwise promote to int, where a value
  // of 0x80 or more reaches the sign bit.
  f.namespaces = static_cast<std::uint32_t>(d[516] | d[517] << 8 | d[518] << 16 | static_cast<std::uint32_t>(d[519]) << 24);
  f.selfTestSupported = (d[256] & 0x10) != 0;
  const int edstt = d[316] | d[317] << 8;
  if (f.selfTestSupported && edstt != 0) f.extendedSelfTestMinutes = edstt;
  return f;
}

std::string FormatAtaFacts(const AtaFacts& f) {
  std::string text = Line("Interface:", "ATA" + (f.bus.empty() ? std::string() : ", " + Shown(f.bus)));
  text += Line("Model:", Shown(f.model));
  text += Line("Serial:", Shown(f.serial));
  text += Line("Firmware:", Shown(f.firmware));
  // sectors is 64 bits wide, so the product is too: 1953525168 sectors of 512 bytes are
  // 1000204886016 bytes, shown as "1.0 TB".
  text += Line("Capacity:", f.sectors ? std::to_string(*f.sectors * f.logicalSectorBytes) + " bytes (" +
                                            Sized(*f.sectors * f.logicalSectorBytes) + "), " + std::to_string(*f.sectors) +
                                            " sectors of " + std::to_string(f.logicalSectorBytes) + " bytes"
                                      : "not reported");
  // The empty case is tested first, as the later arms dereference the optional.
  text += Line("Rotation:", !f.rotationRpm        ? "not reported"
                            : *f.rotationRpm == 0 ? "solid state"
                                                  : std::to_string(*f.rotationRpm) + " rpm");
  text += Line("SMART:", !f.smartSupported ? "not supported"
                         : f.smartEnabled  ? "supported, enabled"
                                           : "supported, disabled");
  text += Line("Self-tests:", !f.selfTestSupported ? "not supported"
                              : f.conveyanceSupported ? "short, extended, conveyance"
                                                      : "short, extended");
  if (f.selfTestSupported)
    text += Line("Recommended polling:", "short " + (f.shortPollingMinutes ? std::to_string(*f.shortPollingMinutes) + " min" : std::string("not reported")) +
                                             ", extended " +
                                             (f.extendedPollingMinutes ? std::to_string(*f.extendedPollingMinutes) + " min" : std::string("not reported")));
  return text;
}

std::string FormatNvmeFacts(const NvmeFacts& f) {
  char ids[48];
  std::snprintf(ids, sizeof ids, "PCI vendor 0x%04X, controller %d", static_cast<unsigned>(f.pciVendorId), f.controllerId);
  // A bus of "NVME" is dropped because the line already begins with that word; another bus name is
  // added after the version.
  std::string text = Line("Interface:", "NVMe" + (f.version.empty() ? std::string() : " " + f.version) +
                                            (f.bus.empty() || f.bus == "NVME" ? std::string() : ", " + Shown(f.bus)));
  text += Line("Model:", Shown(f.model));
  text += Line("Serial:", Shown(f.serial));
  text += Line("Firmware:", Shown(f.firmware));
  text += Line("Controller:", ids);
  text += Line("Capacity:", f.totalCapacityBytes ? *f.totalCapacityBytes + " bytes in all" : "not reported");
  text += Line("Namespaces:", f.namespaces ? std::to_string(f.namespaces) : "not reported");
  text += Line("SMART:", "health log (always supported)");
  text += Line("Self-tests:", f.selfTestSupported ? "short, extended (Device Self-test)" : "not supported");
  // The 2 minutes are fixed text; NvmeFacts carries a time for the extended test alone.
  if (f.selfTestSupported)
    text += Line("Recommended polling:", "short up to 2 min, extended " +
                                             (f.extendedSelfTestMinutes ? std::to_string(*f.extendedSelfTestMinutes) + " min"
                                                                        : std::string("not reported")));
  return text;
}

json AtaFactsJson(const AtaFacts& f) {
  // The capacity is null together with the sector count, while logicalSectorBytes always has a
  // number, 512 unless the drive gave another.
  return {{"interface", f.bus.empty() ? json(nullptr) : json(f.bus)},
          {"model", f.model},
          {"serial", f.serial},
          {"firmware", f.firmware},
          {"sectors", f.sectors ? json(*f.sectors) : json(nullptr)},
          {"logicalSectorBytes", f.logicalSectorBytes},
          {"capacityBytes", f.sectors ? json(*f.sectors * f.logicalSectorBytes) : json(nullptr)},
          {"rotationRpm", Optional(f.rotationRpm)},
          {"smartSupported", f.smartSupported},
          {"smartEnabled", f.smartEnabled},
          {"selfTestSupported", f.selfTestSupported},
          {"conveyanceSupported", f.conveyanceSupported},
          {"shortPollingMinutes", Optional(f.shortPollingMinutes)},
          {"extendedPollingMinutes", Optional(f.extendedPollingMinutes)}};
}

json NvmeFactsJson(const NvmeFacts& f) {
  // Up to 19 digits the total capacity fits an unsigned 64-bit integer and is written as a number.
  // From 20 digits on it stays a string, since stoull could throw out of range.
  return {{"interface", f.bus.empty() ? json(nullptr) : json(f.bus)},
          {"model", f.model},
          {"serial", f.serial},
          {"firmware", f.firmware},
          {"pciVendorId", f.pciVendorId},
          {"controllerId", f.controllerId},
          {"version", f.version.empty() ? json(nullptr) : json(f.version)},
          {"totalCapacityBytes", !f.totalCapacityBytes         ? json(nullptr)
                                 : f.totalCapacityBytes->size() < 20 ? json(std::stoull(*f.totalCapacityBytes))
                                                                     : json(*f.totalCapacityBytes)},
          {"namespaces", f.namespaces},
          {"selfTestSupported", f.selfTestSupported},
          {"extendedSelfTestMinutes", Optional(f.extendedSelfTestMinutes)}};
}

}  // namespace storagediag_cli
