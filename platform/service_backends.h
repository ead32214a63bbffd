// The backends of the services Linux lacks, as the calls of drive.h, wmi.h,
// devnode.h, pavrin.h and nvme_admin.h reach them. Platform-internal.
//
// Each service has one interface here and one implementation per backend:
// the system's own and the simulated machine's. The drives, device nodes
// and WMI of the Linux build and of the simulated machine are one front
// each (devices/, over a provider per world: posix/*_provider_posix.cpp,
// sim/*_provider_sim.cpp); the Windows build's go to the system's calls
// (win32/service_*_win32.cpp); the rest are posix/service_*_posix.cpp,
// win32/service_*_win32.cpp and sim/service_*_sim.cpp. The calls of each
// service (drive.cpp, wmi.cpp, devnode.cpp, pavrin.cpp, nvme_admin.cpp) ask services.cpp,
// call by call, which backend is in force, in the manner of an Env:
// the simulated one while a machine is named, else the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/drive_provider.h"
#include "platform/devnode.h"
#include "platform/drive.h"
#include "platform/nvme_admin.h"
#include "platform/types.h"
#include "platform/wmi.h"

namespace platform::backends {

class Service {
 public:
  virtual ~Service() = default;
  // False for a system backend that only holds the place of a service the
  // system does not offer yet (posix/service_*_posix.cpp): the simulated
  // machine then answers even when no machine is named. True for the rest.
  virtual bool Real() const = 0;
};

class DriveBackend : public Service {
 public:
  virtual HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                             DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) const = 0;
  virtual BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                               void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const = 0;
  // Whether the handle is a drive this backend opened (and has not closed).
  // Leaves the last error alone.
  virtual bool Owns(HANDLE handle) const = 0;
};

class WmiBackend : public Service {
 public:
  virtual std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const = 0;
};

class DeviceNodeBackend : public Service {
 public:
  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND hwndParent,
                                        DWORD Flags) const = 0;
  virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                     SP_DEVINFO_DATA* DeviceInfoData) const = 0;
  virtual BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                         const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                         BYTE* PropertyBuffer, DWORD PropertyBufferSize, DWORD* RequiredSize,
                                         DWORD Flags) const = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const = 0;
  virtual CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                          ULONG ulFlags) const = 0;
  // Whether the list is one this backend made (and has not destroyed).
  // Leaves the last error alone.
  virtual bool Owns(HDEVINFO list) const = 0;
  virtual std::size_t OpenLists() const = 0;
};

// One sibling PCIe wrapper object (pavrin.h).
class PavrinSession {
 public:
  virtual ~PavrinSession() = default;
  virtual std::string GetConfiguration() = 0;
  virtual bool RunTest(std::int32_t testNumber, std::u16string_view deviceId) = 0;
};

class PavrinBackend : public Service {
 public:
  // Raises PlatformError as PavrinWrapper's constructor does.
  virtual std::unique_ptr<PavrinSession> Open() const = 0;
};

// A world's NVMe admin commands, as data: nvme_admin.cpp is their front
// (the drive-number and code checks, the listed drive, the hook points and
// the faults by request name).
class NvmeAdminBackend : public Service {
 public:
  // As nvme_admin.h; the buffer comes zeroed, the drive number is at most
  // 255 and the self-test code one of the three.
  virtual DWORD ReadIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) const = 0;
  virtual DWORD ReadHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) const = 0;
  virtual DWORD ReadSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) const = 0;
  virtual DWORD DeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) const = 0;
  // The fault the world gives the named request to the NVMe drive of that
  // number ("nvmeSelfTestLog", "nvmeDeviceSelfTest", "nvmeAbortSelfTest"),
  // if any.
  virtual std::optional<devices::RequestFault> FaultOf(std::uint32_t /*diskNumber*/,
                                                       std::string_view /*request*/) const {
    return std::nullopt;
  }
};

// The system's own backends.
const DriveBackend& SystemDrives();
const WmiBackend& SystemWmi();
const DeviceNodeBackend& SystemDeviceNodes();
const PavrinBackend& SystemPavrin();
const NvmeAdminBackend& SystemNvmeAdmin();

// The simulated machine's backends (sim/).
const DriveBackend& SimulatedDrives();
const WmiBackend& SimulatedWmi();
const DeviceNodeBackend& SimulatedDeviceNodes();
const PavrinBackend& SimulatedPavrin();
const NvmeAdminBackend& SimulatedNvmeAdmin();

// The simulated machine: its backends, and the machine named for this
// process. Null in a build without the simulation (STORAGEDIAG_SIMULATION
// OFF; platform/no_simulation.cpp).
struct Simulation {
  const DriveBackend& drives;
  const WmiBackend& wmi;
  const DeviceNodeBackend& deviceNodes;
  const PavrinBackend& pavrin;
  const NvmeAdminBackend& nvmeAdmin;
  // Whether a machine is named: installed in this process, or by
  // STORAGEDIAG_MACHINE (which UseMachine sets).
  bool (*machineIsNamed)();
  // Names a machine, as platform::UseSimulatedMachine.
  void (*useMachine)(std::u16string_view nameOrPath);
  // Reads the machine in force; raises its PlatformError.
  void (*readMachine)();
};
const Simulation* TheSimulation();

// The backend in force for a call of the service (services.cpp).
const DriveBackend& Drives();
const WmiBackend& Wmi();
const DeviceNodeBackend& DeviceNodes();
const PavrinBackend& Pavrin();
const NvmeAdminBackend& NvmeAdmin();
// For a call on a handle or list: the backend that made it, so that it is
// answered where it was made even if the choice has changed since; the one
// in force for a value that no backend made.
const DriveBackend& DrivesOf(HANDLE drive);
const DeviceNodeBackend& DeviceNodesOf(HDEVINFO list);

}  // namespace platform::backends
