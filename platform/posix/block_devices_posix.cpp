// Whole disks from sysfs (block_devices_posix.h).
#include "platform/posix/block_devices_posix.h"

#include <climits>
#include <cstdlib>

#include <algorithm>

#include "platform/drive_list.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

// An empty value counts as unset. The last error is saved and put back, so that asking for a root
// does not disturb the one a caller may still want to read.
std::string RootFrom(const char16_t* variable, const char* standard) {
  std::u16string value;
  const DWORD error = GetLastError();
  const bool set = GetEnvironmentVariableW(variable, &value) && !value.empty();
  SetLastError(error);
  return set ? ToUtf8(value) : standard;
}

// The whole text of a sysfs attribute, or empty when it cannot be read.
std::string ReadRaw(const std::string& path) {
  // The failure ends here: passed on, one unreadable attribute would reach the handler in
  // WholeDisks or RaidArrays and empty the whole list.
  try {
    return ReadWholeFile(ToUtf16(path));
  } catch (const PlatformError&) {  // not there, or root's only (vpd_pg80)
    return {};
  }
}

std::string ReadText(const std::string& path) { return TrimmedText(ReadRaw(path)); }

// Follows every link. An empty result means the path does not resolve: ReadDisk then leaves the
// disk out, while ReadArray falls back to the unresolved folder or the member's entry name.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "nvme<c>n<n>" (not a controller's path "nvme<c>c<p>n<n>", not a partition).
bool IsNvmeNamespace(const std::string& name) {
  if (name.rfind("nvme", 0) != 0) return false;
  std::size_t i = 4;
  const std::size_t controllerDigits = i;
  while (i < name.size() && IsDigit(name[i])) ++i;
  // "nvme0c1n1" stops here, at the 'c' after its controller digits.
  if (i == controllerDigits || i >= name.size() || name[i] != 'n') return false;
  const std::size_t namespaceDigits = ++i;
  while (i < name.size() && IsDigit(name[i])) ++i;
  // The digits must reach the end of the name: for "nvme0n1p2" i stops at 7 of 9, so the partition
  // is refused.
  return i > namespaceDigits && i == name.size();
}

// Letters only after "sd": "sda" and "sdaa" pass, the partition "sda1" does not.
bool IsScsiDisk(const std::string& name) {
  if (name.size() < 3 || name.rfind("sd", 0) != 0) return false;
  for (std::size_t i = 2; i < name.size(); ++i)
    if (name[i] < 'a' || name[i] > 'z') return false;
  return true;
}

