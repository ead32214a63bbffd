// Device nodes answered from the simulated machine (devnode.h): a list is a
// snapshot of the machine's present disk-drive nodes taken when it is made;
// the node status is read from the machine at the time of the query.
//
// Lists are values drawn from a counter, never reused, kept in a
// process-wide table: a destroyed or unknown list fails with
// ERROR_INVALID_HANDLE rather than reaching freed memory or another list,
// and a call in progress keeps its list alive even if another thread
// destroys it meanwhile.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/devnode.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace platform {

struct DeviceInfoList {
  std::vector<sim::DeviceNode> nodes;
};

namespace {

struct ListTable {
  SlimLock lock;
  std::uintptr_t next = 1;
  std::map<std::uintptr_t, std::shared_ptr<const DeviceInfoList>> lists;
};

ListTable& Lists() {
  static ListTable table;
  return table;
}

HDEVINFO FailList(DWORD error) {
  SetLastError(error);
  return INVALID_DEVINFO_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::uintptr_t IdOf(HDEVINFO list) { return reinterpret_cast<std::uintptr_t>(list); }

std::shared_ptr<const DeviceInfoList> Lookup(HDEVINFO list) {
  ListTable& table = Lists();
  std::lock_guard guard(table.lock);
  auto found = table.lists.find(IdOf(list));
  return found != table.lists.end() ? found->second : nullptr;
}

// The node of the list that SetupDiEnumDeviceInfo filled this record with.
const sim::DeviceNode* NodeOf(const DeviceInfoList& list, const SP_DEVINFO_DATA& data) {
  if (data.DevInst == 0 || data.DevInst > list.nodes.size() || data.Reserved != data.DevInst) return nullptr;
  return &list.nodes[data.DevInst - 1];
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND /*hwndParent*/, DWORD Flags) {
  if (ClassGuid == nullptr || Enumerator != nullptr) return FailList(ERROR_INVALID_PARAMETER);
  if (Flags != DIGCF_PRESENT) return FailList(ERROR_INVALID_FLAGS);
  std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
  if (machine->deviceNodeListError) return FailList(*machine->deviceNodeListError);
  try {
    auto list = std::make_shared<DeviceInfoList>();
    if (*ClassGuid == GUID_DEVCLASS_DISKDRIVE) list->nodes = machine->DeviceNodes();
    ListTable& table = Lists();
    std::lock_guard guard(table.lock);
    std::uintptr_t id = table.next++;
    table.lists.emplace(id, std::move(list));
    return reinterpret_cast<HDEVINFO>(id);
  } catch (const std::bad_alloc&) {
    return FailList(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData) {
  std::shared_ptr<const DeviceInfoList> list = Lookup(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= list->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInfoData->ClassGuid = GUID_DEVCLASS_DISKDRIVE;
  DeviceInfoData->DevInst = MemberIndex + 1;
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                               const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                               DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) {
  std::shared_ptr<const DeviceInfoList> list = Lookup(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (DeviceInfoData == nullptr || PropertyKey == nullptr || PropertyType == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
  const sim::DeviceNode* node = NodeOf(*list, *DeviceInfoData);
  if (node == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!(*PropertyKey == DEVPKEY_Device_InstanceId)) return Fail(ERROR_NOT_FOUND);
  if (auto failure = node->failures.find("propertyRead"); failure != node->failures.end())
    return Fail(failure->second);

  std::u16string value;
  try {
    value = ToUtf16(node->instanceId);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
  if (bytes > 0xFFFFFFFFu) return Fail(ERROR_INVALID_DATA);
  if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(bytes);
  *PropertyType = DEVPROP_TYPE_STRING;
  if (PropertyBufferSize < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, value.c_str(), bytes);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::shared_ptr<const DeviceInfoList> list;  // released after the lock
  ListTable& table = Lists();
  std::lock_guard guard(table.lock);
  auto found = table.lists.find(IdOf(DeviceInfoSet));
  if (found == table.lists.end()) return Fail(ERROR_INVALID_HANDLE);
  list = std::move(found->second);
  table.lists.erase(found);
  return TRUE;
}

CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
  if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  if (dnDevInst == 0) return CR_INVALID_DEVNODE;
  std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
  std::vector<sim::DeviceNode> nodes = machine->DeviceNodes();
  if (dnDevInst > nodes.size()) return CR_NO_SUCH_DEVNODE;
  const sim::DeviceNode& node = nodes[dnDevInst - 1];
  if (auto failure = node.failures.find("statusQuery"); failure != node.failures.end() && failure->second != CR_SUCCESS)
    return failure->second;
  *pulStatus = node.status;
  *pulProblemNumber = node.problem;
  return CR_SUCCESS;
}

std::size_t OpenDeviceInfoLists() {
  ListTable& table = Lists();
  std::lock_guard guard(table.lock);
  return table.lists.size();
}

}  // namespace platform
