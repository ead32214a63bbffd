// The simulated devices the tests build their machines from, each with
// every view derived from its core fields; a test changes what its case is
// about.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace testing_support {

// A SATA disk: model "Model <name>", serial "SN-<name>", the PNP id
// SCSI\DISK&VEN_<vendor>&PROD_<name>\4&1&0&00000<diskNumber>, and a
// self-test that reports its progress without pausing.
sim::Device SimDisk(const std::string& name, const std::string& mnemonic, int diskNumber,
                    const std::string& vendor = "TEST");

// The wear attributes of a healthy SSD (173 and 177), so that the SMART log
// has lines the judge reads.
std::vector<sim::SmartAttribute> HealthyWearAttributes();

// A Vesk RAID 1 volume.
sim::Device RaidVolume(const std::string& name, const std::string& serial, const std::string& pnpDeviceId,
                       const std::string& mnemonic, int diskNumber);

sim::Machine MachineOf(std::string name, std::vector<sim::Device> devices);

// The machine once the drive of the device `gone` left it right after a
// device list was made of `listed`, as a disk that goes away on Linux moves
// every disk after it down one number: those drives now answer one number
// lower, under the engine device ids a new list would give them, and the
// gone one answers no number. What the list and the inventory read with it
// said is kept: each device's Device element (disk_configuration.xml),
// Win32_DiskDrive and Win32_PhysicalMedia still name the drive numbers and
// ids of `listed`, so that a device list made on this machine is the list
// made just before the drive went.
sim::Machine GoneAfterTheList(const sim::Machine& listed, const std::string& gone);

}  // namespace testing_support
