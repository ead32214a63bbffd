// The SMART log run: disk_smart_data.txt for one physical drive.
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/drive.h"
#include "platform/drive_list.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/unique_handle.h"
#include "smart/cout_redirect.h"
#include "smart/storage_diag.h"

namespace {

constexpr char16_t kLogFile[] = u"disk_smart_data.txt";
constexpr std::int32_t kBusRaid = 8;
constexpr std::int32_t kBusNvme = 17;

// "\\.\PHYSICALDRIVE<d>", formatted in a buffer of 260 wide characters.
std::u16string DrivePath(std::uint8_t driveNumber) {
  wchar_t buffer[260];
  int length = std::swprintf(buffer, 260, L"\\\\.\\PHYSICALDRIVE%d", static_cast<int>(driveNumber));
  return std::u16string(buffer, buffer + (length > 0 ? length : 0));
}

}  // namespace

std::int32_t CStorageDiag::ReadSmartData(std::uint8_t driveNumber) {
  // One run per working folder: another one's log run would replace this
  // log while it is written or before it is judged. A test that holds the
  // folder already (RunTest) holds it here too.
  const platform::WorkingFolderLock folder;
  if (!folder.Held()) {
    std::printf("SMART data log not written: %s\n", folder.Refusal().c_str());
    return 0;
  }
  const platform::ScopedDriveList listed;  // read once for the run, or the caller's
  nvmeHealthDrive = -1;                    // the values of this run's NVMe report, or none
  // Destroyed in reverse order on every way out: the drive is closed, then
  // std::cout gets its buffer back, then the log is closed, then another
  // run may take std::cout (it waits here, before it empties the log).
  const smart::CoutTurn turn;
  platform::TextFileWriter log(kLogFile);
  // A log that cannot be written (what is at its name is no regular file,
  // or the folder refuses it) fails the run: whatever is there is not this
  // run's log and must not be judged as one.
  if (!log.IsOpen()) {
    std::printf("%s\n", log.Refusal().c_str());
    return 0;
  }
  std::int32_t result = 0;
  {
    smart::CoutRedirect redirect(turn, log.rdbuf());
    result = [&]() -> std::int32_t {
      std::u16string path = DrivePath(driveNumber);
      platform::UniqueHandle drive(platform::CreateFileW(
          path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING,
          platform::FILE_ATTRIBUTE_SYSTEM, nullptr));
      if (!drive) return 0;

      std::int32_t busType = 0;
      if (GetBusType(drive.get(), driveNumber, busType) == 0) return 0;

      if (busType == kBusNvme || busType == kBusRaid) return ReadSmartAttributesNVME(driveNumber);
      CollectDriveInfo(drive.get(), driveNumber);
      return ReadSmartAttributes(drive.get(), driveNumber);
    }();
  }
  // A log whose lines did not all reach the file (a full disk, a read-only
  // file system, an I/O error) fails the run as one that could not be
  // made: a part of a log must not be judged as the whole.
  log.Close();
  if (!log.Refusal().empty()) {
    std::printf("%s\n", log.Refusal().c_str());
    return 0;
  }
  return result;
}
