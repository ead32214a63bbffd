// Objects of the platform layer's own behind HANDLE values of the backend's
// handle table: the drives and device information lists of the fronts
// (platform/devices/). Platform-internal.
//
// Each backend's handle table (posix/handle_table_posix.cpp,
// win32/handle_table_win32.cpp) keeps them beside its own kinds of handle,
// so that CloseHandle, GetLastError and the census of open handles treat
// them as the handles they stand for, and a stale value fails with
// ERROR_INVALID_HANDLE on every backend. A call that holds an object keeps
// it alive after another thread closes its handle.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/process.h"
#include "platform/types.h"

namespace platform::handles {

enum class ObjectKind {
  // Stands for a kernel handle: closed by CloseHandle, and holds a system
  // object of the backend (a descriptor, an event) so that the census
  // counts it while it is open.
  Drive,
  // No kernel handle (SetupAPI's lists live in the process): closed only by
  // RemoveObject, refused by CloseHandle, not in the census.
  DeviceInfoList,
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  virtual ObjectKind Kind() const = 0;
  // For a Drive: whether the object holds a system object of its own (a
  // real disk's descriptor), which the census then counts; else AddObject
  // gives it a stand-in.
  virtual bool HoldsSystemObject() const { return false; }
  // Called once when its handle is closed, while calls on other threads may
  // still hold the object.
  virtual void OnClose() {}
};

// Enters the object and returns its new handle; null when no memory or
// system object is left (the last error says why).
HANDLE AddObject(std::shared_ptr<Object> object);

// The object of this kind behind the handle; null (last error
// ERROR_INVALID_HANDLE) for a closed or unknown handle or another kind.
std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind);

// Closes the handle of an object of this kind; false (last error
// ERROR_INVALID_HANDLE) when there is none.
bool RemoveObject(HANDLE handle, ObjectKind kind);

// Objects of this kind whose handles are open.
std::size_t CountObjects(ObjectKind kind);

// FindObject, for objects of class T only.
template <class T>
std::shared_ptr<T> FindObjectAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(FindObject(handle, kind));
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

}  // namespace platform::handles
