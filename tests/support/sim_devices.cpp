/*
 * Builds simulated devices and machines from a few arguments, leaving whatever is not set here at
 * the defaults of the sim types. Devices come back by value, so a test can adjust its own before
 * handing it to MachineOf.
 */
#include "tests/support/sim_devices.h"

#include <utility>

namespace testing_support {

sim::Device SimDisk(const std::string& name, const std::string& mnemonic, int diskNumber, const std::string& vendor) {
  sim::Device device;
  device.name = name;
  device.role = sim::Role::Disk;
  device.bus = sim::Bus::Sata;
  device.model = "Model " + name;
  device.serial = "SN-" + name;
  // The number follows the zeros without padding to a width: disk 3 ends in 000003, disk 12 in
  // 0000012.
  device.pnpDeviceId = "SCSI\\DISK&VEN_" + vendor + "&PROD_" + name + "\\4&1&0&00000" + std::to_string(diskNumber);
  device.mnemonic = mnemonic;
  device.diskNumber = diskNumber;
  device.selfTest.paceMs = 0;
  return device;
}

std::vector<sim::SmartAttribute> HealthyWearAttributes() { return {{173, 100, 100, 40, 5}, {177, 99, 99, 60, 10}}; }

// Unlike SimDisk, derives nothing from name: the caller supplies the serial and PNP id.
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

}  // namespace testing_support
