// Device nodes on Linux (devnode.h): the system's are not reached yet, so
// this backend only holds their place; the simulated machine answers
// instead (services.h). Without the simulation no list is made.
#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

class NoDeviceNodeBackend final : public backends::DeviceNodeBackend {
 public:
  bool Real() const override { return false; }

  HDEVINFO SetupDiGetClassDevsW(const GUID* /*ClassGuid*/, const char16_t* /*Enumerator*/, HWND /*hwndParent*/,
                                DWORD /*Flags*/) const override {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_DEVINFO_VALUE;
  }
  BOOL SetupDiEnumDeviceInfo(HDEVINFO, DWORD, SP_DEVINFO_DATA*) const override { return Fail(ERROR_INVALID_HANDLE); }
  BOOL SetupDiGetDevicePropertyW(HDEVINFO, const SP_DEVINFO_DATA*, const DEVPROPKEY*, DEVPROPTYPE*, BYTE*, DWORD,
                                 DWORD*, DWORD) const override {
    return Fail(ERROR_INVALID_HANDLE);
  }
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) const override { return Fail(ERROR_INVALID_HANDLE); }
  CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST /*dnDevInst*/,
                                  ULONG /*ulFlags*/) const override {
    return pulStatus == nullptr || pulProblemNumber == nullptr ? CR_INVALID_POINTER : CR_NO_SUCH_DEVNODE;
  }
  bool Owns(HDEVINFO /*list*/) const override { return false; }
  std::size_t OpenLists() const override { return 0; }
};

}  // namespace

const backends::DeviceNodeBackend& backends::SystemDeviceNodes() {
  static const NoDeviceNodeBackend nodes;
  return nodes;
}

}  // namespace platform
