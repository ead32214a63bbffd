#include "platform/posix/pci_links_posix.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

namespace platform::pci {
namespace fs = std::filesystem;
namespace {

constexpr int kLinkTest = 2;
constexpr int kMaxLanes = 32;  // the widest link PCIe defines

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "DDDD:BB:DD.F" (the domain may have more digits): the name of a PCI
// device's folder, unlike the host bridge's "pci0000:00".
bool IsAddress(std::string_view name) {
  const std::size_t first = name.find(':');
  if (first == std::string_view::npos || first < 4) return false;
  const std::string_view rest = name.substr(first + 1);
  if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.') return false;
  if (!std::all_of(name.begin(), name.begin() + first, IsHex)) return false;
  return IsHex(rest[0]) && IsHex(rest[1]) && IsHex(rest[3]) && IsHex(rest[4]) && rest[6] >= '0' && rest[6] <= '7';
}

// An attribute's text without its line end, or none when it cannot be
// read. Only a regular file is opened (a made-up tree may hold anything),
// and only its first bytes are read: sysfs values are short.
std::optional<std::string> Attribute(const fs::path& device, const char* name) {
  constexpr std::size_t kLongest = 256;
  std::error_code error;
  if (!fs::is_regular_file(device / name, error)) return std::nullopt;
  std::ifstream in(device / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kLongest, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::optional<std::uint32_t> HexAttribute(const fs::path& device, const char* name) {
  const std::optional<std::string> text = Attribute(device, name);
  if (!text || text->size() < 3 || text->size() > 10 || text->compare(0, 2, "0x") != 0) return std::nullopt;
  if (!std::all_of(text->begin() + 2, text->end(), IsHex)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text->substr(2), nullptr, 16));
}

// "8.0 GT/s PCIe" (older kernels: "8.0 GT/s", "5 GT/s") in tenths of GT/s;
// none for "Unknown" or anything else.
std::optional<int> ParseSpeed(std::string_view text) {
  std::size_t i = 0;
  int tenths = 0;
  while (i < text.size() && i < 4 && IsDigit(text[i]))
    tenths = tenths * 10 + (text[i++] - '0');
  if (i == 0) return std::nullopt;
  tenths *= 10;
  if (i < text.size() && text[i] == '.') {
    if (++i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    tenths += text[i++] - '0';
  }
  if (text.substr(i).rfind(" GT/s", 0) != 0 || tenths == 0) return std::nullopt;
  return tenths;
}

// A width in lanes; none for 0 and 255 (no link) and anything else beyond
// what PCIe defines.
std::optional<int> ParseWidth(std::string_view text) {
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  const int lanes = std::stoi(std::string(text));
  if (lanes < 1 || lanes > kMaxLanes) return std::nullopt;
  return lanes;
}

// A value as a message quotes it: what is not printable ASCII as "?".
std::string Printable(std::string text) {
  for (char& c : text)
    if (c < ' ' || c > '~') c = '?';
  return text;
}

// One end's value of the link, or the reason it has none.
struct Reading {
  std::optional<int> value;
  std::string missing;
};

Reading Read(const fs::path& device, const char* name, std::optional<int> (*parse)(std::string_view)) {
  const std::optional<std::string> text = Attribute(device, name);
  if (!text) return {std::nullopt, device.filename().string() + " " + name + " missing"};
  std::optional<int> value = parse(*text);
  if (!value) return {std::nullopt, device.filename().string() + " " + name + " reads \"" + Printable(*text) + "\""};
  return {value, {}};
}

// The current value as the upstream-facing end shows it, else as the port does.
Reading ReadCurrent(const fs::path& device, const fs::path& port, const char* name,
                    std::optional<int> (*parse)(std::string_view)) {
  Reading reading = Read(device, name, parse);
  if (reading.value) return reading;
  Reading fromPort = Read(port, name, parse);
  return fromPort.value ? fromPort : reading;
}

LinkReport Judge(const fs::path& device, const fs::path& port) {
  LinkReport report;
  report.device = device.filename().string();
  report.port = port.filename().string();
  const Reading readings[] = {
      ReadCurrent(device, port, "current_link_speed", ParseSpeed),
      ReadCurrent(device, port, "current_link_width", ParseWidth),
      Read(device, "max_link_speed", ParseSpeed),
      Read(device, "max_link_width", ParseWidth),
      Read(port, "max_link_speed", ParseSpeed),
      Read(port, "max_link_width", ParseWidth),
  };
  for (const Reading& reading : readings) {
    if (!reading.value) {
      report.verdict = LinkVerdict::NoInformation;
      report.missing = reading.missing;
      return report;
    }
  }
  report.currentSpeed = *readings[0].value;
  report.currentWidth = *readings[1].value;
  report.deviceSpeed = *readings[2].value;
  report.deviceWidth = *readings[3].value;
  report.portSpeed = *readings[4].value;
  report.portWidth = *readings[5].value;
  report.capableSpeed = std::min(report.deviceSpeed, report.portSpeed);
  report.capableWidth = std::min(report.deviceWidth, report.portWidth);
  const bool below = report.currentSpeed < report.capableSpeed || report.currentWidth < report.capableWidth;
  report.verdict = below ? LinkVerdict::Degraded : LinkVerdict::Full;
  return report;
}

std::string Speed(int tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GT/s"; }

std::string SpeedAndWidth(int speed, int width) { return Speed(speed) + " x" + std::to_string(width); }

std::string ClassName(std::uint32_t classCode) {
  const std::uint32_t subclass = (classCode >> 8) & 0xff, interface = classCode & 0xff;
  switch (subclass) {
    case 0x00: return "SCSI storage controller";
    case 0x01: return "IDE interface";
    case 0x04: return "RAID bus controller";
    case 0x05: return "ATA controller";
    case 0x06: return interface == 0x01 ? "SATA controller (AHCI)" : "SATA controller";
    case 0x07: return "Serial Attached SCSI controller";
    case 0x08: return interface == 0x02 ? "NVMe controller" : "Non-Volatile memory controller";
    default: return "Mass storage controller";
  }
}

std::string Id(const fs::path& device, const char* name) {
  const std::optional<std::uint32_t> value = HexAttribute(device, name);
  if (!value) return "????";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(*value & 0xffff));
  return text;
}

std::optional<StorageController> Controller(const fs::path& device, std::string address) {
  const std::optional<std::uint32_t> classCode = HexAttribute(device, "class");
  if (!classCode || (*classCode >> 16) != 0x01) return std::nullopt;
  return StorageController{std::move(address),
                           ClassName(*classCode) + " [" + Id(device, "vendor") + ":" + Id(device, "device") + "]"};
}

bool HasLinkAttributes(const fs::path& device) {
  std::error_code error;
  for (const char* name : {"current_link_speed", "current_link_width", "max_link_speed", "max_link_width"})
    if (fs::exists(device / name, error)) return true;
  return false;
}

fs::path Devices(const fs::path& sysfsRoot) { return sysfsRoot / "bus" / "pci" / "devices"; }

}  // namespace

std::vector<StorageController> StorageControllers(const fs::path& sysfsRoot) {
  std::vector<StorageController> controllers;
  std::error_code error;
  for (fs::directory_iterator it(Devices(sysfsRoot), error), end; !error && it != end; it.increment(error)) {
    const std::string address = it->path().filename().string();
    if (!IsAddress(address)) continue;
    if (std::optional<StorageController> controller = Controller(it->path(), address))
      controllers.push_back(std::move(*controller));
  }
  std::sort(controllers.begin(), controllers.end(),
            [](const StorageController& a, const StorageController& b) { return a.address < b.address; });
  return controllers;
}

std::optional<StorageController> FindStorageController(const fs::path& sysfsRoot, std::string_view address) {
  if (!IsAddress(address)) return std::nullopt;
  return Controller(Devices(sysfsRoot) / address, std::string(address));
}

std::vector<LinkReport> LinkReports(const fs::path& sysfsRoot, std::string_view controller) {
  // The chain of devices from the controller up to the host bridge, along
  // the resolved path (bus/pci/devices/<address> links into devices/).
  std::error_code error;
  const fs::path resolved = fs::canonical(Devices(sysfsRoot) / controller, error);
  std::vector<fs::path> chain;
  if (!error)
    for (fs::path at = resolved; IsAddress(at.filename().string()); at = at.parent_path()) chain.push_back(at);
  if (chain.empty()) {
    LinkReport report;
    report.device = std::string(controller);
    report.missing = report.device + " not found";
    return {report};
  }

  // Devices alternate: an upstream-facing end, then the port above it. A
  // switch's downstream port and its upstream port share no link of their
  // own (they sit on the switch's inner bus), so pairs do not overlap. A
  // device without link attributes is on no PCIe link (the kernel shows
  // them for PCI Express devices only: a conventional device, or one behind
  // a PCI bridge), so the pairs start again above it.
  std::vector<LinkReport> reports;
  for (std::size_t i = 0; i + 1 < chain.size();) {
    if (!HasLinkAttributes(chain[i])) {
      ++i;
      continue;
    }
    reports.push_back(Judge(chain[i], chain[i + 1]));
    i += 2;
  }
  if (reports.empty()) {
    LinkReport report;
    report.device = chain[0].filename().string();
    report.verdict = LinkVerdict::NoLink;
    reports.push_back(report);
  }
  return reports;
}

std::string Message(const LinkReport& report) {
  std::string text = "PCIe link (" + report.device;
  if (!report.port.empty()) text += " to " + report.port;
  text += ") link test " + std::to_string(kLinkTest) + " result code ";
  const std::string values = "now " + SpeedAndWidth(report.currentSpeed, report.currentWidth) + " capable " +
                             SpeedAndWidth(report.capableSpeed, report.capableWidth) + " (device " +
                             SpeedAndWidth(report.deviceSpeed, report.deviceWidth) + ", port " +
                             SpeedAndWidth(report.portSpeed, report.portWidth) + ")";
  switch (report.verdict) {
    case LinkVerdict::Full: return text + "0100 " + values + " / Link Up";
    case LinkVerdict::Degraded: return text + "0104 " + values + " / Link Degraded";
    case LinkVerdict::NoInformation: return text + "0101 no link information: " + report.missing + " / Link Unknown";
    case LinkVerdict::NoLink: return text + "0102 no PCIe link above the device / Link None";
  }
  return text;
}

std::string ResultsDocument(const StorageController& controller, const std::vector<LinkReport>& reports) {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("PcieTestResults");
  root.append_attribute("generator") = "sysfs";
  auto tested = root.append_child("TestedDevice");
  tested.append_child("DeviceId").append_child(pugi::node_pcdata).set_value(controller.address.c_str());
  tested.append_child("Description").append_child(pugi::node_pcdata).set_value(controller.description.c_str());
  auto test = root.append_child("Test");
  test.append_attribute("number") = kLinkTest;
  auto messages = test.append_child("Messages");
  for (const LinkReport& report : reports)
    messages.append_child("Msg").append_child(pugi::node_pcdata).set_value(Message(report).c_str());
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace platform::pci
