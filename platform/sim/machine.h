// The simulated machine.
//
// On a machine without the Windows services the library talks to (drives,
// WMI, device nodes, the outside libraries and programs), the sim backends
// and the stand-in programs of tools/ answer from one description of the
// machine, device by device. Each device entry yields every view of it that
// the library reads: its Device element in disk_configuration.xml, what the
// stand-in engine does when it tests it, its WMI instances, its drive, its
// device node and its RAID membership. Every view is derived from the
// device's core fields and can be overridden piece by piece, so that a test
// can make the views disagree (a serial that WMI does not know, a missing
// property, a failing request).
//
// The JSON form is documented in docs/simulated-machine.md. Reading is
// strict: an unknown key, a value of the wrong type or out of range refuses
// the whole machine with a PlatformError (kind Machine) that names the file
// and the place (a JSON pointer such as /devices/2/selfTest/paceMs), so that
// nothing runs on a half-read machine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sim {

enum class Role { Disk, RaidVolume, RaidMember };

// A WMI property value: absent is not stored (see WmiInstance); null is a
// property that exists but reads as null.
using WmiValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string>;

struct WmiInstance {
  std::map<std::string, WmiValue> properties;
  bool operator==(const WmiInstance&) const = default;
};

// One WMI view of a device: present or not, and the properties that replace
// (or, with removeProperties, take away) the derived ones.
struct WmiView {
  bool present = true;
  std::map<std::string, WmiValue> properties;   // overrides, merged over the derived ones
  std::vector<std::string> removeProperties;    // derived properties taken away
  bool operator==(const WmiView&) const = default;
};

// The device's Device element of disk_configuration.xml. Unset fields are
// derived from the device (see docs/simulated-machine.md); an element named
// in omitElements is left out altogether.
struct ConfigurationView {
  std::optional<bool> listed;               // default: every role but RaidMember
  std::optional<std::string> commodity;     // default "hard_drive", "RAID" for volumes
  std::optional<std::string> serialNumber;  // default: the device serial
  std::optional<std::string> physicalDrive; // default: the disk number, for disks
  std::optional<std::string> deviceMnemonic;
  std::optional<std::string> deviceTypeString;
  std::optional<std::string> deviceMode;
  std::vector<std::string> omitElements;
  bool operator==(const ConfigurationView&) const = default;
};

// What the stand-in engine does when it tests the device (-f:1 or -f:2).
struct SelfTest {
  enum class Outcome { Pass, Fail };
  enum class ResultFile { Fresh, Stale, Missing, Malformed };
  enum class Output {
    Tags,          // one "<percent>N</percent>" write per progress value
    Silent,        // writes nothing at all
    Flood,         // a flood of output without any tag, then the result
    SplitTag,      // each tag split across two writes
    MoreAfter100,  // goes on writing after the value 100
  };

  std::vector<int> progress = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  int paceMs = 20;                 // pause before each progress value
  Outcome outcome = Outcome::Pass;
  std::uint32_t errorCode = 0;     // of the failed packet, written as 0x%X
  std::string deviceStatus;        // default "Pass" or "Fail"
  int exitCode = 0;
  ResultFile resultFile = ResultFile::Fresh;
  Output output = Output::Tags;
  bool hang = false;               // after its output, waits until it is ended
  bool operator==(const SelfTest&) const = default;
};

// One ATA SMART attribute of the drive view.
struct SmartAttribute {
  int id = 0;
  int current = 100;
  int worst = 100;
  std::int64_t raw = 0;            // the 48-bit raw value (bytes 5 to 10)
  std::optional<int> threshold;    // absent: no threshold entry for the id
  bool operator==(const SmartAttribute&) const = default;
};

// The drive behind \\.\PHYSICALDRIVE<diskNumber>.
struct DriveView {
  bool present = true;                   // false: CreateFileW fails
  std::optional<std::uint32_t> busType;  // default from the device bus
  std::optional<std::string> identifyModel;     // defaults: the device's model,
  std::optional<std::string> identifySerial;    // serial and firmware
  std::string firmware = "1.0";
  std::vector<SmartAttribute> attributes;
  // Requests made to fail, with the last-error code they fail with:
  // "open", "busQueryHeader", "busQueryDescriptor", "identify",
  // "smartReadData", "smartReadThresholds".
  std::map<std::string, std::uint32_t> failures;
  bool operator==(const DriveView&) const = default;
};