// Empty pieces are dropped, so a leading, doubled or trailing slash changes nothing: "/a//b/"
// gives "a" and "b".
std::vector<std::string> PiecesOf(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A piece that is a word and a decimal number: "ata3", "usb1", "host0".
bool IsWordNumber(const std::string& piece, const std::string& word) {
  if (piece.size() <= word.size() || piece.rfind(word, 0) != 0) return false;
  for (std::size_t i = word.size(); i < piece.size(); ++i)
    if (!IsDigit(piece[i])) return false;
  return true;
}

// The whole piece must match: "usb1" counts for "usb", a port such as "1-2" or a piece "usb1-x"
// does not.
bool HasPiece(const std::vector<std::string>& pieces, const std::string& word) {
  for (const std::string& piece : pieces)
    if (IsWordNumber(piece, word)) return true;
  return false;
}

bool HasPiecePrefix(const std::vector<std::string>& pieces, const std::string& prefix) {
  for (const std::string& piece : pieces)
    if (piece.rfind(prefix, 0) == 0) return true;
  return false;
}

// A PCI address "dddd:bb:dd.f": fixed-width hex, ordered as text.
bool IsPciAddress(const std::string& piece) {
  if (piece.size() != 12 || piece[4] != ':' || piece[7] != ':' || piece[10] != '.') return false;
  return true;
}

// Digit runs compared as numbers, the rest as text.
int CompareNatural(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Leading zeros are skipped but the last digit is kept, so "0" is still a number and "007"
      // equals "7".
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number: "ata10" has 2 digits against 1
      // in "ata2" and comes later. Nothing is converted, so a run of any length cannot overflow.
      // Runs of equal length compare as text, which gives the same order as their values.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The order of the tests matters: USB and SATA disks are also driven through a SCSI host, so their
// paths hold a "host<n>" piece too, and "host" may decide only when nothing more exact was found.
DWORD BusTypeOf(const std::vector<std::string>& pieces, bool nvme) {
  if (nvme) return kBusNvme;
  if (HasPiece(pieces, "usb")) return kBusUsb;
  if (HasPiece(pieces, "ata")) return kBusSata;
  if (HasPiecePrefix(pieces, "end_device-")) return kBusSas;
  if (HasPiece(pieces, "host")) return kBusScsi;
  return kBusUnknown;
}

// A USB disk's serial is its USB device's, some folders above the SCSI device.
std::string UsbSerial(const std::string& devicePath) {
  std::string folder = devicePath;
  // The last piece is cut off before each read, so the search starts at the parent of the SCSI
  // device and takes the nearest serial, giving up after eight folders or at the top of the path.
  for (int up = 0; up < 8; ++up) {
    std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.erase(slash);
    if (std::string serial = ReadText(folder + "/serial"); !serial.empty()) return serial;
  }
  return {};
}

// The unit serial number of SCSI VPD page 80h: a 4-byte header, then the text.
std::string VpdSerial(const std::string& devicePath) {
  const std::string page = ReadRaw(devicePath + "/vpd_pg80");
  // At least four bytes are needed for the header, and substr(4) below would throw on a shorter
  // page. Byte 1 is the page code.
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
  // The length is big-endian: bytes 0x00 0x14 give 0 * 256 + 20 = 20 characters. The casts keep
  // bytes above 0x7F from turning negative where char is signed. A length beyond the page's end is
  // cut to what is there by substr.
  const std::size_t length = static_cast<unsigned char>(page[2]) * 256u + static_cast<unsigned char>(page[3]);
  return TrimmedText(page.substr(4, length));
}

std::uint32_t NamespaceIdOf(const std::string& blockFolder, const std::string& name) {
  std::string text = ReadText(blockFolder + "/nsid");
  // Without the attribute the number comes from the name, after its last 'n': "nvme0n12" gives
  // "12".
  if (text.empty()) text = name.substr(name.rfind('n') + 1);
  std::uint32_t value = 0;
  for (char c : text) {
    // The check comes before the multiplication, so the largest value reached is 100000000 * 10 +
    // 9, which fits 32 bits. Any other text than a number gives 0.
    if (!IsDigit(c) || value > 100000000u) return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<BlockDevice> ReadDisk(const std::string& root, const std::string& name) {
  const bool nvme = IsNvmeNamespace(name);
  if (!nvme && !IsScsiDisk(name)) return std::nullopt;
  const std::string blockFolder = root + "/block/" + name;
  BlockDevice disk;
  disk.name = name;
  disk.nvme = nvme;
  disk.devicePath = Resolved(blockFolder + "/device");
  // Without a resolved device there is no key to sort by and no folder to read the attributes
  // from, so the entry is not listed.
  if (disk.devicePath.empty()) return std::nullopt;
  disk.node = DevRoot() + "/" + name;
  disk.dev = ReadText(blockFolder + "/dev");
  const std::vector<std::string> pieces = PiecesOf(disk.devicePath);
  disk.busType = BusTypeOf(pieces, nvme);
  disk.removable = ReadText(blockFolder + "/removable") == "1";
  disk.state = ReadText(disk.devicePath + "/state");
  if (nvme) {
    disk.vendor = "NVMe";
    disk.model = ReadText(disk.devicePath + "/model");
    disk.revision = ReadText(disk.devicePath + "/firmware_rev");
    disk.serial = ReadText(disk.devicePath + "/serial");
    disk.wwid = ReadText(blockFolder + "/wwid");
    disk.namespaceId = NamespaceIdOf(blockFolder, name);
  } else {
    disk.vendor = ReadText(disk.devicePath + "/vendor");
    disk.model = ReadText(disk.devicePath + "/model");
    disk.revision = ReadText(disk.devicePath + "/rev");
    disk.serial = VpdSerial(disk.devicePath);
    // The USB device's serial is only a substitute, asked for when page 80h is absent, unreadable
    // or blank.
    if (disk.serial.empty() && disk.busType == kBusUsb) disk.serial = UsbSerial(disk.devicePath);
    disk.wwid = ReadText(disk.devicePath + "/wwid");
  }
  return disk;
}

// Trimmed first, so that padding does not become underscores: "Samsung SSD  " gives "SAMSUNG_SSD"
// with upper set. A '\\' or '&' within a text also becomes '_' and cannot be mistaken for a
// separator of the device id.
std::string IdText(const std::string& text, bool upper) {
  std::string out;
  for (char c : TrimmedText(text)) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '-' || c == '_';
    out += kept ? c : '_';
  }
  return out;
}

// "md<N>": an md array's block device (not a partition md0p1).
bool IsMdArray(const std::string& name) {
  if (name.size() < 3 || name.rfind("md", 0) != 0) return false;
  for (std::size_t i = 2; i < name.size(); ++i)
    if (!IsDigit(name[i])) return false;
  return true;
}

int SmallNumber(const std::string& text) {
  // Six digits at most keep the value within int. Empty, longer or non-numeric text counts as 0,
  // so an unreadable md/degraded reads as no member missing.
  if (text.empty() || text.size() > 6) return 0;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Compares whole words between commas, blanks and newlines: "in_sync,faulty" holds "faulty" but
// not "sync".
bool HasWord(const std::string& list, const std::string& word) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(", \n", start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, word) == 0 && end - start == word.size()) return true;
    start = end + 1;
  }
  return false;
}

RaidArray ReadArray(const std::string& root, const std::string& name) {
  const std::string folder = root + "/block/" + name;
  const std::string md = folder + "/md";
  RaidArray array;
  array.name = name;
  array.blockPath = Resolved(folder);
  if (array.blockPath.empty()) array.blockPath = folder;
  array.level = ReadText(md + "/level");
  array.uuid = ReadText(md + "/uuid");
  array.arrayState = ReadText(md + "/array_state");
  array.degraded = SmallNumber(ReadText(md + "/degraded"));
  std::vector<std::u16string> entries;
  try {
    entries = ListDirectory(ToUtf16(md));
  } catch (const PlatformError&) {  // an array being stopped: no members
  }
  std::vector<std::string> names;
  for (const std::u16string& entry : entries)
    if (std::string member = ToUtf8(entry); member.rfind("dev-", 0) == 0) names.push_back(member);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareNatural(a, b) < 0;
  });
  for (const std::string& member : names) {
    const std::string block = Resolved(md + "/" + member + "/block");
    // The link's last piece is the member's kernel name. If it does not resolve, the entry's own
    // name serves without its "dev-": "dev-sda1" gives "sda1".
    array.members.push_back(block.empty() ? member.substr(4) : block.substr(block.rfind('/') + 1));
    const std::string state = ReadText(md + "/" + member + "/state");
    // The state may hold several words at once, so "in_sync" alone does not make a member count as
    // working.
    if (HasWord(state, "in_sync") && !HasWord(state, "faulty")) ++array.workingMembers;
  }
  return array;
}

}  // namespace

