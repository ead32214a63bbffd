// The device-node calls of devnode.h (SetupDiGetClassDevsW,
// SetupDiEnumDeviceInfo, SetupDiGetDevicePropertyW,
// SetupDiDestroyDeviceInfoList, CM_Get_DevNode_Status) over a world's
// device-node provider (devnode_provider.h): the one place where their
// arguments and records are checked, where a list's handle object is made
// (a handle-table object that CloseHandle refuses), and where a node's
// DEVINST is handed out: one per node key for the life of the process,
// counted from 1 in the order the keys are first listed. The Linux drives
// and the simulated machine each have one front over their provider; the
// Windows build's own nodes go to the system's calls. Platform-internal.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/devices/devnode_provider.h"
#include "platform/service_backends.h"

namespace platform::devices {

class DevInstRegistry;

class DeviceNodeFront final : public backends::DeviceNodeBackend {
 public:
  explicit DeviceNodeFront(const DeviceNodeProvider& provider);
  ~DeviceNodeFront() override;

  bool Real() const override { return true; }
  HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND hwndParent,
                                DWORD Flags) const override;
  BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                             SP_DEVINFO_DATA* DeviceInfoData) const override;
  BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                 const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                                 DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) const override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const override;
  CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                  ULONG ulFlags) const override;
  // A list this front made, not another front's.
  bool Owns(HDEVINFO list) const override;
  std::size_t OpenLists() const override;

 private:
  const DeviceNodeProvider& provider_;
  const std::unique_ptr<DevInstRegistry> devInsts_;
  // Lists whose handles are open; shared with the lists, which count
  // themselves out when their handle is closed.
  const std::shared_ptr<std::atomic<std::size_t>> openLists_;
};

}  // namespace platform::devices
