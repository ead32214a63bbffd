// The device list's drives and the held drive of a thread (drive_list.h).
#include "platform/drive_list.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/xml.h"

namespace platform {
namespace {

// The innermost ScopedListedDrive's drive. A plain pointer, as the list's
// below: a thread-local object with a destructor is destroyed as its
// thread ends, which crashed ending threads under wine.
thread_local const ListedDrive* heldDrive = nullptr;

// The outermost ScopedDriveList of this thread, which holds the list. A
// plain pointer: the thread keeps nothing that needs destroying when it
// ends.
thread_local ScopedDriveList* heldList = nullptr;

// The second loop stops at start, so text made only of blanks comes out empty.
std::string Trimmed(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\0' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\0' || text[end - 1] == '\t' ||
                         text[end - 1] == '\n' || text[end - 1] == '\r'))
    --end;
  return std::string(text.substr(start, end - start));
}

// The length and digit checks come before std::stoi, so it can't throw: "007" gives 7, while
// "256", "-1" and an empty text give none.
std::optional<int> DriveNumberOf(const std::string& text) {
  const std::string digits = Trimmed(text);
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int number = std::stoi(digits);
  if (number > 255) return std::nullopt;
  return number;
}

// A missing child reads as empty text, which DriveNumberOf refuses and which leaves an identity
// field uncompared.
std::string ChildText(const XmlElement& device, std::string_view name) {
  const XmlElement child = device.FirstChild(name);
  return child ? child.TextContent() : std::string();
}

}  // namespace

std::vector<ListedDrive> DriveListOf(std::string_view configurationXml) {
  return DriveListOf(XmlDocument::Parse(configurationXml, "disk_configuration.xml"));
}

std::vector<ListedDrive> DriveListOf(const XmlDocument& document) {
  std::vector<ListedDrive> drives;
  for (const XmlElement& device : document.ElementsByName("Device")) {
    const std::optional<int> number = DriveNumberOf(ChildText(device, "PhysicalDrive"));
    // A device without a usable number can't be looked up by one, so it is left out and the rest
    // are still listed.
    if (!number) continue;
    ListedDrive drive;
    drive.mnemonic = ChildText(device, "DeviceMnemonic");
    drive.number = *number;
    // Trimmed here because SerialMatches trims only the serial the drive gives.
    drive.identity.serial = Trimmed(ChildText(device, "SerialNumber"));
    drive.identity.wwn = Trimmed(ChildText(device, "UniqueId"));
    drive.identity.location = Trimmed(ChildText(device, "PhysicalLocation"));
    drives.push_back(std::move(drive));
  }
  return drives;
}

// None means no list could be had; a readable file without usable devices gives an empty list
// instead.
std::optional<std::vector<ListedDrive>> ReadDriveList() {
  try {
    const std::optional<std::string> text = ReadFileIfPresent(kDriveListFile);
    if (!text) return std::nullopt;
    return DriveListOf(*text);
  } catch (const PlatformError&) {  // refused, unreadable or not well-formed: no list
    return std::nullopt;
  }
}

std::optional<std::vector<ListedDrive>> CurrentDriveList() {
  if (heldList == nullptr) return ReadDriveList();
  // loaded_ is kept apart from drives_ so that a reading that found no list is remembered too, and
  // the file isn't tried again within the scope.
  if (!heldList->loaded_) {
    heldList->drives_ = ReadDriveList();
    heldList->loaded_ = true;
  }
  return heldList->drives_;
}

// A nested scope leaves heldList at the outer one, so both share a single reading.
ScopedDriveList::ScopedDriveList() : outermost_(heldList == nullptr) {
  if (outermost_) heldList = this;
}

ScopedDriveList::~ScopedDriveList() {
  // Only the scope that registered itself clears the pointer; an inner one ending must not drop
  // the outer's list.
  if (outermost_) heldList = nullptr;
}

void HoldDriveList(std::optional<std::vector<ListedDrive>> list) {
  // Without a scope there is nowhere to keep the list, and the next CurrentDriveList reads the
  // file.
  if (heldList == nullptr) return;
  heldList->drives_ = std::move(list);
  heldList->loaded_ = true;
}

std::optional<ListedDrive> ListedDriveOf(int number) {
  // Only the innermost held drive is looked at; for another number the lookup goes on to the list.
  if (heldDrive != nullptr && heldDrive->number == number) return *heldDrive;
  const std::optional<std::vector<ListedDrive>> list = CurrentDriveList();
  if (!list) return std::nullopt;
  // If two devices carry the same number, the first in document order wins.
  for (const ListedDrive& drive : *list)
    if (drive.number == number) return drive;
  return std::nullopt;
}

// outer_ takes the previous pointer before the body replaces it, so scopes must end in reverse
// order on the thread that began them. heldDrive points into this object, which therefore can't be
// copied.
ScopedListedDrive::ScopedListedDrive(ListedDrive drive) : drive_(std::move(drive)), outer_(heldDrive) {
  heldDrive = &drive_;
}

ScopedListedDrive::~ScopedListedDrive() { heldDrive = outer_; }

bool SerialMatches(const DriveIdentity& listed, std::string_view serial) {
  return listed.serial.empty() || Trimmed(serial) == listed.serial;
}

// For number 2, no mnemonic and serial S1 the text ends "drive 2 is no longer the drive listed
// (serial S1)".
std::string DriveChangedText(const ListedDrive& listed) {
  std::string named = listed.mnemonic.empty() ? std::string("the drive listed") : listed.mnemonic;
  if (!listed.identity.serial.empty()) named += " (serial " + listed.identity.serial + ")";
  return "the drive changed since the device list: drive " + std::to_string(listed.number) + " is no longer " +
         named;
}

}  // namespace platform
