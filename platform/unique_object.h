// A move-only owner of one object of the platform layer (a handle, a device
// information list): it releases the object with the call that releases
// its kind, once, when the owner is reset or leaves its scope. The failure
// result of a release is not looked at: nothing could be done with it on
// the way out.
//
// Traits gives the kind: Value (the handle type), Empty() (the value of no
// object), Valid(value) (false for the empty value and the kind's failure
// value) and Release(value).
#pragma once

#include <utility>

namespace platform {

template <class Traits>
class UniqueObject {
 public:
  using Value = typename Traits::Value;

  UniqueObject() noexcept = default;
  explicit UniqueObject(Value value) noexcept : value_(value) {}
  UniqueObject(UniqueObject&& other) noexcept : value_(other.release()) {}
  UniqueObject& operator=(UniqueObject&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueObject(const UniqueObject&) = delete;
  UniqueObject& operator=(const UniqueObject&) = delete;
  ~UniqueObject() { reset(); }

  Value get() const noexcept { return value_; }
  // Whether an object is held: a failure value counts as none.
  explicit operator bool() const noexcept { return Traits::Valid(value_); }

  // Gives the object up without releasing it.
  Value release() noexcept { return std::exchange(value_, Traits::Empty()); }
  // Releases the object held (if any) and takes value in its place.
  void reset(Value value = Traits::Empty()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Traits::Valid(old)) Traits::Release(old);
  }

 private:
  Value value_ = Traits::Empty();
};

}  // namespace platform
