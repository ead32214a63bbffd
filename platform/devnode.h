// Device nodes of the present disk drives: SetupAPI's device information
// lists and the Configuration Manager's node status.
//
// The calls follow SetupDiGetClassDevsW, SetupDiEnumDeviceInfo,
// SetupDiGetDevicePropertyW, SetupDiDestroyDeviceInfoList and
// CM_Get_DevNode_Status: same arguments, results and last-error codes (the
// SetupDi calls set GetLastError() of process.h; the Configuration Manager
// call returns its CONFIGRET). A device information list is a handle of its
// own kind, released only by SetupDiDestroyDeviceInfoList; a destroyed or
// unknown list fails with ERROR_INVALID_HANDLE.
//
// On Linux and on the simulated machine one front (devices/devnode_front.h)
// answers these calls for both, over a provider of each world: the Linux
// disks and md arrays (sysfs) and the simulated machine's device nodes
// (sim::Machine::DeviceNodes(), as they are when the list is made) and
// failures. It knows what the device node check asks and refuses the rest,
// so that a call a real system would answer differently fails here:
// - SetupDiGetClassDevsW: a class, no enumerator, flags DIGCF_PRESENT alone
//   (else ERROR_INVALID_FLAGS); the disk-drive class lists the world's
//   nodes, any other class none;
// - SetupDiGetDevicePropertyW: DEVPKEY_Device_InstanceId only (else
//   ERROR_NOT_FOUND), flags 0;
// - a node's DEVINST is handed out when a list first names it and stays
//   its own for the life of the process (on the simulated machine: its
//   place in the enumeration plus one); CM_Get_DevNode_Status answers for
//   a DEVINST a list has named, from the world as it is at the call.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

using ULONG = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using DEVINST = DWORD;
using DEVPROPTYPE = ULONG;
using CONFIGRET = DWORD;
using HWND = void*;

struct DEVPROPKEY {
  GUID fmtid;
  ULONG pid;
};

constexpr bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

// One device of a list, as SetupDiEnumDeviceInfo fills it. cbSize must be
// sizeof(SP_DEVINFO_DATA) before the call.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  ULONG_PTR Reserved;  // the backend's own reference to the device
};

// A device information list: a value of the backend that made it, which
// CloseHandle does not take.
struct DeviceInfoList;
using HDEVINFO = DeviceInfoList*;

// Compares equal to INVALID_HANDLE_VALUE, as the failure result of
// SetupDiGetClassDevsW does.
inline HDEVINFO const INVALID_DEVINFO_VALUE = static_cast<HDEVINFO>(INVALID_HANDLE_VALUE);

// The device setup class of disk drives, {4d36e967-e325-11ce-bfc1-08002be10318}.
inline constexpr GUID GUID_DEVCLASS_DISKDRIVE = {
    0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The device instance id, {78c34fc8-104a-4aca-9ea4-524d52996e57} 256.
inline constexpr DEVPROPKEY DEVPKEY_Device_InstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};

inline constexpr DWORD DIGCF_PRESENT = 0x00000002u;
inline constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x00000012u;

// CONFIGRET values.
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;

// Node status bits and problem codes.
inline constexpr ULONG DN_HAS_PROBLEM = 0x00000400u;
inline constexpr ULONG DN_NO_SHOW_IN_DM = 0x40000000u;
inline constexpr ULONG CM_PROB_DISABLED = 22;
inline constexpr ULONG CM_PROB_HARDWARE_DISABLED = 29;
inline constexpr ULONG CM_PROB_DRIVER_FAILED_LOAD = 39;

// Last-error codes of the SetupDi calls.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// The list of devices of a class; INVALID_DEVINFO_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND hwndParent, DWORD Flags);

// Fills the device at MemberIndex (0 upwards); FALSE with
// ERROR_NO_MORE_ITEMS past the last one.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData);

// Reads a property of a device of the list into the buffer (sizes in
// bytes); RequiredSize, when given, receives the size the value needs, also
// when the buffer is too small (ERROR_INSUFFICIENT_BUFFER). A string comes
// as UTF-16 with its terminator.
BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                               const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                               DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags);

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// The node's status bits and problem code.
CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags);

// The count of lists not yet destroyed, for tests: census.h.

}  // namespace platform
