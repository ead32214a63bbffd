// Ownership of one object of the device-query library: whatever pointer
// the library handed out, null included, goes to TXDelete exactly once,
// when the holder leaves its scope, also while an exception passes.
#pragma once

#include "nvme/tarnix.h"

namespace vesk::tarnix {

template <typename T>
class TarnixObject {
 public:
  explicit TarnixObject(T* object) noexcept : object_(object) {}
  ~TarnixObject() { TXDelete(object_); }
  TarnixObject(const TarnixObject&) = delete;
  TarnixObject& operator=(const TarnixObject&) = delete;

  explicit operator bool() const noexcept { return object_ != nullptr; }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_; }

 private:
  T* const object_;
};

}  // namespace vesk::tarnix
