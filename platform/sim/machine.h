// The simulated machine.
//
// On a machine without the Windows services the library talks to (drives,
// WMI, device nodes, the outside libraries and programs), the sim backends
// and the stand-in programs of tools/ answer from one description of the
// machine, device by device. Each device entry yields every view of it that
// the library reads: its Device element in disk_configuration.xml, what the
// stand-in engine does when it tests it, its WMI instances, its drive, its
// NVMe health information, its device node and its RAID membership. Every
// view is derived from the device's core fields and can be overridden piece
// by piece, so that a test can make the views disagree (a serial that WMI
// does not know, a missing property, a failing request). Beside the
// devices the machine has the PCIe devices that the sibling PCIe wrapper's
// stand-in lists and reports on.
//
// The JSON form, with every key, default and derivation rule, is documented
// in docs/simulated-machine.md. Reading is strict: an unknown key, a
// duplicate key, a value of the wrong type or out of range refuses the whole
// machine with a PlatformError (kind Machine) whose message is
// "<file>: <JSON pointer>: <reason>", so that nothing runs on a half-read
// machine. Machines can equally be built in code from these structs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/drive_failure.h"
#include "platform/services.h"

namespace sim {

enum class Role { Disk, RaidVolume, RaidMember };

// Storage buses; the value is the STORAGE_BUS_TYPE number the drive reports.
enum class Bus : std::uint32_t {
  Scsi = 1,
  Atapi = 2,
  Ata = 3,
  Ieee1394 = 4,
  Ssa = 5,
  Fibre = 6,
  Usb = 7,
  Raid = 8,
  Iscsi = 9,
  Sas = 10,
  Sata = 11,
  Sd = 12,
  Mmc = 13,
  Virtual = 14,
  FileBackedVirtual = 15,
  Spaces = 16,
  Nvme = 17,
  Scm = 18,
  Ufs = 19,
};
// The bus's name in the JSON form ("SATA", "NVME", "1394", "FileBackedVirtual", ...).
std::string_view BusName(Bus bus);
std::optional<Bus> BusFromName(std::string_view name);

// A WMI property value. A property that is absent is simply not stored; null
// is a property that exists but reads as null. JSON integers read as
// uint64 when they are not negative and as int64 when they are.
using WmiValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;
using WmiProperties = std::map<std::string, WmiValue>;

struct WmiInstance {
  WmiProperties properties;
  bool operator==(const WmiInstance&) const = default;
};

// One WMI view of a device: present or not, and the properties that replace
// (or, with removeProperties, take away) the derived ones. Removal is
// applied after the overrides.
struct WmiView {
  // default: every role but RaidMember; the failure prediction only for a
  // Disk on any bus but USB
  std::optional<bool> present;
  WmiProperties properties;                   // overrides, merged over the derived ones
  std::vector<std::string> removeProperties;  // properties taken away
  bool operator==(const WmiView&) const = default;
};

// The device's Device element of disk_configuration.xml. Unset fields are
// derived from the device; an element named in omitElements is left out;
// extraElements follow the derived ones, in order.
struct ConfigurationView {
  std::optional<bool> listed;                // default: every role but RaidMember
  std::optional<std::string> commodity;      // "hard_drive"; "RAID" for volumes
  std::optional<std::string> model;          // the device model
  std::optional<std::string> serialNumber;   // the device serial
  std::optional<std::string> physicalDrive;  // disks: the disk number
  std::optional<std::string> deviceMnemonic;
  std::optional<std::string> deviceTypeString;
  std::optional<std::string> deviceMode;
  std::vector<std::string> omitElements;                           // element names, e.g. "PhysicalDrive"
  std::vector<std::pair<std::string, std::string>> extraElements;  // name and text
  bool operator==(const ConfigurationView&) const = default;
};

// One ResultsPacket of the stand-in engine's result file.
struct ResultPacket {
  std::string deviceStatus = "Pass";
  std::uint32_t errorCode = 0;  // written as 0x%X
  bool operator==(const ResultPacket&) const = default;
};

// One self-test kind of the device: how the simulated drive runs it (its
// steps, where it stops and with which result) and how the engine behaves
// while it tests the device on this machine (its output, its result file,
// its exit code).
struct SelfTest {
  enum class Outcome { Pass, Fail };
  enum class ResultFile { Fresh, Stale, Missing, Malformed };
  enum class Output {
    Tags,          // one "<percent>N</percent>" write per progress value
    Silent,        // writes nothing at all
    Flood,         // floodBytes of log lines without any tag, then the result
    SplitTag,      // each tag split across two writes with a pause between
    MoreAfter100,  // a few more lines after the value 100
  };

