/*
 * Answers questions about disks from WMI results that are fetched on first use and then kept. The
 * reading methods get their instances through Take, which stores either the result or the error of
 * a query, and turn them into trimmed texts or the console line of a failed reading. The
 * references handed out point into the object and must not outlive it. Nothing here locks, so one
 * object must not be used by several threads at once.
 */
#include "wrapper/disk_inventory.h"

#include <utility>

#include "platform/utf.h"
#include "wrapper/dotnet_text.h"
#include "wrapper/run_or_write_error.h"
#include "wrapper/wmi_reading.h"

namespace StorageDiag {
namespace {

std::vector<platform::WmiInstance> QueryDefaultNamespace(std::string_view className) {
  // Two spaces after FROM: the query text the system has always sent.
  return platform::QueryWmi(platform::kWmiDefaultNamespace, u"SELECT * FROM  " + platform::ToUtf16(className));
}

// Runs a reading; the console line of the error it raised, if it did, as
// the lookups write it (the message alone).
template <class Reading>
std::optional<std::u16string> ErrorLineOf(Reading&& reading) {
  std::optional<std::u16string> line;
  // The sink stores the line instead of writing it, so that it can be kept with the reading.
  RunOrWriteError(reading, [&](std::u16string_view text) { line.emplace(text); }, u"");
  return line;
}

}  // namespace

DiskInventory::DiskInventory() : source_(QueryDefaultNamespace) {}
DiskInventory::DiskInventory(Source source) : source_(std::move(source)) {}
DiskInventory::~DiskInventory() = default;

const std::vector<platform::WmiInstance>& DiskInventory::PhysicalMedia() {
  return Take(physicalMedia_, kPhysicalMediaClass);
}

const std::vector<platform::WmiInstance>& DiskInventory::DiskDrives() { return Take(diskDrives_, kDiskDriveClass); }

const std::vector<platform::WmiInstance>& DiskInventory::Take(Slot& slot, std::string_view className) {
  if (!slot.taken) {
    // Set before the source is called: a source that throws counts as asked, and later calls
    // rethrow the stored error instead of querying again.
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

const std::vector<MediumReading>& DiskInventory::MediaReadings() {
  if (mediaReadings_) return *mediaReadings_;
  // A failed query throws here, before any readings are stored, so the next call comes this way
  // again and gets the same error.
  const std::vector<platform::WmiInstance>& media = PhysicalMedia();
  auto readings = std::make_unique<std::vector<MediumReading>>();
  readings->reserve(media.size());
  for (const platform::WmiInstance& medium : media) {
    MediumReading& reading = readings->emplace_back();
    // An error ends the reading at once. If Tag raises it, serial is already filled, so error has
    // to be looked at before the texts.
    reading.error = ErrorLineOf([&] {
      reading.serial = dotnet::Trim(WmiString(medium, kPhysicalMediaClass, "SerialNumber"));
      reading.tag = dotnet::Trim(WmiString(medium, kPhysicalMediaClass, "Tag"));
    });
  }
  mediaReadings_ = std::move(readings);
  return *mediaReadings_;
}

const DriveReadings& DiskInventory::DriveReadingsByDeviceId() {
  if (driveReadings_) return *driveReadings_;
  const std::vector<platform::WmiInstance>& drives = DiskDrives();
  auto readings = std::make_unique<DriveReadings>();
  readings->drives.reserve(drives.size());
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const platform::WmiInstance& drive = drives[i];
    DriveReading& reading = readings->drives.emplace_back();
    std::u16string deviceId;
    reading.error = ErrorLineOf([&] { deviceId = dotnet::Trim(WmiString(drive, kDiskDriveClass, "DeviceID")); });
    if (reading.error) {
      // The drive keeps its place in drives, so the indexes here and in byDeviceId stay equal to
      // the query's order.
      readings->failing.push_back(i);
      continue;
    }
    // Drives with the same trimmed id share one list: drives 0 and 2 give {0, 2}.
    readings->byDeviceId[deviceId].push_back(i);
    reading.complete = WmiHasValue(drive, "Model") && WmiHasValue(drive, "PNPDeviceID");
    // A drive without both values can still be found by its id, with complete false and empty
    // texts.
    if (!reading.complete) continue;
    reading.valueError = ErrorLineOf([&] {
      reading.model = dotnet::Trim(WmiString(drive, kDiskDriveClass, "Model"));
      reading.pnp = dotnet::Trim(WmiString(drive, kDiskDriveClass, "PNPDeviceID"));
    });
  }
  driveReadings_ = std::move(readings);
  return *driveReadings_;
}

}  // namespace StorageDiag
