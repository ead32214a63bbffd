// The device-node front (devnode_front.h): the SetupAPI and Configuration
// Manager calls of devnode.h read and answered once, for every world that
// has a device-node provider.
#include "platform/devices/devnode_front.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/object_handles.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace platform::devices {

// The DEVINST of each node key, handed out once per key.
class DevInstRegistry {
 public:
  // The value is the key's position plus one, which leaves 0 free to mean no node. Keys are never
  // removed or reordered, so a value once given keeps its meaning: "a" gets 1, "b" gets 2, and "a"
  // asked again still gets 1.
  DEVINST Of(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key) return static_cast<DEVINST>(i + 1);
    keys_.push_back(key);
    return static_cast<DEVINST>(keys_.size());
  }
  // Copies the key out under the lock. A reference would not do, since a push_back in Of on
  // another thread can move the strings.
  bool KeyOf(DEVINST devInst, std::string& key) {
    std::lock_guard lock(mutex_);
    if (devInst == 0 || devInst > keys_.size()) return false;
    key = keys_[devInst - 1];
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

namespace {

constexpr handles::ObjectKind kListKind = handles::ObjectKind::DeviceInfoList;

struct Node {
  ListedNode listed;
  DEVINST devInst;
};

// A list: the nodes as they were when it was made.
class NodeList final : public handles::Object {
 public:
  // Each list shares ownership of the counter, so OnClose has a live counter to decrement even if
  // the front has let go of its own pointer.
  NodeList(const DeviceNodeFront& front, std::vector<Node> nodes, std::shared_ptr<std::atomic<std::size_t>> open)
      : front(front), nodes(std::move(nodes)), open_(std::move(open)) {}
  handles::ObjectKind Kind() const override { return kListKind; }
  void OnClose() override { --*open_; }

  // Serves as the maker's identity: Owns compares its address with its own.
  const DeviceNodeFront& front;
  // Constant after construction, so calls on several threads can read one list without a lock.
  const std::vector<Node> nodes;

 private:
  const std::shared_ptr<std::atomic<std::size_t>> open_;
};

HDEVINFO FailList(DWORD error) {
  SetLastError(error);
  return INVALID_DEVINFO_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE HandleOf(HDEVINFO list) { return reinterpret_cast<HANDLE>(list); }

// The returned pointer keeps the list alive for the whole call, even if another thread closes the
// handle meanwhile.
std::shared_ptr<const NodeList> Lookup(HDEVINFO list) {
  return handles::FindObjectAs<const NodeList>(HandleOf(list), kListKind);
}

// The node of the list that SetupDiEnumDeviceInfo filled this record with.
const Node* NodeOf(const NodeList& list, const SP_DEVINFO_DATA& data) {
  // Reserved holds the position plus one, so a zeroed record is refused, and a record for
  // MemberIndex 2 carries 3 and leads back to nodes[2]. Comparing DevInst as well refuses a record
  // from another list where a different node stands at that position.
  const ULONG_PTR index = data.Reserved;
  if (index == 0 || index > list.nodes.size() || list.nodes[index - 1].devInst != data.DevInst) return nullptr;
  return &list.nodes[index - 1];
}

}  // namespace

DeviceNodeFront::DeviceNodeFront(const DeviceNodeProvider& provider)
    : provider_(provider), devInsts_(std::make_unique<DevInstRegistry>()),
      openLists_(std::make_shared<std::atomic<std::size_t>>(0)) {}

DeviceNodeFront::~DeviceNodeFront() = default;

// Takes a snapshot: the provider lists the nodes, each gets its DEVINST, and the result goes
// behind a handle. Nodes that come or go later do not change an open list.
HDEVINFO DeviceNodeFront::SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND /*hwndParent*/,
                                               DWORD Flags) const {
  if (ClassGuid == nullptr || Enumerator != nullptr) return FailList(ERROR_INVALID_PARAMETER);
  if (Flags != DIGCF_PRESENT) return FailList(ERROR_INVALID_FLAGS);
  std::shared_ptr<NodeList> list;
  try {
    std::vector<ListedNode> listed;
    // A class other than the disk drives is not an error here. If the provider succeeds with no
    // nodes, the caller gets a valid empty list, whose first enumeration ends with
    // ERROR_NO_MORE_ITEMS.
    if (const DWORD error = provider_.ListNodes(*ClassGuid == GUID_DEVCLASS_DISKDRIVE, listed);
        error != ERROR_SUCCESS)
      return FailList(error);
    std::vector<Node> nodes;
    nodes.reserve(listed.size());
    for (ListedNode& node : listed) {
      // The DEVINST is fetched before the node is moved from, while its key is still intact.
      const DEVINST devInst = devInsts_->Of(node.key);
      nodes.push_back({std::move(node), devInst});
    }
    list = std::make_shared<NodeList>(*this, std::move(nodes), openLists_);
  } catch (const std::bad_alloc&) {
    return FailList(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Counted before the handle exists. Otherwise another thread could close the new handle first,
  // and OnClose would take the unsigned count below zero.
  ++*openLists_;
  HANDLE handle = handles::AddObject(std::move(list));
  if (handle == nullptr) {
    // No handle was made, so the count is taken back here. No error code is set, which leaves the
    // last error as AddObject left it.
    --*openLists_;
    return INVALID_DEVINFO_VALUE;
  }
  return reinterpret_cast<HDEVINFO>(handle);
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS. The record filled here is what
// SetupDiGetDevicePropertyW later needs to find the node again.
BOOL DeviceNodeFront::SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                            SP_DEVINFO_DATA* DeviceInfoData) const {
  std::shared_ptr<const NodeList> list = Lookup(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= list->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInfoData->ClassGuid = GUID_DEVCLASS_DISKDRIVE;
  DeviceInfoData->DevInst = list->nodes[MemberIndex].devInst;
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL DeviceNodeFront::SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                                const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                                BYTE* PropertyBuffer, DWORD PropertyBufferSize, DWORD* RequiredSize,
                                                DWORD Flags) const {
  std::shared_ptr<const NodeList> list = Lookup(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (DeviceInfoData == nullptr || PropertyKey == nullptr || PropertyType == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // A null buffer is accepted only with size 0, the way to ask for the needed size. As the value
  // takes at least two bytes for its terminator, that case ends at the size check and never
  // reaches the copy.
  if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
  const Node* node = NodeOf(*list, *DeviceInfoData);
  if (node == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!(*PropertyKey == DEVPKEY_Device_InstanceId)) return Fail(ERROR_NOT_FOUND);
  // Looked up after the argument checks, so a malformed call gets its own error even on a node
  // with a fault set.
  if (auto fault = node->listed.faults.find("propertyRead"); fault != node->listed.faults.end())
    return Fail(fault->second);

  std::u16string value;
  try {
    value = ToUtf16(node->listed.instanceId);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The size is in bytes and includes the terminator: an id of 10 UTF-16 units needs (10 + 1) * 2
  // = 22.
  const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
  if (bytes > 0xFFFFFFFFu) return Fail(ERROR_INVALID_DATA);
  // Size and type are written before the buffer is checked, so a caller that fails with
  // ERROR_INSUFFICIENT_BUFFER knows how much to allocate for the next try.
  if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(bytes);
  *PropertyType = DEVPROP_TYPE_STRING;
  if (PropertyBufferSize < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, value.c_str(), bytes);
  return TRUE;
}

BOOL DeviceNodeFront::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const {
  return handles::RemoveObject(HandleOf(DeviceInfoSet), kListKind) ? TRUE : FALSE;
}

// Turns the DEVINST back into its key and asks the provider afresh, so the answer is the present
// status and not that of any list. No open list is needed. The two outputs are written only on
// success.
CONFIGRET DeviceNodeFront::CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                                 ULONG ulFlags) const {
  if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  if (dnDevInst == 0) return CR_INVALID_DEVNODE;
  std::string key;
  // A number never handed out and a node that has since gone give the same result; only 0 is
  // reported as CR_INVALID_DEVNODE.
  if (!devInsts_->KeyOf(dnDevInst, key)) return CR_NO_SUCH_DEVNODE;
  const std::optional<NodeStatus> node = provider_.StatusOf(key);
  if (!node) return CR_NO_SUCH_DEVNODE;
  // A fault of CR_SUCCESS counts as no fault, and the real status is returned.
  if (node->fault && *node->fault != CR_SUCCESS) return *node->fault;
  *pulStatus = node->status;
  *pulProblemNumber = node->problem;
  return CR_SUCCESS;
}

// A question that leaves no trace: the last error is saved and put back, since the lookup of a
// foreign handle may change it.
bool DeviceNodeFront::Owns(HDEVINFO list) const {
  const DWORD error = GetLastError();
  auto found = std::dynamic_pointer_cast<const NodeList>(handles::FindObject(HandleOf(list), kListKind));
  SetLastError(error);
  return found != nullptr && &found->front == this;
}

std::size_t DeviceNodeFront::OpenLists() const { return openLists_->load(); }

}  // namespace platform::devices
