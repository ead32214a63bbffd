// An owned device information list (devnode.h): destroyed with
// SetupDiDestroyDeviceInfoList when its owner is reset or leaves its scope.
// Null and INVALID_DEVINFO_VALUE (the failure result of
// SetupDiGetClassDevsW) count as no list.
#pragma once

#include "platform/devnode.h"
#include "platform/unique_object.h"

namespace platform {

struct DeviceInfoListTraits {
  using Value = HDEVINFO;
  static HDEVINFO Empty() noexcept { return nullptr; }
  static bool Valid(HDEVINFO list) noexcept { return list != nullptr && list != INVALID_DEVINFO_VALUE; }
  static void Release(HDEVINFO list) noexcept { SetupDiDestroyDeviceInfoList(list); }
};

using UniqueDeviceInfoList = UniqueObject<DeviceInfoListTraits>;

}  // namespace platform
