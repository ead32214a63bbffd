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

}  // namespace testing_support