RaidHealth HealthOf(const RaidArray& array) {
  const std::string& s = array.arrayState;
  // Tested before degraded, so that an array without a working member is Failed and not merely
  // Degraded. An unreadable state gives an empty text and is Failed as well.
  if (s.empty() || s == "inactive" || s == "clear" || s == "broken" || s == "failed" || array.workingMembers == 0)
    return RaidHealth::Failed;
  return array.degraded > 0 ? RaidHealth::Degraded : RaidHealth::Ok;
}

std::vector<RaidArray> RaidArrays(int firstNumber) {
  std::vector<RaidArray> arrays;
  try {
    const std::string root = SysfsRoot();
    for (const std::u16string& entry : ListDirectory(ToUtf16(root + "/block")))
      if (std::string name = ToUtf8(entry); IsMdArray(name)) arrays.push_back(ReadArray(root, name));
  } catch (const PlatformError&) {
    arrays.clear();
  }
  std::sort(arrays.begin(), arrays.end(),
            [](const RaidArray& a, const RaidArray& b) { return CompareNatural(a.name, b.name) < 0; });
  // Numbered only after sorting, without gaps: with firstNumber 3, md0 becomes 3 and md10 becomes
  // 4.
  for (std::size_t i = 0; i < arrays.size(); ++i) arrays[i].number = firstNumber + static_cast<int>(i);
  return arrays;
}

// Disks are numbered from 0, so their count is the first free number.
std::vector<RaidArray> RaidArraysAfterDisks() { return RaidArrays(static_cast<int>(WholeDisks().size())); }

std::string SerialOf(const RaidArray& array) { return array.uuid.empty() ? array.name : array.uuid; }

std::string HostDeviceId(const RaidArray& array) {
  // An unknown level still yields a product part, "PROD_MD".
  const std::string level = array.level.empty() ? std::string("MD") : array.level;
  return "MD\\DISK&VEN_LINUX&PROD_" + IdText(level, true) + "\\" + IdText(SerialOf(array), false);
}

std::string TrimmedText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

// A state not named here, an empty one included, gives 0: a disk whose state cannot be read is
// reported as working.
std::uint32_t ProblemOf(const BlockDevice& disk) {
  const std::string& s = disk.state;
  if (s == "offline" || s == "transport-offline") return kProblemDisabled;
  if (s == "deleted" || s == "cancel" || s == "dead" || s == "deleting" || s == "deleting (no IO)")
    return kProblemDeviceNotThere;
  return 0;
}