  // The drive's steps, one per status poll, and the text the engine writes
  // between the tags for each (normally the step's percentage done; a
  // number 0 to 100 is also what the drive's status reports, anything else
  // counts as the step's share of the run).
  std::vector<std::string> progress = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
  int paceMs = 20;  // the engine's pause before each poll of the drive
  // The drive's self-test result when the run ends (ATA: the execution
  // status value 0 to 8; NVMe: the result code 0 to 9), and the first step
  // whose percentage reaches stopsAt ends it there (default: the last step).
  int driveResult = 0;
  std::optional<int> stopsAt;
  Output output = Output::Tags;
  int floodBytes = 256 * 1024;              // Flood: bytes of log lines
  // The engine's first packet in place of the one the drive's result makes:
  // taken when the outcome is Fail, the code is not 0 or a status is given.
  Outcome outcome = Outcome::Pass;          // "Pass" or "Fail" ...
  std::uint32_t errorCode = 0;              // ... with this code
  std::optional<std::string> deviceStatus;  // replaces "Pass" / "Fail" of the first packet
  std::vector<ResultPacket> extraPackets;   // after the first packet
  ResultFile resultFile = ResultFile::Fresh;
  int exitCode = 0;   // 0 to 255
  int lingerMs = 0;   // pause after the output, before the result file and the exit
  bool hang = false;  // after its output, waits until it is ended
  bool operator==(const SelfTest&) const = default;
};

// One ATA SMART attribute of the drive view.
struct SmartAttribute {
  int id = 0;  // 0 makes an empty entry in its slot
  int current = 100;
  int worst = 100;
  std::uint64_t raw = 0;         // the 48-bit raw value (entry bytes 5 to 10)
  std::optional<int> threshold;  // absent: no threshold entry for the id
  // The status flags (entry bytes 1 and 2): bit 0 pre-failure, bit 1
  // updated on-line, ...; the default is an old-age counter kept on-line.
  int flags = 0x0032;
  bool operator==(const SmartAttribute&) const = default;
};

// A threshold entry that belongs to no attribute.
struct ThresholdEntry {
  int id = 0;
  int threshold = 0;
  bool operator==(const ThresholdEntry&) const = default;
};

// Names of the drive requests that can be made to fail.
inline constexpr std::string_view kDriveRequests[] = {
    "open",          "busQueryHeader",      "busQueryDescriptor", "identify",
    "smartReadData", "smartReadThresholds", "smartReadLog",       "smartExecuteOffline",
    "smartAbortSelfTest", "nvmeSelfTestLog", "nvmeDeviceSelfTest", "nvmeAbortSelfTest"};

// The drive behind \\.\PHYSICALDRIVE<diskNumber>.
struct DriveView {
  std::optional<bool> present;                // default: has a disk number and is no RaidMember
  std::optional<std::uint32_t> busType;       // default: the bus's number
  std::optional<std::string> identifyModel;   // IDENTIFY texts; default: the device's
  std::optional<std::string> identifySerial;  // model, serial and firmware
  std::optional<std::string> identifyFirmware;
  std::vector<SmartAttribute> attributes;       // at most 30, in sector order
  std::vector<ThresholdEntry> extraThresholds;  // after the attributes' thresholds
  // Requests made to fail (kDriveRequests), with the last-error code.
  std::map<std::string, std::uint32_t> failures;
  // What such a failed request says beyond its code (LastDriveFailure).
  std::map<std::string, platform::DriveFailure> failureDetails;
  // The drive's own self-test: offered (ATA: IDENTIFY and the SMART data
  // say so; NVMe: Identify Controller's OACS), SMART turned on (ATA), and a
  // self-test already running when the engine comes, which it never ends.
  bool selfTestSupported = true;
  bool smartEnabled = true;
  bool selfTestRunning = false;
  bool operator==(const DriveView&) const = default;
};

// NVMe health information of the device-query library. Values are named by
// the library's operation names and typed by them: truth values for the
// warning bits, numbers for the others, 128-bit counters as 16
// little-endian bytes. Unnamed values read as the documented defaults.
using Counter128 = std::array<std::uint8_t, 16>;
Counter128 CounterOf(std::uint64_t value);
using NvmeValue = std::variant<bool, std::int64_t, Counter128>;

enum class NvmeObject { HealthInfo, CriticalWarning, EnduranceSummary, CustomizedHealthInfo };

struct NvmeObjectView {
  std::optional<bool> present;  // default: the device is on the NVMe bus
  std::map<std::string, NvmeValue> values;
  bool operator==(const NvmeObjectView&) const = default;
};

struct NvmeView {
  NvmeObjectView healthInfo;            // TXNvmNewHealthInfo
  NvmeObjectView criticalWarning;       // IHealthInfo::NewCriticalWarning
  NvmeObjectView enduranceSummary;      // IHealthInfo::NewEnduranceGroupCriticalWarningSummary
  NvmeObjectView customizedHealthInfo;  // TXNvmNewCustomizedHealthInfo
  // An operation that throws, as "<object>.<operation>" with the object's
  // JSON name, e.g. "healthInfo.PowerCycles" or "healthInfo.NewCriticalWarning".
  std::optional<std::string> throwFrom;
  bool operator==(const NvmeView&) const = default;

