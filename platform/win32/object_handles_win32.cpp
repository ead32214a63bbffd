// The platform's own objects in our handle table (object_handles.h). An
// object that stands for a kernel handle holds an unnamed event while it is
// open, so that the census of the process's handles counts it as the
// handle it stands for.

#include "platform/object_handles.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform::handles {

HANDLE AddObject(std::shared_ptr<Object> object) {
  ::HANDLE standIn = nullptr;
  if (object->Kind() == ObjectKind::Drive && !object->HoldsSystemObject()) {
    standIn = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (standIn == nullptr) return nullptr;
  }
  return win32::AddObjectValue(std::move(object), standIn);
}

std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind) {
  auto object = win32::FindObjectValue(handle, kind);
  if (!object) ::SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

bool RemoveObject(HANDLE handle, ObjectKind kind) {
  if (win32::CloseObjectValue(handle, kind)) return true;
  ::SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

std::size_t CountObjects(ObjectKind kind) { return win32::CountObjectValues(kind); }

}  // namespace platform::handles