// The NVMe health information the device-query library serves for the drive.
struct NvmeView {
  bool healthInfo = true;             // false: TXNvmNewHealthInfo answers null
  bool criticalWarning = true;        // false: NewCriticalWarning answers null
  bool enduranceSummary = true;       // false: NewEnduranceGroupCriticalWarningSummary null
  bool customizedHealthInfo = true;   // false: TXNvmNewCustomizedHealthInfo null
  // Fields of the health page and of the customized information by the
  // library's operation names (for example "CompositeTemperature",
  // "DataUnitsRead", "LowAvailableSpare", "WearLevelingCount"); counters as
  // numbers or hexadecimal texts. Unnamed fields read as documented defaults.
  std::map<std::string, std::string> values;
  std::optional<std::string> throwFrom;  // an operation that throws
  bool operator==(const NvmeView&) const = default;
};

// The device node of the device among the present disk drives.
struct DeviceNodeView {
  bool present = true;
  std::optional<std::string> instanceId;  // default: the PNP device id
  std::uint32_t status = 0x0180200A;      // DN_ bits
  std::uint32_t problem = 0;
  bool failPropertyRead = false;          // SetupDiGetDevicePropertyW fails
  bool failStatusQuery = false;           // CM_Get_DevNode_Status fails
  bool operator==(const DeviceNodeView&) const = default;
};

struct Device {
  std::string name;                 // unique within the machine
  Role role = Role::Disk;
  std::string bus = "SATA";         // SATA, NVME, USB, RAID, SCSI, SAS, ATA ...
  std::string model;
  std::string serial;
  std::string pnpDeviceId;
  std::string mnemonic;             // the engine's device id, e.g. "SATA:0"
  std::optional<int> diskNumber;    // physical drive number
  std::string raidVolume;           // RaidMember: the name of its volume
  bool nvmeInAhci = false;          // an NVMe drive running in AHCI mode

  ConfigurationView configuration;
  SelfTest selfTest;
  WmiView diskDrive;                // Win32_DiskDrive
  WmiView physicalMedia;            // Win32_PhysicalMedia
  WmiView failurePredict;           // MSStorageDriver_FailurePredictStatus
  DriveView drive;
  NvmeView nvme;
  DeviceNodeView deviceNode;
  bool operator==(const Device&) const = default;
};

// What the stand-in engine's configuration run does.
struct ConfigurationRun {
  enum class File { Normal, Missing, Malformed };
  int exitCode = 0;
  File file = File::Normal;
  int durationMs = 0;
  bool operator==(const ConfigurationRun&) const = default;
};

struct Machine {
  std::string name;
  std::vector<Device> devices;
  ConfigurationRun configurationRun;
  // WMI instances that belong to no device, by class name.
  std::map<std::string, std::vector<WmiInstance>> extraWmiInstances;
  // WMI classes whose query fails, with the failure's message.
  std::map<std::string, std::string> failingWmiQueries;
  bool operator==(const Machine&) const = default;

  const Device* FindByName(std::string_view name) const;
  const Device* FindByMnemonic(std::string_view mnemonic) const;
  const Device* FindByDiskNumber(int diskNumber) const;

  // The built-in machine: a SATA SSD, an NVMe SSD, a USB disk and a RAID
  // volume of two members, all healthy.
  static Machine Default();
  // origin names the source in error messages (a file name).
  static Machine FromJson(std::string_view text, std::string_view origin);
  static Machine FromFile(const std::u16string& path);
  std::string ToJson() const;

  // Views derived from the device entries with their overrides applied.
  // The Device element of disk_configuration.xml for the device, or none
  // when it is not listed.
  struct ConfigurationEntry {
    std::vector<std::pair<std::string, std::string>> elements;  // name and text, in order
  };
  std::optional<ConfigurationEntry> ConfigurationOf(const Device& device) const;
  // The whole disk_configuration.xml text (well-formed unless the
  // configuration run says Malformed).
  std::string ConfigurationXml() const;
  // Instances of a WMI class ("Win32_DiskDrive", "Win32_PhysicalMedia",
  // "MSStorageDriver_FailurePredictStatus"), device views first in device
  // order, then the extra instances.
  std::vector<WmiInstance> WmiInstancesOf(std::string_view className) const;
};

// The machine the sim services and the stand-ins answer from: the one
// installed in this process, else the file named by the environment
// variable STORAGEDIAG_MACHINE, else the default machine. A file is read
// once, on first use; a bad file is an error, never a silent default.
const Machine& CurrentMachine();

// Installs a machine for this process and, so that child processes (the
// stand-in engine) see the same machine, writes it as a file and points
// STORAGEDIAG_MACHINE at it. Returns the file's path.
std::u16string InstallMachine(const Machine& machine, const std::u16string& folder);
// Forgets the installed machine and STORAGEDIAG_MACHINE.
void ResetMachine();

}  // namespace sim
