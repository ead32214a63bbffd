// The library's C exports, and the stand-in's own ones for tests.
//
// While a simulated machine is named the stand-in answers from it (its
// values, null objects and throwing operations); otherwise the drive
// itself answers through the platform's NVMe admin service. Objects of
// both kinds go back through the one registry, so TXDelete, the counts and
// the journal treat them alike.
#include <cstring>
#include <string>

#include "nvme/tarnix.h"
#include "platform/services.h"
#include "tools/tarnix/drive_health_info.h"
#include "tools/tarnix/health_objects.h"
#include "tools/tarnix/object_registry.h"
#include "tools/tarnix/tarnix_stand_in.h"

extern "C" {

vesk::tarnix::nvme::IHealthInfo* TXNvmNewHealthInfo(std::uint32_t diskNumber) {
  if (!platform::ServicesAreSimulated()) return tarnix_drive::NewHealthInfo(diskNumber);
  return tarnix_stand_in::NewHealthInfo(diskNumber);
}

vesk::tarnix::nvme::ICustomizedHealthInfo* TXNvmNewCustomizedHealthInfo(std::uint32_t diskNumber) {
  if (!platform::ServicesAreSimulated()) return tarnix_drive::NewCustomizedHealthInfo(diskNumber);
  return tarnix_stand_in::NewCustomizedHealthInfo(diskNumber);
}

void TXDelete(void* object) { tarnix_stand_in::Release(object); }

void TXStandInObjectCounts(TXStandInCounts* counts) {
  if (counts != nullptr) *counts = tarnix_stand_in::Counts();
}

std::size_t TXStandInJournal(char* buffer, std::size_t size) {
  std::string journal = tarnix_stand_in::Journal();
  if (buffer != nullptr && size > 0) {
    std::size_t copied = journal.size() < size - 1 ? journal.size() : size - 1;
    std::memcpy(buffer, journal.data(), copied);
    buffer[copied] = '\0';
  }
  return journal.size();
}

void TXStandInReset() { tarnix_stand_in::Reset(); }

}  // extern "C"
