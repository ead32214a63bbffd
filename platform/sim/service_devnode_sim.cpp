// Device nodes answered from the simulated machine (devnode.h): a list is a
// snapshot of the machine's present disk-drive nodes taken when it is made;
// the node status is read from the machine at the time of the query.
//
// A list is an object in the backend's handle table (object_handles.h), of
// a kind that CloseHandle refuses: a destroyed or unknown list fails with
// ERROR_INVALID_HANDLE rather than reaching freed memory or another list,
// and a call in progress keeps its list alive even if another thread
// destroys it meanwhile.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/devnode.h"
#include "platform/object_handles.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace platform {
namespace {

// Serves device lists, their members' instance ids and node status in the style of the Windows
// setup functions. A list is created first; enumeration then writes a member's one-based position
// into the caller's record, and the property query turns that position back into a node of the
// same list. The status query takes the same number but resolves it without a list, against the
// current machine. List functions report failure through the last error, while the status query
// returns its code directly.
constexpr handles::ObjectKind kListKind = handles::ObjectKind::DeviceInfoList;

// The nodes are const, so threads sharing a list can read them without a lock.
class NodeList final : public handles::Object {
 public:
  // Inside the initializer, the moved name is the parameter, which hides the member.
  explicit NodeList(std::vector<sim::DeviceNode> nodes) : nodes(std::move(nodes)) {}
  handles::ObjectKind Kind() const override { return kListKind; }
  const std::vector<sim::DeviceNode> nodes;
};

// A failed list is INVALID_DEVINFO_VALUE, not null, so list creation needs its own helper beside
// Fail.
HDEVINFO FailList(DWORD error) {
  SetLastError(error);
  return INVALID_DEVINFO_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE HandleOf(HDEVINFO list) { return reinterpret_cast<HANDLE>(list); }

std::shared_ptr<const NodeList> Lookup(HDEVINFO list) {
  return handles::FindObjectAs<const NodeList>(HandleOf(list), kListKind);
}

// The node of the list that SetupDiEnumDeviceInfo filled this record with.
const sim::DeviceNode* NodeOf(const NodeList& list, const SP_DEVINFO_DATA& data) {
  // Zero is rejected first because the index below subtracts one. Reserved must repeat DevInst, as
  // enumeration writes it, so a record merely zeroed or filled by hand with DevInst alone is
  // refused.
  if (data.DevInst == 0 || data.DevInst > list.nodes.size() || data.Reserved != data.DevInst) return nullptr;
  return &list.nodes[data.DevInst - 1];
}

class SimulatedDeviceNodeBackend final : public backends::DeviceNodeBackend {
 public:
  bool Real() const override { return true; }

  HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND /*hwndParent*/,
                                DWORD Flags) const override {
    if (ClassGuid == nullptr || Enumerator != nullptr) return FailList(ERROR_INVALID_PARAMETER);
    // The flags must be exactly DIGCF_PRESENT; an added flag fails as well.
    if (Flags != DIGCF_PRESENT) return FailList(ERROR_INVALID_FLAGS);
    std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
    if (machine->deviceNodeListError) return FailList(*machine->deviceNodeListError);
    std::shared_ptr<NodeList> list;
    // Callers expect an error code from this interface, so running out of memory while copying the
    // nodes is turned into one.
    try {
      // Another class still gets a valid list, only empty: its first enumeration ends with
      // ERROR_NO_MORE_ITEMS.
      list = std::make_shared<NodeList>(*ClassGuid == GUID_DEVCLASS_DISKDRIVE ? machine->DeviceNodes()
                                                                              : std::vector<sim::DeviceNode>{});
    } catch (const std::bad_alloc&) {
      return FailList(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = handles::AddObject(std::move(list));
    // A null handle is translated because callers test for INVALID_DEVINFO_VALUE.
    return handle != nullptr ? reinterpret_cast<HDEVINFO>(handle) : INVALID_DEVINFO_VALUE;
  }

  BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                             SP_DEVINFO_DATA* DeviceInfoData) const override {
    std::shared_ptr<const NodeList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    // The null test has to precede the cbSize test, which reads the record.
    if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= list->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
    DeviceInfoData->ClassGuid = GUID_DEVCLASS_DISKDRIVE;
    // Counting from 1 keeps 0 free as the invalid node: member 0 becomes DevInst 1.
    DeviceInfoData->DevInst = MemberIndex + 1;
    DeviceInfoData->Reserved = MemberIndex + 1;
    return TRUE;
  }

  // Supports the usual two calls: a null buffer of size 0 yields the type and required size with
  // ERROR_INSUFFICIENT_BUFFER, and a second call with that much room gets the text.
  BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                 const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                                 DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) const override {
    std::shared_ptr<const NodeList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
    if (DeviceInfoData == nullptr || PropertyKey == nullptr || PropertyType == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    const sim::DeviceNode* node = NodeOf(*list, *DeviceInfoData);
    if (node == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!(*PropertyKey == DEVPKEY_Device_InstanceId)) return Fail(ERROR_NOT_FOUND);
    // A failure set on the node applies only after the arguments and key have passed, so a bad
    // call keeps its own error.
    if (auto failure = node->failures.find("propertyRead"); failure != node->failures.end())
      return Fail(failure->second);

    std::u16string value;
    try {
      value = ToUtf16(node->instanceId);
    } catch (const std::bad_alloc&) {
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // Counts bytes, not characters, and includes the terminator: a two-character id needs 6.
    const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
    if (bytes > 0xFFFFFFFFu) return Fail(ERROR_INVALID_DATA);
    // Must come before the size check below, or a caller with too small a buffer would not learn
    // how much to allocate.
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(bytes);
    *PropertyType = DEVPROP_TYPE_STRING;
    if (PropertyBufferSize < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(PropertyBuffer, value.c_str(), bytes);
    return TRUE;
  }

  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const override {
    // Passing the kind keeps this call from removing an object of another kind.
    return handles::RemoveObject(HandleOf(DeviceInfoSet), kListKind) ? TRUE : FALSE;
  }

  CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                  ULONG ulFlags) const override {
    if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    if (dnDevInst == 0) return CR_INVALID_DEVNODE;
    std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
    // The number is a position in the machine's present node list, so it names the same node only
    // while that order is unchanged. The local vector keeps the reference below valid.
    std::vector<sim::DeviceNode> nodes = machine->DeviceNodes();
    if (dnDevInst > nodes.size()) return CR_NO_SUCH_DEVNODE;
    const sim::DeviceNode& node = nodes[dnDevInst - 1];
    // A stored CR_SUCCESS counts as no failure and falls through to the normal answer. The outputs
    // are written only on success.
    if (auto failure = node.failures.find("statusQuery");
        failure != node.failures.end() && failure->second != CR_SUCCESS)
      return failure->second;
    *pulStatus = node.status;
    *pulProblemNumber = node.problem;
    return CR_SUCCESS;
  }

  bool Owns(HDEVINFO list) const override {
    // The lookup may change the last error, so it is saved and restored: asking about ownership
    // must not disturb an error the caller has yet to read.
    DWORD error = GetLastError();
    bool owned = handles::FindObject(HandleOf(list), kListKind) != nullptr;
    SetLastError(error);
    return owned;
  }

  std::size_t OpenLists() const override { return handles::CountObjects(kListKind); }
};

}  // namespace

// One instance is enough because the backend has no fields; open lists live in the handle table.
const backends::DeviceNodeBackend& backends::SimulatedDeviceNodes() {
  static const SimulatedDeviceNodeBackend nodes;
  return nodes;
}

}  // namespace platform
