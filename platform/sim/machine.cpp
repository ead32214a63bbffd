// Lookups and the derived views of the simulated machine (WMI, drive,
// device nodes). The derivation rules are those of docs/simulated-machine.md.
#include "platform/sim/machine.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

// BusName and BusFromName both search this one table, so a bus added here works in both
// directions. Names are matched exactly as spelled, and mixed-case ones such as "Fibre" are
// upper-cased only where a derived text needs it.
constexpr std::pair<Bus, std::string_view> kBusNames[] = {
    {Bus::Scsi, "SCSI"},     {Bus::Atapi, "ATAPI"},     {Bus::Ata, "ATA"},
    {Bus::Ieee1394, "1394"}, {Bus::Ssa, "SSA"},         {Bus::Fibre, "Fibre"},
    {Bus::Usb, "USB"},       {Bus::Raid, "RAID"},       {Bus::Iscsi, "iSCSI"},
    {Bus::Sas, "SAS"},       {Bus::Sata, "SATA"},       {Bus::Sd, "SD"},
    {Bus::Mmc, "MMC"},       {Bus::Virtual, "Virtual"}, {Bus::FileBackedVirtual, "FileBackedVirtual"},
    {Bus::Spaces, "Spaces"}, {Bus::Nvme, "NVME"},       {Bus::Scm, "SCM"},
    {Bus::Ufs, "UFS"},
};

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::toupper is undefined for a negative char value.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsMember(const Device& device) { return device.role == Role::RaidMember; }

// A view whose presence was not set is there for every role but RaidMember:
// the members of a volume are hidden behind the RAID controller.
bool PresentByRole(const std::optional<bool>& present, const Device& device) {
  // An explicit setting wins in both directions: a RaidMember can be shown and a plain disk
  // hidden.
  return present.value_or(!IsMember(device));
}

void ApplyOverrides(WmiProperties& properties, const WmiView& view) {
  // A key that was not derived is added here, and erasing one that is absent does nothing.
  for (const auto& [key, value] : view.properties) properties[key] = value;
  for (const auto& key : view.removeProperties) properties.erase(key);
}

std::string InterfaceTypeOf(Bus bus) {
  switch (bus) {
    case Bus::Ata:
    case Bus::Atapi:
    case Bus::Sata: return "IDE";
    case Bus::Usb: return "USB";
    case Bus::Ieee1394: return "1394";
    // NVMe, SAS and RAID also end up as "SCSI".
    default: return "SCSI";
  }
}

WmiInstance DiskDriveOf(const Device& device) {
  WmiProperties p;
  // Without a disk number these properties are absent rather than null, though an override can
  // still add them.
  if (device.diskNumber) {
    p["DeviceID"] = DrivePath(*device.diskNumber);
    p["Name"] = DrivePath(*device.diskNumber);
    p["Index"] = static_cast<std::uint64_t>(*device.diskNumber);
  }
  p["Caption"] = device.model;
  p["Model"] = device.model;
  p["PNPDeviceID"] = device.pnpDeviceId;
  p["SerialNumber"] = device.serial;
  p["FirmwareRevision"] = device.firmware;
  p["InterfaceType"] = InterfaceTypeOf(device.bus);
  p["MediaType"] = std::string(device.bus == Bus::Usb ? "External hard disk media" : "Fixed hard disk media");
  p["Status"] = std::string("OK");
  // The type is spelled out so that the variant holds uint64, as a non-negative JSON integer does;
  // the same number held as int64 would compare unequal.
  p["ConfigManagerErrorCode"] = std::uint64_t{0};
  ApplyOverrides(p, device.diskDrive);
  return {std::move(p)};
}

WmiInstance PhysicalMediaOf(const Device& device) {
  WmiProperties p;
  if (device.diskNumber) p["Tag"] = DrivePath(*device.diskNumber);
  p["SerialNumber"] = device.serial;
  ApplyOverrides(p, device.physicalMedia);
  return {std::move(p)};
}

WmiInstance FailurePredictOf(const Device& device) {
  WmiProperties p;
  // The "_0" suffix makes this differ from the PNPDeviceID that DiskDriveOf gives, so the two
  // cannot be matched by plain equality.
  p["InstanceName"] = device.pnpDeviceId + "_0";
  p["PredictFailure"] = false;
  p["Active"] = true;
  p["Reason"] = std::uint64_t{0};
  ApplyOverrides(p, device.failurePredict);
  return {std::move(p)};
}

