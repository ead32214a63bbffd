// The process-wide handle table of the posix backend.
//
// A HANDLE is a small integer id cast to a pointer. Ids come from a counter
// and are never handed out twice, so a closed (stale) handle fails with
// ERROR_INVALID_HANDLE instead of reaching another object. The table owns
// one reference to each object; every call that uses a handle holds another
// for its duration, so CloseHandle on one thread never pulls an object (or
// the descriptor inside it) from under a call in progress on another: the
// object is destroyed, and its descriptor closed, when the last call leaves.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace platform::posix {

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Called once when CloseHandle removes the object from the table, while
  // calls on other threads may still hold it (a pipe read end wakes its
  // blocked readers here).
  virtual void OnClose() {}

  // The descriptor a child inherits for this object, or -1 when it has none.
  virtual int InheritableDescriptor() const { return -1; }

  // False for an object that only a call of its own may close (a device
  // information list): CloseHandle refuses it.
  virtual bool ClosedByCloseHandle() const { return true; }

  std::atomic<bool> inheritable{false};
};

// Adds the object and returns its new handle; null when no memory is left
// (the last error is then set).
HANDLE InsertHandle(std::shared_ptr<Object> object);

// The object behind a handle, or null (the last error is then
// ERROR_INVALID_HANDLE) for a null, closed or unknown handle.
std::shared_ptr<Object> LookupHandle(HANDLE handle);

// As LookupHandle, but only for objects of type T.
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle);

// Removes the handle from the table and returns its object, or null (last
// error ERROR_INVALID_HANDLE) when there is no such handle.
std::shared_ptr<Object> RemoveHandle(HANDLE handle);

// The objects whose handles are marked inheritable and that carry a
// descriptor, at this moment. Holding them keeps their descriptors open.
std::vector<std::shared_ptr<Object>> InheritableObjects();

// The objects in the table for which the test holds, at this moment.
std::size_t CountObjectsWhere(bool (*test)(const Object& object, const void* context), const void* context);

void SetInvalidHandleError();

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!typed) SetInvalidHandleError();
  return typed;
}

}  // namespace platform::posix