std::string SysfsRoot() { return RootFrom(u"STORAGEDIAG_SYSFS_ROOT", "/sys"); }
std::string DevRoot() { return RootFrom(u"STORAGEDIAG_DEV_ROOT", "/dev"); }

bool DevicePathBefore(const std::string& a, const std::string& b) {
  const std::vector<std::string> pa = PiecesOf(a), pb = PiecesOf(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    // Natural order would misjudge hex: in "0000:1a:00.0" and "0000:02:00.0" it would compare 1
    // with 2 and put bus 1a first, while text order puts 02 first.
    if (IsPciAddress(pa[i]) && IsPciAddress(pb[i])) return pa[i] < pb[i];
    if (int c = CompareNatural(pa[i], pb[i]); c != 0) return c < 0;
    // Pieces that differ only in leading zeros, such as "ata01" and "ata1", are equal to
    // CompareNatural. Text order settles them, so two different pieces never tie.
    return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

std::vector<BlockDevice> WholeDisks() {
  std::vector<BlockDevice> disks;
  try {
    const std::string root = SysfsRoot();
    for (const std::u16string& entry : ListDirectory(ToUtf16(root + "/block")))
      if (std::optional<BlockDevice> disk = ReadDisk(root, ToUtf8(entry))) disks.push_back(std::move(*disk));
    std::sort(disks.begin(), disks.end(), [](const BlockDevice& a, const BlockDevice& b) {
      // Namespaces of one controller share its device path, so equal paths go on to the namespace
      // id, then to the name.
      if (a.devicePath != b.devicePath) return DevicePathBefore(a.devicePath, b.devicePath);
      if (a.namespaceId != b.namespaceId) return a.namespaceId < b.namespaceId;
      return a.name < b.name;
    });
  } catch (const PlatformError&) {
    disks.clear();  // no sysfs: no disks
  }
  // A number is just the position in this sorted list, so it holds for this listing only;
  // DiskToOpen is what keeps listed numbers steady.
  for (std::size_t i = 0; i < disks.size(); ++i) disks[i].number = static_cast<int>(i);
  return disks;
}

std::optional<BlockDevice> WholeDisk(int number) {
  std::vector<BlockDevice> disks = WholeDisks();
  // The negative test must come before the cast, which would turn -1 into a huge index. The list
  // is read anew on each call.
  if (number < 0 || static_cast<std::size_t>(number) >= disks.size()) return std::nullopt;
  return disks[static_cast<std::size_t>(number)];
}

std::optional<BlockDevice> WholeDiskAt(const std::string& devicePath) {
  for (BlockDevice& disk : WholeDisks())
    if (disk.devicePath == devicePath) return std::move(disk);
  return std::nullopt;
}

std::optional<BlockDevice> DiskToOpen(int number, DWORD& error) {
  const std::optional<ListedDrive> listed = ListedDriveOf(number);
  if (!listed || listed->identity.location.empty()) {
    std::optional<BlockDevice> disk = WholeDisk(number);
    if (!disk) error = ERROR_FILE_NOT_FOUND;
    return disk;
  }
  std::optional<BlockDevice> disk = WholeDiskAt(listed->identity.location);
  // The names are compared only when both are known; a missing one is not taken as a sign of
  // another disk.
  if (!disk || (!listed->identity.wwn.empty() && !disk->wwid.empty() && disk->wwid != listed->identity.wwn)) {
    error = ERROR_DRIVE_CHANGED;
    return std::nullopt;
  }
  // WholeDiskAt numbers by the current order. If disk 1 has gone, listed disk 2 is now found at
  // position 1 and must still answer as 2.
  disk->number = number;
  return disk;
}

std::string HostDeviceId(const BlockDevice& disk) {
  std::string unique;
  // The serial belongs to the controller, so the namespace id is added to tell its namespaces
  // apart: serial "S1" with namespace 2 gives "S1_2".
  if (disk.nvme && !disk.serial.empty())
    unique = IdText(disk.serial, false) + "_" + std::to_string(disk.namespaceId);
  else if (!disk.wwid.empty())
    unique = IdText(disk.wwid, false);
  else if (!disk.serial.empty())
    unique = IdText(disk.serial, false);
  else
    unique = IdText(disk.devicePath.substr(disk.devicePath.rfind('/') + 1), false);
  if (disk.busType == kBusUsb)
    return "USBSTOR\\DISK&VEN_" + IdText(disk.vendor, true) + "&PROD_" + IdText(disk.model, true) + "&REV_" +
           IdText(disk.revision, true) + "\\" + unique;
  return "SCSI\\DISK&VEN_" + IdText(disk.vendor, true) + "&PROD_" + IdText(disk.model, true) + "\\" + unique;
}

}  // namespace platform::posix