  const NvmeObjectView& Of(NvmeObject object) const;
};

// One value of the NVMe schema.
struct NvmeField {
  NvmeObject object;
  std::string_view operation;
  enum class Kind { Truth, Number, Counter } kind;
  std::int64_t min;  // range of a Number
  std::int64_t max;
  NvmeValue defaultValue;
};
// Every value the library serves, in the order of its interfaces.
const std::vector<NvmeField>& NvmeFields();
// The JSON name of an object ("healthInfo", "criticalWarning", ...).
std::string_view NvmeObjectName(NvmeObject object);

// The device node among the present disk drives.
struct DeviceNodeView {
  std::optional<bool> present;            // default: every role but RaidMember
  std::optional<std::string> instanceId;  // default: the PNP device id
  std::uint32_t status = 0x0180200A;      // DN_ bits of a started disk
  std::uint32_t problem = 0;              // CM_PROB_ code
  // "propertyRead": SetupDiGetDevicePropertyW fails with this last-error code;
  // "statusQuery": CM_Get_DevNode_Status returns this CONFIGRET.
  std::map<std::string, std::uint32_t> failures;
  bool operator==(const DeviceNodeView&) const = default;
};

// A device node that belongs to no device.
struct DeviceNode {
  std::string instanceId;
  std::uint32_t status = 0x0180200A;
  std::uint32_t problem = 0;
  std::map<std::string, std::uint32_t> failures;
  bool operator==(const DeviceNode&) const = default;
};

struct Device {
  std::string name;  // unique within the machine
  Role role = Role::Disk;
  Bus bus = Bus::Sata;
  std::string model;
  std::string serial;
  std::string firmware = "1.0";
  std::string pnpDeviceId;
  std::string mnemonic;           // the engine's device id, e.g. "SATA:0"
  std::optional<int> diskNumber;  // physical drive number, 0 to 255
  std::string raidVolume;         // RaidMember: the name of its volume
  bool nvmeInAhci = false;        // an NVMe drive running in AHCI mode

  ConfigurationView configuration;
  SelfTest selfTest;                     // -f:1
  std::optional<SelfTest> longSelfTest;  // -f:2; default: as selfTest
  WmiView diskDrive;                     // Win32_DiskDrive
  WmiView physicalMedia;                 // Win32_PhysicalMedia
  WmiView failurePredict;                // MSStorageDriver_FailurePredictStatus
  DriveView drive;
  NvmeView nvme;
  DeviceNodeView deviceNode;
  bool operator==(const Device&) const = default;

  const SelfTest& SelfTestOf(int testKind) const;  // 1 short, 2 long
};

// What the stand-in engine's configuration run does.
struct ConfigurationRun {
  enum class File { Normal, Missing, Malformed };
  int exitCode = 0;  // 0 to 255
  File file = File::Normal;
  int durationMs = 0;
  bool operator==(const ConfigurationRun&) const = default;
};

// One device of the sibling PCIe diagnostic wrapper Pavrin: its line of the
// wrapper's configuration text and the pcie_results.xml its test leaves.
struct PcieDevice {
  enum class ResultsFile {
    Written,    // the messages as Msg elements, or resultsText
    Missing,    // no file written: an earlier one is left alone
    Malformed,  // the document cut off halfway
  };

