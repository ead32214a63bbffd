/*
 * Builds the result file's XML in memory and returns it as a string; nothing here touches the
 * disk. The tested device comes first, then one algorithm element with its name, the two times as
 * given, and the packets in the caller's order. Text goes in through pugixml nodes, which escape
 * characters such as & and < on saving.
 */
#include "tools/orvath/result_file.h"

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

namespace orvath {

namespace {

void AddText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string Hex(std::uint32_t code) {
  // Room for "0x", eight digits and the closing zero, 11 characters at most. There is no padding:
  // 0 becomes "0x0".
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
  return text;
}

void AddPacket(pugi::xml_node algorithm, const ResultPacket& p) {
  auto packet = algorithm.append_child("ResultsPacket");
  AddText(packet, "DeviceStatus", p.deviceStatus);
  AddText(packet, "ErrorCode", Hex(p.errorCode));
  if (!p.reason.empty()) AddText(packet, "Reason", p.reason);
  // Tests presence, not value: a drive result of 0 is still written, and an absent one leaves no
  // element.
  if (p.driveResult) AddText(packet, "DriveResult", std::to_string(*p.driveResult));
  if (p.stoppedAtPercent) AddText(packet, "StoppedAtPercent", std::to_string(*p.stoppedAtPercent));
  if (p.failingLba) {
    char lba[24];
    std::snprintf(lba, sizeof lba, "0x%llX", static_cast<unsigned long long>(*p.failingLba));
    AddText(packet, "FirstFailingLba", lba);
  }
}

}  // namespace

std::string ResultFileText(const TestedDevice& device, int testKind, const std::vector<ResultPacket>& packets,
                           const std::string& startTime, const std::string& endTime, bool malformed) {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("DiskTestResults");
  root.append_attribute("generator") = "Orvath";
  auto tested = root.append_child("TestedDevice");
  AddText(tested, "DeviceMnemonic", device.mnemonic);
  AddText(tested, "Model", device.model);
  AddText(tested, "SerialNumber", device.serial);

  auto algorithm = root.append_child("DiskTestAlgorithm");
  AddText(algorithm, "Name", testKind == 2 ? "Extended Self-Test" : "Short Self-Test");
  AddText(algorithm, "StartTime", startTime);
  AddText(algorithm, "EndTime", endTime);
  for (const auto& packet : packets) AddPacket(algorithm, packet);

  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  std::string text = out.str();
  // Half the bytes lose the root's closing tag, so an XML parser must reject the file.
  if (malformed) text.resize(text.size() / 2);
  return text;
}

}  // namespace orvath
