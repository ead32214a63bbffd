// An open drive handle, closed when the holder leaves its scope.
#pragma once

#include "platform/process.h"
#include "platform/types.h"

namespace smart {

class DriveHandle {
 public:
  explicit DriveHandle(platform::HANDLE handle) : handle_(handle) {}
  ~DriveHandle() {
    if (IsOpen()) platform::CloseHandle(handle_);
  }
  DriveHandle(const DriveHandle&) = delete;
  DriveHandle& operator=(const DriveHandle&) = delete;

  bool IsOpen() const { return handle_ != platform::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  platform::HANDLE get() const { return handle_; }

 private:
  const platform::HANDLE handle_;
};

}  // namespace smart
