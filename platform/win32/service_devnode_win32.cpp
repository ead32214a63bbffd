// Device nodes (devnode.h): the system's SetupAPI and Configuration
// Manager calls. A list is a value of our own drawn from a counter and
// never reused, standing for the system's list in a process-wide table, so
// that a destroyed or unknown list fails with ERROR_INVALID_HANDLE instead
// of reaching the system with a stale value. The system's list is
// destroyed when the last call using it has left.

#include "platform/census.h"
#include "platform/devnode.h"
#include "platform/lock.h"
#include "platform/service_backends.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace platform {

namespace {

// Wraps the system's device list calls, translating between the platform layer's records and the
// Windows ones in both directions. SetupDiGetClassDevsW puts the system's handle in a shared
// SystemList and hands out the counter value that is its key in the table. The enumerate and
// property calls turn that key back into a shared pointer through Lookup and hold it across the
// system call, with the table lock already released. Destroying a list only takes the pointer out
// of the table, so the last holder to let go runs the destructor that frees the system's list.
struct SystemList {
  explicit SystemList(::HDEVINFO list) : system(list) {}
  ~SystemList() { ::SetupDiDestroyDeviceInfoList(system); }
  SystemList(const SystemList&) = delete;
  SystemList& operator=(const SystemList&) = delete;
  const ::HDEVINFO system;
};

struct ListTable {
  SlimLock lock;
  // Read and advanced only under the lock. The first list opened is 1 and the next 2, so a null
  // list value does not match a fresh table's entries.
  std::uintptr_t next = 1;
  std::map<std::uintptr_t, std::shared_ptr<SystemList>> lists;
};

// Built on first use; the language makes that first call safe to race between threads.
ListTable& Lists() {
  static ListTable table;
  return table;
}

HDEVINFO FailList(::DWORD error) {
  ::SetLastError(error);
  return INVALID_DEVINFO_VALUE;
}

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// Copies the shared pointer while the lock is held, and the copy keeps the system's list alive
// after the lock is gone, even if another thread destroys the list meanwhile. Null means the value
// is unknown or already destroyed.
std::shared_ptr<SystemList> Lookup(HDEVINFO list) {
  ListTable& table = Lists();
  std::lock_guard guard(table.lock);
  auto found = table.lists.find(reinterpret_cast<std::uintptr_t>(list));
  return found != table.lists.end() ? found->second : nullptr;
}

::GUID SystemGuid(const GUID& guid) {
  ::GUID system{};
  system.Data1 = guid.Data1;
  system.Data2 = guid.Data2;
  system.Data3 = guid.Data3;
  for (int i = 0; i < 8; ++i) system.Data4[i] = guid.Data4[i];
  return system;
}

GUID OwnGuid(const ::GUID& system) {
  GUID guid{};
  guid.Data1 = system.Data1;
  guid.Data2 = system.Data2;
  guid.Data3 = system.Data3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = system.Data4[i];
  return guid;
}

::SP_DEVINFO_DATA SystemDevice(const SP_DEVINFO_DATA& own) {
  ::SP_DEVINFO_DATA system{};
  // The size is that of the system's record, not the caller's cbSize, because SetupAPI refuses a
  // record whose size it does not expect.
  system.cbSize = sizeof system;
  system.ClassGuid = SystemGuid(own.ClassGuid);
  system.DevInst = own.DevInst;
  system.Reserved = own.Reserved;
  return system;
}

class SystemDeviceNodeBackend final : public backends::DeviceNodeBackend {
 public:
  bool Real() const override { return true; }

  HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND hwndParent,
                                DWORD Flags) const override {
    ::GUID classGuid{};
    // A null class must reach the system as null, which means no class filter; a zeroed GUID would
    // ask for a class of that value instead.
    if (ClassGuid != nullptr) classGuid = SystemGuid(*ClassGuid);
    ::HDEVINFO system = ::SetupDiGetClassDevsW(ClassGuid != nullptr ? &classGuid : nullptr,
                                               reinterpret_cast<const wchar_t*>(Enumerator),
                                               static_cast<::HWND>(hwndParent), Flags);
    if (system == INVALID_HANDLE_VALUE) return INVALID_DEVINFO_VALUE;
    std::shared_ptr<SystemList> list;
    try {
      // If this allocation throws, no SystemList exists yet to own the handle, so the handler has
      // to destroy the system's list itself.
      list = std::make_shared<SystemList>(system);
    } catch (const std::bad_alloc&) {
      ::SetupDiDestroyDeviceInfoList(system);
      return FailList(ERROR_NOT_ENOUGH_MEMORY);
    }
    try {
      ListTable& table = Lists();
      std::lock_guard guard(table.lock);
      // The number is used up even when the insertion below throws, which leaves a gap but never
      // gives two lists the same value.
      std::uintptr_t id = table.next++;
      table.lists.emplace(id, std::move(list));
      return reinterpret_cast<HDEVINFO>(id);
    } catch (const std::bad_alloc&) {
      return FailList(ERROR_NOT_ENOUGH_MEMORY);  // the list's destructor released the system's list
    }
  }

  BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                             SP_DEVINFO_DATA* DeviceInfoData) const override {
    // Held until the method returns, so a destroy on another thread cannot free the system's list
    // during the call.
    std::shared_ptr<SystemList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The caller must set cbSize to the size of our record before calling, as with the system's
    // own function.
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    ::SP_DEVINFO_DATA system{};
    system.cbSize = sizeof system;
    // Callers count MemberIndex up from 0 until this fails; past the last device the system sets
    // ERROR_NO_MORE_ITEMS. The caller's record is written only on success.
    if (!::SetupDiEnumDeviceInfo(list->system, MemberIndex, &system)) return FALSE;
    DeviceInfoData->ClassGuid = OwnGuid(system.ClassGuid);
    DeviceInfoData->DevInst = system.DevInst;
    DeviceInfoData->Reserved = system.Reserved;
    return TRUE;
  }

  BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                 const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                                 DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) const override {
    std::shared_ptr<SystemList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    // PropertyBuffer and RequiredSize are not checked, as both may be null when a caller asks only
    // for the size or does not want it.
    if (DeviceInfoData == nullptr || PropertyKey == nullptr || PropertyType == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    ::SP_DEVINFO_DATA device = SystemDevice(*DeviceInfoData);
    ::DEVPROPKEY key{};
    key.fmtid = SystemGuid(PropertyKey->fmtid);
    key.pid = PropertyKey->pid;
    ::DEVPROPTYPE type = 0;
    ::DWORD required = 0;
    BOOL ok = ::SetupDiGetDevicePropertyW(list->system, &device, &key, &type, PropertyBuffer, PropertyBufferSize,
                                          &required, Flags)
                  ? TRUE
                  : FALSE;
    ::DWORD error = ::GetLastError();
    *PropertyType = type;
    // Type and size are handed back on failure too, so a caller can ask twice: with a buffer of 0
    // bytes and a property of 40, the first call fails with ERROR_INSUFFICIENT_BUFFER and gives 40
    // here. The error was saved before these writes and is put back after them.
    if (RequiredSize != nullptr) *RequiredSize = required;
    ::SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
  }

  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const override {
    std::shared_ptr<SystemList> list;  // destroyed after the lock, when the last user has left
    ListTable& table = Lists();
    std::lock_guard guard(table.lock);
    auto found = table.lists.find(reinterpret_cast<std::uintptr_t>(DeviceInfoSet));
    if (found == table.lists.end()) return Fail(ERROR_INVALID_HANDLE);
    // Once the entry is gone, new lookups fail, and so does a second destroy. If one enumeration
    // is running, two pointers are left, this one and the call's; the system's list is freed when
    // that call returns.
    list = std::move(found->second);
    table.lists.erase(found);
    return TRUE;
  }

  CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                  ULONG ulFlags) const override {
    if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
    ::ULONG status = 0;
    ::ULONG problem = 0;
    ::CONFIGRET result = ::CM_Get_DevNode_Status(&status, &problem, dnDevInst, ulFlags);
    // The outputs stay untouched on failure. Errors here travel in the return value, not in the
    // last error.
    if (result == CR_SUCCESS) {
      *pulStatus = status;
      *pulProblemNumber = problem;
    }
    return result;
  }

  bool Owns(HDEVINFO list) const override { return Lookup(list) != nullptr; }

  // Counts table entries, so a destroyed list that a running call still holds is no longer
  // included.
  std::size_t OpenLists() const override {
    ListTable& table = Lists();
    std::lock_guard guard(table.lock);
    return table.lists.size();
  }
};

}  // namespace

// The backend object has no fields, so one constant instance serves all callers; the shared state
// is in the table.
const backends::DeviceNodeBackend& backends::SystemDeviceNodes() {
  static const SystemDeviceNodeBackend nodes;
  return nodes;
}

}  // namespace platform