  std::string id;  // the device id: the second field of its line; unique, not empty
  std::string description = "PCIe Device";
  std::vector<std::string> messages;  // the Msg texts, in document order
  ResultsFile resultsFile = ResultsFile::Written;
  std::optional<std::string> resultsText;  // Written: the whole file, in place of the messages
  bool operator==(const PcieDevice&) const = default;
};

inline constexpr std::pair<PcieDevice::ResultsFile, std::string_view> kPcieResultsFiles[] = {
    {PcieDevice::ResultsFile::Written, "Written"},
    {PcieDevice::ResultsFile::Missing, "Missing"},
    {PcieDevice::ResultsFile::Malformed, "Malformed"}};

// Operations of the wrapper that can be made to throw.
inline constexpr std::string_view kPcieOperations[] = {"construct", "GetConfiguration", "RunTest"};

// A message of a link that runs at the speed and width it is capable of,
// and one of a link degraded to generation 1, 4 lanes.
inline constexpr char kPcieHealthyMessage[] =
    "PCIe link (0000:03:00.0) link speed and width now 0304 capable 0304 / Link Up";
inline constexpr char kPcieDegradedMessage[] =
    "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Degraded";

// The sibling PCIe wrapper's view of the machine. By default one healthy
// RAID controller.
struct PcieView {
  std::vector<PcieDevice> devices = {
      {"PCI\\VEN_1D9A&DEV_0A54&SUBSYS_00011D9A&REV_01\\4&1C3B2A19&0&0008", "Vesk VRC-4 RAID Controller",
       {kPcieHealthyMessage}, PcieDevice::ResultsFile::Written, std::nullopt}};
  // The whole configuration text, in place of the one derived from the
  // devices ("<description>,<id>,PCIe" and a line feed per device).
  std::optional<std::string> configuration;
  std::optional<std::string> throwFrom;  // one of kPcieOperations
  bool operator==(const PcieView&) const = default;

  std::string Configuration() const {
    if (configuration) return *configuration;
    std::string text;
    for (const PcieDevice& device : devices) text += device.description + "," + device.id + ",PCIe\n";
    return text;
  }
  // The device RunTest takes for this id (compared exactly), or null.
  const PcieDevice* FindDevice(std::string_view id) const {
    for (const PcieDevice& device : devices)
      if (device.id == id) return &device;
    return nullptr;
  }
};

// Views with every derivation and override applied, for the sim backends.
struct DriveState {
  std::uint32_t busType = 0;
  std::string identifyModel;
  std::string identifySerial;
  std::string identifyFirmware;
  std::vector<SmartAttribute> attributes;  // the data sector's entries, in order
  std::vector<ThresholdEntry> thresholds;  // the threshold sector's entries, in order
  std::map<std::string, std::uint32_t> failures;
  std::map<std::string, platform::DriveFailure> failureDetails;
  bool nvme = false;  // answers the NVMe self-test, not the ATA one
  bool selfTestSupported = true;
  bool smartEnabled = true;
  bool selfTestRunning = false;
  // The self-test of each kind (index 0 short, 1 extended).
  struct SelfTestSteps {
    std::vector<int> percents;  // the status each poll reports, one per step
    std::size_t lastStep = 0;   // the step that ends the run
    int result = 0;
  };
  std::array<SelfTestSteps, 2> selfTests;
};

struct Machine {
  std::string name;
  std::vector<Device> devices;
  ConfigurationRun configurationRun;
  // WMI instances that belong to no device, by class name.
  std::map<std::string, std::vector<WmiInstance>> extraWmiInstances;
  // WMI classes whose query fails, with the failure's message.
  std::map<std::string, std::string> failingWmiQueries;
  std::vector<DeviceNode> extraDeviceNodes;  // after the devices' nodes
  // SetupDiGetClassDevsW fails with this last-error code.
  std::optional<std::uint32_t> deviceNodeListError;
  PcieView pcie;  // the sibling PCIe wrapper
  // A folder through which a test hands the stand-in engine its steps one
  // by one (sim/engine_gate.h): the engine then waits for a released step
  // in place of each of its pauses. None: it pauses as described.
  std::optional<std::string> engineGate;
  bool operator==(const Machine&) const = default;

  const Device* FindByName(std::string_view name) const;
  // The device whose own mnemonic is this (the configuration override does
  // not count): the device the stand-in engine tests for "-d:<mnemonic>".
  const Device* FindByMnemonic(std::string_view mnemonic) const;
  const Device* FindByDiskNumber(int diskNumber) const;
  // The RaidMember devices of a volume, in device order.
  std::vector<const Device*> MembersOf(const Device& volume) const;

