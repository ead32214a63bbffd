// The platform's own objects in the posix handle table (object_handles.h).
// An object that stands for a kernel handle and holds no descriptor of its
// own holds one of /dev/null while it is open, so that the census of open descriptors
// counts it as the handle it stands for.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/object_handles.h"
#include "platform/posix/handle_table_posix.h"
#include "platform/posix/posix_common.h"

namespace platform::handles {
namespace {

// Adapts a handles::Object to the table's own object type and owns the placeholder descriptor,
// which is -1 for kinds other than Drive.
class HeldObject final : public posix::Object {
 public:
  HeldObject(std::shared_ptr<handles::Object> object, int placeholder)
      : object(std::move(object)), placeholder_(placeholder) {}
  ~HeldObject() override {
    if (placeholder_ >= 0) ::close(placeholder_);
  }

  void OnClose() override { object->OnClose(); }
  // Handles of other kinds leave the table through RemoveObject, which does not consult this.
  bool ClosedByCloseHandle() const override { return object->Kind() == ObjectKind::Drive; }

  const std::shared_ptr<handles::Object> object;

 private:
  const int placeholder_;
};

// A handle of another table type, such as a pipe, fails the cast and a wrong kind fails the
// comparison; both end as ERROR_INVALID_HANDLE.
std::shared_ptr<HeldObject> Held(HANDLE handle, ObjectKind kind) {
  auto held = std::dynamic_pointer_cast<HeldObject>(posix::LookupHandle(handle));
  if (!held || held->object->Kind() != kind) {
    posix::SetInvalidHandleError();
    return nullptr;
  }
  return held;
}

}  // namespace

HANDLE AddObject(std::shared_ptr<Object> object) {
  int placeholder = -1;
  if (object->Kind() == ObjectKind::Drive && !object->HoldsSystemObject()) {
    placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0) {
      posix::SetLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  std::shared_ptr<HeldObject> held;
  try {
    held = std::make_shared<HeldObject>(std::move(object), placeholder);
  } catch (const std::bad_alloc&) {
    if (placeholder >= 0) ::close(placeholder);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return posix::InsertHandle(std::move(held));
}

std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind) {
  auto held = Held(handle, kind);
  return held ? held->object : nullptr;
}

bool RemoveObject(HANDLE handle, ObjectKind kind) {
  // Checking the kind before removal leaves a mismatched handle in the table untouched.
  if (!Held(handle, kind)) return false;
  auto removed = posix::RemoveHandle(handle);
  // Another thread may have removed the handle since the check; only the call that gets the object
  // runs OnClose.
  if (!removed) return false;
  removed->OnClose();
  return true;
}

std::size_t CountObjects(ObjectKind kind) {
  // The lambda must capture nothing to convert to a function pointer, so the kind travels through
  // context; its address stays valid because the count finishes before this returns.
  return posix::CountObjectsWhere(
      [](const posix::Object& object, const void* context) {
        auto* held = dynamic_cast<const HeldObject*>(&object);
        return held != nullptr && held->object->Kind() == *static_cast<const ObjectKind*>(context);
      },
      &kind);
}

}  // namespace platform::handles
