// -conf with no simulated machine named: the machine's own drives, as the
// platform's storage inventory (MSFT_PhysicalDisk) lists them, written in
// the same form as a simulated machine's configuration view.
#include "tools/orvath/real_configuration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/utf.h"
#include "platform/wmi.h"

namespace orvath {
namespace {

std::string TextOf(const platform::WmiInstance& instance, const char* name) {
  const platform::WmiValue* value = instance.Find(name);
  if (value == nullptr) return {};
  if (const auto* text = std::get_if<std::u16string>(value)) return platform::ToUtf8(*text);
  if (const auto* number = std::get_if<std::uint64_t>(value)) return std::to_string(*number);
  if (const auto* number = std::get_if<std::int64_t>(value)) return std::to_string(*number);
  return {};
}

std::optional<int> DriveNumberOf(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > 255) return std::nullopt;
  return number;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

}  // namespace

sim::Machine RealConfigurationMachine(const std::vector<platform::WmiInstance>& physicalDisks) {
  sim::Machine machine;
  int arrays = 0;
  for (const platform::WmiInstance& disk : physicalDisks) {
    const std::optional<int> number = DriveNumberOf(Trimmed(TextOf(disk, "DeviceId")));
    if (!number) continue;  // not a drive that can be named
    sim::Device device;
    device.name = "drive" + std::to_string(*number);
    device.model = Trimmed(TextOf(disk, "Model"));
    device.serial = Trimmed(TextOf(disk, "SerialNumber"));
    const std::optional<int> bus = DriveNumberOf(TextOf(disk, "BusType"));
    // A bus of no name here (0, unknown) is written as SCSI, the kind the
    // engine drives such a disk as.
    device.bus = bus && sim::BusName(static_cast<sim::Bus>(*bus)) != "?" ? static_cast<sim::Bus>(*bus) : sim::Bus::Scsi;
    if (device.bus == sim::Bus::Raid) {
      device.role = sim::Role::RaidVolume;
      device.mnemonic = "RAID:" + std::to_string(arrays++);
    } else {
      device.diskNumber = *number;
      // What identifies the drive when it is opened by its number later
      // (platform/drive_list.h).
      for (const char* element : {"PhysicalLocation", "UniqueId"})
        if (std::string text = Trimmed(TextOf(disk, element)); !text.empty())
          device.configuration.extraElements.emplace_back(element, std::move(text));
      std::string busName(sim::BusName(device.bus));
      for (char& c : busName)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      device.mnemonic = busName + ":" + std::to_string(*number);
    }
    machine.devices.push_back(std::move(device));
  }
  return machine;
}

std::vector<platform::WmiInstance> RealPhysicalDisks() {
  return platform::QueryWmi(u"root\\Microsoft\\Windows\\Storage", u"SELECT * FROM MSFT_PhysicalDisk");
}

}  // namespace orvath
