// An owned HANDLE (process.h): closed with CloseHandle when its owner is
// reset or leaves its scope. Null and INVALID_HANDLE_VALUE (the failure
// results of the calls that make handles) count as no handle.
#pragma once

#include "platform/process.h"
#include "platform/types.h"
#include "platform/unique_object.h"

namespace platform {

struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() noexcept { return nullptr; }
  static bool Valid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Release(HANDLE handle) noexcept { CloseHandle(handle); }
};

using UniqueHandle = UniqueObject<HandleTraits>;

}  // namespace platform
