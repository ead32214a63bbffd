// The configuration run on the machine's own drives (no simulated machine
// named). Each drive of the storage inventory becomes a device of a machine
// that holds nothing else, so that its configuration view writes the file
// exactly as for a simulated machine:
// - a disk: Commodity "hard_drive", PhysicalDrive its drive number,
//   DeviceMnemonic "<BUS>:<drive number>" (SATA:1, NVME:0, USB:2 ...),
//   DeviceTypeString "HDD<BUS>", DeviceMode AHCI, NVME or the bus's name,
//   and what identifies it beside its serial: PhysicalLocation and
//   UniqueId, where the inventory gives them (platform/drive_list.h);
// - an array (bus type RAID): Commodity "RAID", no PhysicalDrive,
//   DeviceMnemonic "RAID:<i>" for the i-th array listed, DeviceTypeString
//   "RAIDVOLUME", DeviceMode "RAID". Its serial is what the inventory's
//   physical media give it, by which the library finds it.
#pragma once

#include <vector>

#include "platform/sim/machine.h"
#include "platform/wmi.h"

namespace orvath {

// The platform's list of the machine's drives: MSFT_PhysicalDisk instances
// (DeviceId, Model, SerialNumber, BusType, PhysicalLocation,
// UniqueId). Raises the query's PlatformError.
std::vector<platform::WmiInstance> RealPhysicalDisks();

// The machine whose configuration view lists those drives, in their order;
// an instance without a drive number (0 to 255) is left out.
sim::Machine RealConfigurationMachine(const std::vector<platform::WmiInstance>& physicalDisks);

}  // namespace orvath
