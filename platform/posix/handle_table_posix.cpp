/*
 * Keeps one process-wide map from integer ids to shared objects, with a single mutex guarding both
 * the map and the id counter. Insertion moves a reference in, look-up copies one out, and removal
 * hands the table's own reference to the caller, who is left to run OnClose. Failed calls set the
 * last error; successful ones leave it alone.
 */
#include "platform/posix/handle_table_posix.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/process.h"

namespace platform::posix {

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
  // Ids step by 4 like Windows handle values; the first is well above the
  // small numbers a stray integer might carry.
  std::uintptr_t nextId = 0x1000;
};

Table& TheTable() {
  // Never destroyed: detached reaper threads and late CloseHandle calls in
  // static destructors may still use it while the process exits.
  static Table* table = new Table;
  return *table;
}

std::uintptr_t IdOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  Table& table = TheTable();
  try {
    std::lock_guard lock(table.mutex);
    std::uintptr_t id = table.nextId;
    table.objects.emplace(id, std::move(object));
    // Advanced only after emplace succeeds, so an allocation failure uses up no id: the first two
    // handles are 0x1000 and 0x1004.
    table.nextId += 4;
    return reinterpret_cast<HANDLE>(id);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.objects.find(IdOf(handle));
  if (found == table.objects.end()) {
    SetInvalidHandleError();
    return nullptr;
  }
  // The copy is made before the lock is released, so a concurrent RemoveHandle cannot drop the
  // last reference in between.
  return found->second;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
  Table& table = TheTable();
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(IdOf(handle));
    if (found == table.objects.end()) {
      SetInvalidHandleError();
      return nullptr;
    }
    // Moving the reference out first means erase destroys only an empty pointer, and no object's
    // destructor runs under the mutex.
    object = std::move(found->second);
    table.objects.erase(found);
  }
  return object;
}

std::vector<std::shared_ptr<Object>> InheritableObjects() {
  Table& table = TheTable();
  std::vector<std::shared_ptr<Object>> result;
  std::lock_guard lock(table.mutex);
  for (const auto& [id, object] : table.objects) {
    if (object->inheritable.load() && object->InheritableDescriptor() >= 0) result.push_back(object);
  }
  return result;
}

// The test runs with the table's mutex held, so it must not call back into the table: std::mutex
// is not recursive.
std::size_t CountObjectsWhere(bool (*test)(const Object& object, const void* context), const void* context) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::size_t count = 0;
  for (const auto& [id, object] : table.objects)
    if (test(*object, context)) ++count;
  return count;
}

}  // namespace platform::posix
