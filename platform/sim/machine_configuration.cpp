// The Device elements of disk_configuration.xml, as the stand-in engine's
// configuration run writes them.
#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "platform/sim/machine.h"

namespace sim {

namespace {

std::string DefaultCommodity(const Device& device) { return device.role == Role::RaidVolume ? "RAID" : "hard_drive"; }

// Gives nothing for a RaidVolume or RaidMember even when it has a disk number, so for those roles
// the element appears only through an override. A Disk with number 0 still yields the text "0".
std::optional<std::string> DefaultPhysicalDrive(const Device& device) {
  if (device.role != Role::Disk || !device.diskNumber) return std::nullopt;
  return std::to_string(*device.diskNumber);
}

}  // namespace

std::optional<Machine::ConfigurationEntry> Machine::ConfigurationOf(const Device& device) const {
  const ConfigurationView& view = device.configuration;
  if (!view.listed.value_or(device.role != Role::RaidMember)) return std::nullopt;

  ConfigurationEntry entry;
  // Picks the override before the derived text and adds no element when neither exists. An
  // override that is an empty string still counts as given and makes an element with empty text.
  // The omission test comes last, so omitElements wins over an override of the same element.
  auto add = [&](const char* element, const std::optional<std::string>& override,
                 const std::optional<std::string>& derived) {
    const auto& text = override ? override : derived;
    if (!text) return;
    if (std::find(view.omitElements.begin(), view.omitElements.end(), element) != view.omitElements.end()) return;
    entry.elements.emplace_back(element, *text);
  };
  add("Commodity", view.commodity, DefaultCommodity(device));
  add("Model", view.model, device.model);
  add("SerialNumber", view.serialNumber, device.serial);
  add("PhysicalDrive", view.physicalDrive, DefaultPhysicalDrive(device));
  add("DeviceMnemonic", view.deviceMnemonic, device.mnemonic);
  add("DeviceTypeString", view.deviceTypeString, DeviceTypeStringOf(device));
  add("DeviceMode", view.deviceMode, DeviceModeOf(device));
  // Extras bypass the omission test. A device can therefore omit the derived "Model" and supply
  // its own here, or carry two elements of the same name.
  for (const auto& extra : view.extraElements) entry.elements.push_back(extra);
  return entry;
}

std::string Machine::ConfigurationXml() const {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("SystemConfiguration");
  root.append_attribute("generator") = "Orvath";
  auto storage = root.append_child("Storage");
  for (const auto& device : devices) {
    auto entry = ConfigurationOf(device);
    if (!entry) continue;
    auto element = storage.append_child("Device");
    // The text goes in as a character data node, so pugixml escapes it on saving: a model "A&B" is
    // written as "A&amp;B".
    for (const auto& [name, text] : entry->elements)
      element.append_child(name.c_str()).append_child(pugi::node_pcdata).set_value(text.c_str());
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  std::string text = out.str();
  // A run cut short: the document stops halfway, inside an element.
  if (configurationRun.file == ConfigurationRun::File::Malformed) text.resize(text.size() / 2);
  return text;
}

}  // namespace sim
