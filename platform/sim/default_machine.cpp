// The built-in machine: what the stand-ins answer from when no machine file
// is named. Every device is healthy, so a full run over it passes.
#include "platform/sim/machine.h"

namespace sim {

namespace {

// Attributes of a healthy SATA SSD. For the wear attributes 173 and 177 the
// raw value stays above the threshold, which is what passes.
std::vector<SmartAttribute> SataSsdAttributes() {
  return {
      {1, 100, 100, 0, 6, 0x000F},      // raw read error rate (pre-failure)
      {5, 100, 100, 0, 10, 0x0033},     // reallocated sectors (pre-failure)
      {9, 98, 98, 5210, 0},             // power-on hours
      {12, 99, 99, 812, 0},             // power cycles
      {173, 97, 97, 45, 5},             // wear level count
      {174, 99, 99, 37, 0},             // unexpected power loss
      {177, 98, 98, 23, 5},             // wear range
      {187, 100, 100, 0, 0},            // uncorrectable errors
      {194, 67, 55, 0x0000'3700'1400'21ULL, 0, 0x0022},  // temperature: 33 now, 20 to 55 seen
      {199, 100, 100, 0, 0},            // CRC errors
      {241, 99, 99, 0x1A2B3C4DULL, 0},  // LBAs written
  };
}

std::vector<SmartAttribute> UsbDiskAttributes() {
  return {
      {1, 100, 100, 0, 50}, {5, 100, 100, 0, 10}, {9, 99, 99, 1210, 0},  {12, 99, 99, 233, 0},  {173, 99, 99, 12, 5},
      {177, 99, 99, 9, 5},  {194, 70, 61, 30, 0}, {197, 100, 100, 0, 0}, {198, 100, 100, 0, 0}, {199, 100, 100, 0, 0},
  };
}

}  // namespace

Machine Machine::Default() {
  Machine m;
  m.name = "default";

  Device sata;
  sata.name = "sata-ssd";
  sata.bus = Bus::Sata;
  sata.model = "Kaldra KS870 SATA SSD 512GB";
  sata.serial = "KS87A0512G4471";
  sata.firmware = "KS1B07";
  sata.pnpDeviceId = "SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000";
  sata.mnemonic = "SATA:0";
  sata.diskNumber = 0;
  sata.drive.attributes = SataSsdAttributes();
  m.devices.push_back(sata);

  Device nvme;
  nvme.name = "nvme-ssd";
  nvme.bus = Bus::Nvme;
  nvme.model = "Kaldra KN980 NVMe SSD 1TB";
  nvme.serial = "KN98B1T0002318";
  nvme.firmware = "KN2C11";
  nvme.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_KALDRA_KN980_NVM\\5&1B2C3D4E&0&000000";
  nvme.mnemonic = "NVME:1";
  nvme.diskNumber = 1;
  nvme.nvme.healthInfo.values = {
      {"CompositeTemperature", std::int64_t{38}},
      {"PercentageUsed", std::int64_t{3}},
      {"PowerOnHours", CounterOf(1234)},
  };
  nvme.nvme.customizedHealthInfo.values = {{"WearLevelingCount", std::int64_t{4}}};
  m.devices.push_back(nvme);

  Device usb;
  usb.name = "usb-disk";
  usb.bus = Bus::Usb;
  usb.model = "Ruvex Portable SSD 1TB USB Device";
  usb.serial = "RX1T0042A7";
  usb.firmware = "1.00";
  usb.pnpDeviceId = "USBSTOR\\DISK&VEN_RUVEX&PROD_PORTABLE_SSD&REV_1.00\\RX1T0042A7&0";
  usb.mnemonic = "USB:2";
  usb.diskNumber = 2;
  usb.drive.attributes = UsbDiskAttributes();
  m.devices.push_back(usb);

  Device volume;
  volume.name = "raid-volume";
  volume.role = Role::RaidVolume;
  volume.bus = Bus::Raid;
  volume.model = "Vesk RAID 1 Volume";
  volume.serial = "VRV1-3A4B5C6D";
  volume.firmware = "1.0.0";
  volume.pnpDeviceId = "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
  volume.mnemonic = "RAID:0";
  volume.diskNumber = 3;
  m.devices.push_back(volume);

  const char* memberSerials[] = {"KS87A1T0G5102", "KS87A1T0G5103"};
  for (int i = 0; i < 2; ++i) {
    Device member;
    member.name = "raid-member-" + std::to_string(i);
    member.role = Role::RaidMember;
    member.bus = Bus::Sata;
    member.model = "Kaldra KS870 SATA SSD 1TB";
    member.serial = memberSerials[i];
    member.firmware = "KS1B07";
    member.raidVolume = volume.name;
    member.drive.attributes = SataSsdAttributes();
    m.devices.push_back(member);
  }
  return m;
}

}  // namespace sim
