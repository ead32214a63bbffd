// Device nodes on Linux (devnode.h): the disk-drive class lists the whole
// disks (block_devices_posix.h) in drive order, each with the host device
// id of its Win32_DiskDrive.PNPDeviceID as its instance id. Other classes
// list nothing. A disk's DEVINST stays the same for the life of the
// process (it names the disk's sysfs device path), and
// CM_Get_DevNode_Status reads the disk's state at the call: a disk that
// works is started, one with a problem (ProblemOf: offline 22, going or
// gone 24) has DN_HAS_PROBLEM and that code. md arrays follow the disks,
// each named by its array's host device id and started while its block
// device is there (how well it runs is the inventory's Status).
//
// The calls check their arguments as the simulated machine's do. A list
// lives in the handle table as an object that CloseHandle refuses.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <cstring>

#include "platform/devnode.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/posix/handle_table_posix.h"
#include "platform/process.h"
#include "platform/service_backends.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr ULONG kStartedDisk = 0x0180200A;  // DN_ bits of a started disk
constexpr ULONG kStarted = 0x00000008;      // DN_STARTED

struct Node {
  std::string instanceId;
  DEVINST devInst;
};

class NodeList final : public posix::Object {
 public:
  explicit NodeList(std::vector<Node> nodes) : nodes(std::move(nodes)) {}
  bool ClosedByCloseHandle() const override { return false; }
  const std::vector<Node> nodes;
};

// The DEVINST of each disk's device path, handed out once per path.
class DevInsts {
 public:
  DEVINST Of(const std::string& devicePath) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < paths_.size(); ++i)
      if (paths_[i] == devicePath) return static_cast<DEVINST>(i + 1);
    paths_.push_back(devicePath);
    return static_cast<DEVINST>(paths_.size());
  }
  bool PathOf(DEVINST devInst, std::string& path) {
    std::lock_guard lock(mutex_);
    if (devInst == 0 || devInst > paths_.size()) return false;
    path = paths_[devInst - 1];
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

DevInsts& TheDevInsts() {
  static DevInsts devInsts;
  return devInsts;
}

HDEVINFO FailList(DWORD error) {
  SetLastError(error);
  return INVALID_DEVINFO_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE HandleOf(HDEVINFO list) { return reinterpret_cast<HANDLE>(list); }

std::shared_ptr<NodeList> Lookup(HDEVINFO list) { return posix::LookupHandleAs<NodeList>(HandleOf(list)); }

class LinuxDeviceNodeBackend final : public backends::DeviceNodeBackend {
 public:
  bool Real() const override { return true; }

  HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, const char16_t* Enumerator, HWND /*hwndParent*/,
                                DWORD Flags) const override {
    if (ClassGuid == nullptr || Enumerator != nullptr) return FailList(ERROR_INVALID_PARAMETER);
    if (Flags != DIGCF_PRESENT) return FailList(ERROR_INVALID_FLAGS);
    std::shared_ptr<NodeList> list;
    try {
      std::vector<Node> nodes;
      if (*ClassGuid == GUID_DEVCLASS_DISKDRIVE)
        for (const posix::BlockDevice& disk : posix::WholeDisks())
          nodes.push_back({posix::HostDeviceId(disk), TheDevInsts().Of(disk.devicePath)});
      if (*ClassGuid == GUID_DEVCLASS_DISKDRIVE)
        for (const posix::RaidArray& array : posix::RaidArrays(0))
          nodes.push_back({posix::HostDeviceId(array), TheDevInsts().Of(array.blockPath)});
      list = std::make_shared<NodeList>(std::move(nodes));
    } catch (const std::bad_alloc&) {
      return FailList(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = posix::InsertHandle(std::move(list));
    return handle != nullptr ? reinterpret_cast<HDEVINFO>(handle) : INVALID_DEVINFO_VALUE;
  }

  BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                             SP_DEVINFO_DATA* DeviceInfoData) const override {
    std::shared_ptr<NodeList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= list->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
    DeviceInfoData->ClassGuid = GUID_DEVCLASS_DISKDRIVE;
    DeviceInfoData->DevInst = list->nodes[MemberIndex].devInst;
    DeviceInfoData->Reserved = MemberIndex + 1;
    return TRUE;
  }

  BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, const SP_DEVINFO_DATA* DeviceInfoData,
                                 const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                                 DWORD PropertyBufferSize, DWORD* RequiredSize, DWORD Flags) const override {
    std::shared_ptr<NodeList> list = Lookup(DeviceInfoSet);
    if (!list) return Fail(ERROR_INVALID_HANDLE);
    if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
    if (DeviceInfoData == nullptr || PropertyKey == nullptr || PropertyType == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    const ULONG_PTR index = DeviceInfoData->Reserved;
    if (index == 0 || index > list->nodes.size() || list->nodes[index - 1].devInst != DeviceInfoData->DevInst)
      return Fail(ERROR_INVALID_PARAMETER);
    if (!(*PropertyKey == DEVPKEY_Device_InstanceId)) return Fail(ERROR_NOT_FOUND);

    std::u16string value;
    try {
      value = ToUtf16(list->nodes[index - 1].instanceId);
    } catch (const std::bad_alloc&) {
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(bytes);
    *PropertyType = DEVPROP_TYPE_STRING;
    if (PropertyBufferSize < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(PropertyBuffer, value.c_str(), bytes);
    return TRUE;
  }

  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) const override {
    if (!Lookup(DeviceInfoSet)) return FALSE;
    return posix::RemoveHandle(HandleOf(DeviceInfoSet)) != nullptr ? TRUE : FALSE;
  }

  CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst,
                                  ULONG ulFlags) const override {
    if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    if (dnDevInst == 0) return CR_INVALID_DEVNODE;
    std::string path;
    if (!TheDevInsts().PathOf(dnDevInst, path)) return CR_NO_SUCH_DEVNODE;
    std::optional<posix::BlockDevice> disk = posix::WholeDiskAt(path);
    ULONG problem = disk ? posix::ProblemOf(*disk) : posix::kProblemDeviceNotThere;
    if (!disk)
      for (const posix::RaidArray& array : posix::RaidArrays(0))
        if (array.blockPath == path) problem = 0;
    *pulStatus = problem == 0 ? kStartedDisk : (kStartedDisk & ~kStarted) | DN_HAS_PROBLEM;
    *pulProblemNumber = problem;
    return CR_SUCCESS;
  }

  bool Owns(HDEVINFO list) const override {
    DWORD error = GetLastError();
    bool owned = Lookup(list) != nullptr;
    SetLastError(error);
    return owned;
  }

  std::size_t OpenLists() const override {
    return posix::CountObjectsWhere(
        [](const posix::Object& object, const void*) { return dynamic_cast<const NodeList*>(&object) != nullptr; },
        nullptr);
  }
};

}  // namespace

const backends::DeviceNodeBackend& backends::SystemDeviceNodes() {
  static const LinuxDeviceNodeBackend nodes;
  return nodes;
}

}  // namespace platform