bool FailurePredictPresent(const Device& device) {
  // USB bridges do not pass failure prediction on; volumes and hidden
  // members have none of their own.
  return device.failurePredict.present.value_or(device.role == Role::Disk && device.bus != Bus::Usb);
}

}  // namespace

std::string_view BusName(Bus bus) {
  for (const auto& [value, name] : kBusNames)
    if (value == bus) return name;
  // Reached only for a value outside the table, such as a Bus cast from 0; DeviceTypeStringOf then
  // gives "HDD?".
  return "?";
}

std::optional<Bus> BusFromName(std::string_view name) {
  for (const auto& [value, text] : kBusNames)
    if (text == name) return value;
  return std::nullopt;
}

std::string DrivePath(int diskNumber) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(diskNumber); }

std::string DeviceTypeStringOf(const Device& device) {
  if (device.role == Role::RaidVolume) return "RAIDVOLUME";
  // RAID members come here too and are named by their own bus: a SATA member gives "HDDSATA".
  return "HDD" + Upper(BusName(device.bus));
}

std::string DeviceModeOf(const Device& device) {
  // Volumes and members are both "RAID" whatever their bus, so nvmeInAhci counts only for a plain
  // disk on the NVMe bus.
  if (device.role != Role::Disk) return "RAID";
  switch (device.bus) {
    case Bus::Nvme: return device.nvmeInAhci ? "AHCINVME" : "NVME";
    case Bus::Sata:
    case Bus::Ata: return "AHCI";
    default: return Upper(BusName(device.bus));
  }
}

const SelfTest& Device::SelfTestOf(int testKind) const {
  // Any kind other than 2 yields the short test. The reference points into this device and is
  // valid only as long as it is.
  return testKind == 2 && longSelfTest ? *longSelfTest : selfTest;
}

// The pointer refers into the devices vector, so adding or removing devices can invalidate it; the
// other lookups share this.
const Device* Machine::FindByName(std::string_view wanted) const {
  for (const auto& d : devices)
    if (d.name == wanted) return &d;
  return nullptr;
}

const Device* Machine::FindByMnemonic(std::string_view mnemonic) const {
  // A device without a mnemonic stores an empty string, so an empty search would otherwise match
  // the first such device.
  if (mnemonic.empty()) return nullptr;
  for (const auto& d : devices)
    if (d.mnemonic == mnemonic) return &d;
  return nullptr;
}

// Presence is not considered here: a hidden drive is still found, whereas DriveOf reports none for
// it.
const Device* Machine::FindByDiskNumber(int diskNumber) const {
  for (const auto& d : devices)
    if (d.diskNumber && *d.diskNumber == diskNumber) return &d;
  return nullptr;
}

std::vector<const Device*> Machine::MembersOf(const Device& volume) const {
  std::vector<const Device*> members;
  for (const auto& d : devices)
    if (d.role == Role::RaidMember && d.raidVolume == volume.name) members.push_back(&d);
  return members;
}

std::vector<WmiInstance> Machine::WmiInstancesOf(std::string_view className) const {
  std::vector<WmiInstance> instances;
  for (const auto& d : devices) {
    if (className == "Win32_DiskDrive" && PresentByRole(d.diskDrive.present, d))
      instances.push_back(DiskDriveOf(d));
    else if (className == "Win32_PhysicalMedia" && PresentByRole(d.physicalMedia.present, d))
      instances.push_back(PhysicalMediaOf(d));
    else if (className == "MSStorageDriver_FailurePredictStatus" && FailurePredictPresent(d))
      instances.push_back(FailurePredictOf(d));
  }
  // Extras are added for the three derived classes as well as for classes that no device has a
  // view of. A query set to fail is not checked here; callers learn of it from WmiQueryFailure.
  auto extra = extraWmiInstances.find(std::string(className));
  if (extra != extraWmiInstances.end()) instances.insert(instances.end(), extra->second.begin(), extra->second.end());
  return instances;
}

std::optional<std::string> Machine::WmiQueryFailure(std::string_view className) const {
  auto it = failingWmiQueries.find(std::string(className));
  if (it == failingWmiQueries.end()) return std::nullopt;
  return it->second;
}