  // The built-in machine: a SATA SSD, an NVMe SSD, a USB disk and a RAID
  // volume of two members, all healthy, and the healthy RAID controller of
  // the PcieView default.
  static Machine Default();
  // origin names the source in error messages (a file name).
  static Machine FromJson(std::string_view text, std::string_view origin);
  static Machine FromFile(const std::u16string& path);
  // The full JSON form; FromJson reads it back equal (integers of WmiValue
  // excepted: a non-negative int64 reads back as uint64).
  std::string ToJson() const;
  // The checks FromJson makes beyond single values (unique names, disk
  // numbers and mnemonics, RAID membership), for machines built in code.
  void Validate(std::string_view origin) const;

  // The Device element of disk_configuration.xml for the device, or none
  // when it is not listed.
  struct ConfigurationEntry {
    std::vector<std::pair<std::string, std::string>> elements;  // name and text, in order
    bool operator==(const ConfigurationEntry&) const = default;
  };
  std::optional<ConfigurationEntry> ConfigurationOf(const Device& device) const;
  // The whole disk_configuration.xml text, written with pugixml: well-formed
  // unless the configuration run says Malformed.
  std::string ConfigurationXml() const;

  // Instances of a WMI class ("Win32_DiskDrive", "Win32_PhysicalMedia",
  // "MSStorageDriver_FailurePredictStatus" or any other), device views first
  // in device order, then the extra instances.
  std::vector<WmiInstance> WmiInstancesOf(std::string_view className) const;
  // The message of a failing query of the class, or none.
  std::optional<std::string> WmiQueryFailure(std::string_view className) const;

  // The drive behind \\.\PHYSICALDRIVE<diskNumber>, or none when there is
  // no present drive with that number.
  std::optional<DriveState> DriveOf(int diskNumber) const;

  // The present disk-drive device nodes, in enumeration order.
  std::vector<DeviceNode> DeviceNodes() const;
};

// NVMe values of a device with the defaults applied.
bool NvmeObjectPresent(const Device& device, NvmeObject object);
// The value of an operation of the object (see NvmeFields); an operation
// that the object does not have is a std::out_of_range.
NvmeValue NvmeValueOf(const Device& device, NvmeObject object, std::string_view operation);
bool NvmeOperationThrows(const Device& device, NvmeObject object, std::string_view operation);
// The SMART / Health Information log page (02h) these values make, as the
// drive would return it: little-endian fields, temperatures in Kelvin (a
// Celsius value of -273 or below a field of 0), the warning bytes from the
// two bit groups' values.
std::array<std::uint8_t, 512> NvmeHealthLogOf(const Device& device);

// Derived texts, as the views use them.
std::string DrivePath(int diskNumber);  // \\.\PHYSICALDRIVE<n>
std::string DeviceTypeStringOf(const Device& device);
std::string DeviceModeOf(const Device& device);

// The environment variable that names the machine for every process: the
// path of a machine file, or platform::kBuiltinMachine ("builtin") for the
// default machine.
inline constexpr const auto& kMachineVariable = platform::kMachineVariable;

// The machine the sim services and the stand-ins answer from: the one
// installed in this process, else the one named by STORAGEDIAG_MACHINE,
// else the default machine. A file is read once (again only when the
// variable names another file); a bad file throws its PlatformError each
// time it is asked, never falls back to the default. Thread-safe; the
// machine handed out stays valid while it is held, also across a later
// InstallMachine or ResetMachine.
std::shared_ptr<const Machine> CurrentMachine();

// Whether a machine is named for this process: installed, or named by a
// STORAGEDIAG_MACHINE that is set and not empty. The services answer from
// the simulated machine while one is (platform/services.h).
bool MachineIsNamed();

// Names a machine through STORAGEDIAG_MACHINE: platform::kBuiltinMachine,
// or a machine file (a relative path is taken from the current directory
// and named as absolute), read at once. A bad file throws its
// PlatformError and names nothing. Forgets an installed machine.
void NameMachine(std::u16string_view nameOrPath);

// Installs a machine for this process and, so that child processes (the
// stand-in engine) see the same machine, writes it as sim_machine.json into
// the folder and points STORAGEDIAG_MACHINE at it. What is installed is the
// machine as read back from that file, so parent and children agree exactly.
// An invalid machine throws PlatformError (Machine) and installs nothing.
// Returns the file's path.
std::u16string InstallMachine(const Machine& machine, const std::u16string& folder);
// Forgets the installed machine and gives STORAGEDIAG_MACHINE back the value
// it had before the first InstallMachine (unset if it had none).
void ResetMachine();

}  // namespace sim
