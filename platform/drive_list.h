// The drives as a device list named them, and the check that a drive
// opened by its number is still the one listed.
//
// A drive is opened by its number (\\.\PHYSICALDRIVE<n>, the NVMe admin
// commands), and a number names a place in the machine's current order: on
// Linux the n-th whole disk, so that a disk that goes away moves every disk
// after it down by one. The engine's configuration run records, for each
// drive of disk_configuration.xml, what identifies it: its serial
// (SerialNumber), its world-wide name (UniqueId, where the drive has one)
// and where it sits (PhysicalLocation: on Linux the resolved sysfs path of
// its device, which does not move when another disk goes). That file is
// the list in force for every process working in the folder, the library,
// the engine and the device-query library alike; a process can hold one
// drive of a list for itself instead (ScopedListedDrive), so that what it
// opens does not follow a file rewritten since.
//
// Every open of a listed number is checked (drive.cpp, nvme_admin.cpp):
// the drive behind the number must still give the listed serial; on Linux
// the number is found at its listed place rather than in the current order
// (posix/block_devices_posix.h), with the listed world-wide name. A drive
// that is not the listed one fails the open with ERROR_DRIVE_CHANGED,
// never answering with another drive's data. A number the list does not
// name, or a folder without a list, opens as before, unchecked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/xml.h"

namespace platform {

// The last-error code of an open whose drive is not the one the device list
// named under that number (Windows's ERROR_MEDIA_CHANGED).
inline constexpr DWORD ERROR_DRIVE_CHANGED = 1110;

// The list's file, in the working folder.
inline constexpr char16_t kDriveListFile[] = u"disk_configuration.xml";

// What identifies a listed drive. An empty field is not compared.
struct DriveIdentity {
  std::string serial;    // trimmed of spaces
  std::string wwn;       // the world-wide name
  std::string location;  // where the system keeps it (Linux: the sysfs device path)
  bool operator==(const DriveIdentity&) const = default;
};

struct ListedDrive {
  std::string mnemonic;  // the engine's device id (DeviceMnemonic)
  int number = -1;       // PhysicalDrive
  DriveIdentity identity;
  bool operator==(const ListedDrive&) const = default;
};

// The drives of a configuration document: its Device elements with a
// decimal PhysicalDrive of 0 to 255, in document order. Raises the
// document's PlatformError (kind Xml) when it is not well-formed.
std::vector<ListedDrive> DriveListOf(std::string_view configurationXml);

// The same of a document already parsed.
std::vector<ListedDrive> DriveListOf(const XmlDocument& configuration);

// The list in the working folder's disk_configuration.xml; none when there
// is no such file or it cannot be read or parsed.
std::optional<std::vector<ListedDrive>> ReadDriveList();

// The list in force on this thread: the one its ScopedDriveList holds
// (read from the file at the first use), else the file's, read now.
std::optional<std::vector<ListedDrive>> CurrentDriveList();

// The listed drive of that number: the one this thread holds
// (ScopedListedDrive), else the list in force's; none when neither names
// the number.
std::optional<ListedDrive> ListedDriveOf(int number);

// One reading of the list for a call (a host call, a command of the
// command-line host): while it lives, the checks of this thread's opens
// take the list from the first reading, or from the call that has just
// read the file itself (HoldDriveList), instead of opening the file each
// time. The folder is held meanwhile (folder_lock.h), so the file does not
// change under the call but by the call's own configuration run, which
// hands its list on. Within an outer scope it holds nothing of its own.
class ScopedDriveList {
 public:
  ScopedDriveList();
  ~ScopedDriveList();
  ScopedDriveList(const ScopedDriveList&) = delete;
  ScopedDriveList& operator=(const ScopedDriveList&) = delete;

 private:
  friend std::optional<std::vector<ListedDrive>> CurrentDriveList();
  friend void HoldDriveList(std::optional<std::vector<ListedDrive>> list);

  bool outermost_;
  bool loaded_ = false;                             // drives_ read (or handed on)
  std::optional<std::vector<ListedDrive>> drives_;  // none: no list
};

// The list a call has just read from the file (none: no file, or none it
// could read) is the one in force for this thread's ScopedDriveList, if it
// is in one.
void HoldDriveList(std::optional<std::vector<ListedDrive>> list);

// While it lives, the opens of its drive's number on this thread are
// checked against it, not against the working folder's list. Nests.
class ScopedListedDrive {
 public:
  explicit ScopedListedDrive(ListedDrive drive);
  ~ScopedListedDrive();
  ScopedListedDrive(const ScopedListedDrive&) = delete;
  ScopedListedDrive& operator=(const ScopedListedDrive&) = delete;

 private:
  ListedDrive drive_;
  const ListedDrive* outer_;  // the scope it is within, or null
};

// Whether a drive's serial is the listed one: both trimmed of spaces (and
// zero bytes); an empty listed serial matches any.
bool SerialMatches(const DriveIdentity& listed, std::string_view serial);

// The text of a check that failed, for a message: "the drive changed since
// the device list: drive <n> is no longer <id> (serial <serial>)".
std::string DriveChangedText(const ListedDrive& listed);

}  // namespace platform
