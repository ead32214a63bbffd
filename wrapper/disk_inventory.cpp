#include "wrapper/disk_inventory.h"

#include <utility>

#include "platform/utf.h"

namespace StorageDiag {
namespace {

std::vector<platform::WmiInstance> QueryDefaultNamespace(std::string_view className) {
  // Two spaces after FROM: the query text the system has always sent.
  return platform::QueryWmi(platform::kWmiDefaultNamespace, u"SELECT * FROM  " + platform::ToUtf16(className));
}

}  // namespace

DiskInventory::DiskInventory() : source_(QueryDefaultNamespace) {}
DiskInventory::DiskInventory(Source source) : source_(std::move(source)) {}

const std::vector<platform::WmiInstance>& DiskInventory::PhysicalMedia() {
  return Take(physicalMedia_, kPhysicalMediaClass);
}

const std::vector<platform::WmiInstance>& DiskInventory::DiskDrives() { return Take(diskDrives_, kDiskDriveClass); }

const std::vector<platform::WmiInstance>& DiskInventory::Take(Slot& slot, std::string_view className) {
  if (!slot.taken) {
    slot.taken = true;
    try {
      slot.instances = source_(className);
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }
  if (slot.failure) std::rethrow_exception(slot.failure);
  return slot.instances;
}

}  // namespace StorageDiag
