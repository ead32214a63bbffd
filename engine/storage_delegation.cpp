// TestEvent's storage work: the SMART data log and the RAID check
// sequence, handed to its CStorageDiag.
#include "engine/test_event.h"

namespace Diagnostic {

bool TestEvent::GetSMARTData(std::int32_t DriveIndex) {
  return _storageDiag.ReadSmartData(static_cast<std::uint8_t>(DriveIndex & 0xFF)) != 0;
}

std::uint16_t TestEvent::RunRaidTests(const char16_t* pnpid, ProgressCallback progressCb) {
  return static_cast<std::uint16_t>(_storageDiag.RunRaidStorageTests(pnpid, progressCb) & 0xFFFF);
}

}  // namespace Diagnostic