namespace {

// A step's percentage: its text when that is a number 0 to 100, else its
// share of the run.
int StepPercent(const std::string& text, std::size_t step, std::size_t steps) {
  // These checks keep std::stoi from throwing on empty, non-numeric or overlong text. "150" passes
  // them but exceeds 100, so it falls through to the share.
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
    const int value = std::stoi(text);
    if (value <= 100) return value;
  }
  // The step counts from 0, so four non-numeric texts give 0, 25, 50 and 75; the last does not
  // reach 100. The caller's loop guarantees that steps is not 0.
  return static_cast<int>(step * 100 / steps);
}

DriveState::SelfTestSteps StepsOf(const SelfTest& test) {
  DriveState::SelfTestSteps steps;
  for (std::size_t i = 0; i < test.progress.size(); ++i)
    steps.percents.push_back(StepPercent(test.progress[i], i, test.progress.size()));
  // This also keeps size() - 1 below from wrapping round on an empty list.
  if (steps.percents.empty()) steps.percents.push_back(100);  // a run of one poll
  steps.lastStep = steps.percents.size() - 1;
  if (test.stopsAt) {
    // With the default progress and stopsAt 45, step 5 (50 percent) is the first to reach it, so
    // lastStep is 5. If no step reaches it, the last one stands. The percentages after the stop
    // stay in the list.
    for (std::size_t i = 0; i < steps.percents.size(); ++i) {
      if (steps.percents[i] >= *test.stopsAt) {
        steps.lastStep = i;
        break;
      }
    }
  }
  steps.result = test.driveResult;
  return steps;
}

}  // namespace

std::optional<DriveState> Machine::DriveOf(int diskNumber) const {
  for (const auto& d : devices) {
    if (!d.diskNumber || *d.diskNumber != diskNumber) continue;
    // A hidden drive ends the search: a later device with the same number is not tried.
    if (!d.drive.present.value_or(!IsMember(d))) return std::nullopt;
    DriveState s;
    s.busType = d.drive.busType.value_or(static_cast<std::uint32_t>(d.bus));
    s.identifyModel = d.drive.identifyModel.value_or(d.model);
    s.identifySerial = d.drive.identifySerial.value_or(d.serial);
    s.identifyFirmware = d.drive.identifyFirmware.value_or(d.firmware);
    s.attributes = d.drive.attributes;
    // An attribute without a threshold leaves no gap, so positions in the two lists can differ.
    // Attributes 5 (threshold 10), 9 (none) and 194 (threshold 0) give the entries {5, 10} and
    // {194, 0}; a threshold of 0 still counts as set.
    for (const auto& a : d.drive.attributes)
      if (a.threshold) s.thresholds.push_back({a.id, *a.threshold});
    s.thresholds.insert(s.thresholds.end(), d.drive.extraThresholds.begin(), d.drive.extraThresholds.end());
    s.failures = d.drive.failures;
    s.failureDetails = d.drive.failureDetails;
    // This follows the reported bus type, not the device's own bus: a SATA device whose busType is
    // overridden to 17 counts as NVMe.
    s.nvme = s.busType == static_cast<std::uint32_t>(Bus::Nvme);
    s.selfTestSupported = d.drive.selfTestSupported;
    s.smartEnabled = d.drive.smartEnabled;
    s.selfTestRunning = d.drive.selfTestRunning;
    // The index is the test kind less one. Without a longSelfTest both entries are made from the
    // same description.
    s.selfTests = {StepsOf(d.SelfTestOf(1)), StepsOf(d.SelfTestOf(2))};
    return s;
  }
  return std::nullopt;
}

std::vector<DeviceNode> Machine::DeviceNodes() const {
  std::vector<DeviceNode> nodes;
  for (const auto& d : devices) {
    if (!PresentByRole(d.deviceNode.present, d)) continue;
    // The values fill DeviceNode by position; status and problem are both 32-bit numbers, so
    // swapping them would still compile.
    nodes.push_back({d.deviceNode.instanceId.value_or(d.pnpDeviceId), d.deviceNode.status, d.deviceNode.problem,
                     d.deviceNode.failures});
  }
  // Extra nodes are added without any presence check.
  nodes.insert(nodes.end(), extraDeviceNodes.begin(), extraDeviceNodes.end());
  return nodes;
}

}  // namespace sim
