// Device nodes (devnode.h): a list is made by the backend in force, and
// used and destroyed by the backend that made it.
#include "platform/devnode.h"

#include "platform/service_backends.h"

namespace platform {

// No list exists yet at this point, so the backend in force is asked; the handle returned is what
// leads the later list calls back to their backend.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND hwndParent, DWORD Flags) {
  return backends::DeviceNodes().SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData) {
  return backends::DeviceNodesOf(DeviceInfoSet).SetupDiEnumDeviceInfo(DeviceInfoSet, MemberIndex, DeviceInfoData);
}

BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                               const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                               DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) {
  return backends::DeviceNodesOf(DeviceInfoSet)
      .SetupDiGetDevicePropertyW(DeviceInfoSet, DeviceInfoData, PropertyKey, PropertyType, PropertyBuffer,
                                 PropertyBufferSize, RequiredSize, Flags);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  return backends::DeviceNodesOf(DeviceInfoSet).SetupDiDestroyDeviceInfoList(DeviceInfoSet);
}

// A DEVINST comes without its list, so nothing here can tell which backend numbered it. The
// backend in force at the call answers, which means a node must be queried under the same backend
// that enumerated it.
CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
  return backends::DeviceNodes().CM_Get_DevNode_Status(pulStatus, pulProblemNumber, dnDevInst, ulFlags);
}

// Adds both backends whichever is in force, so a list left open across a switch still counts. Two
// system lists and one simulated give 3; without a simulation its share is 0.
std::size_t OpenDeviceInfoLists() {
  const backends::Simulation* simulation = backends::TheSimulation();
  return backends::SystemDeviceNodes().OpenLists() + (simulation != nullptr ? simulation->deviceNodes.OpenLists() : 0);
}

}  // namespace platform
