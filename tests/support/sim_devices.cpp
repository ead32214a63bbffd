/*
 * Builds plain sim::Device and sim::Machine values for tests and returns them by value, so a test
 * can alter its own without touching another's. The builders set core fields and leave the rest at
 * their defaults. GoneAfterTheList works on a finished machine: it looks up the departed drive's
 * number, then renumbers a copy while pinning the old identity in the listed views.
 */
#include "tests/support/sim_devices.h"

#include <optional>
#include <utility>

namespace testing_support {

sim::Device SimDisk(const std::string& name, const std::string& mnemonic, int diskNumber, const std::string& vendor) {
  sim::Device device;
  device.name = name;
  device.role = sim::Role::Disk;
  device.bus = sim::Bus::Sata;
  device.model = "Model " + name;
  device.serial = "SN-" + name;
  device.pnpDeviceId = "SCSI\\DISK&VEN_" + vendor + "&PROD_" + name + "\\4&1&0&00000" + std::to_string(diskNumber);
  device.mnemonic = mnemonic;
  device.diskNumber = diskNumber;
  device.selfTest.paceMs = 0;
  return device;
}

std::vector<sim::SmartAttribute> HealthyWearAttributes() { return {{173, 100, 100, 40, 5}, {177, 99, 99, 60, 10}}; }

sim::Device RaidVolume(const std::string& name, const std::string& serial, const std::string& pnpDeviceId,
                       const std::string& mnemonic, int diskNumber) {
  sim::Device volume;
  volume.name = name;
  volume.role = sim::Role::RaidVolume;
  volume.bus = sim::Bus::Raid;
  volume.model = "Vesk RAID 1 Volume";
  volume.serial = serial;
  volume.pnpDeviceId = pnpDeviceId;
  volume.mnemonic = mnemonic;
  volume.diskNumber = diskNumber;
  return volume;
}

sim::Machine MachineOf(std::string name, std::vector<sim::Device> devices) {
  sim::Machine machine;
  machine.name = std::move(name);
  machine.devices = std::move(devices);
  return machine;
}

sim::Machine GoneAfterTheList(const sim::Machine& listed, const std::string& gone) {
  std::optional<int> goneNumber;
  for (const sim::Device& device : listed.devices)
    if (device.name == gone) goneNumber = device.diskNumber;
  sim::Machine machine = listed;
  // An unknown name, or a device without a disk number, gives back an unchanged copy.
  if (!goneNumber) return machine;
  for (sim::Device& device : machine.devices) {
    // With drives 0, 1 and 2 and 1 gone, 0 is skipped here, 1 loses its number and 2 becomes 1.
    if (!device.diskNumber || *device.diskNumber < *goneNumber) continue;
    const int number = *device.diskNumber;
    // The old number and mnemonic go into the listed views before the core fields change below,
    // since those views would otherwise follow the new values.
    const std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
    device.configuration.physicalDrive = std::to_string(number);
    device.configuration.deviceMnemonic = device.mnemonic;
    device.diskDrive.properties["DeviceID"] = path;
    device.physicalMedia.properties["Tag"] = path;
    const std::string bus = device.mnemonic.substr(0, device.mnemonic.find(':'));
    if (device.name == gone) {
      device.diskNumber.reset();
      device.drive.present = false;
      device.mnemonic = "GONE:" + std::to_string(number);
    } else {
      device.diskNumber = number - 1;
      device.mnemonic = bus + ":" + std::to_string(number - 1);
    }
  }
  return machine;
}

}  // namespace testing_support
