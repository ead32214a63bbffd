/*
 * Matches sysfs names to pick one uio node, then holds its descriptor and shared mapping for the
 * object's lifetime. The constructor either sets up both or throws, so Wait and Notify can use the
 * descriptor unchecked. Failures surface as exceptions carrying the errno text, while timeouts and
 * signals are ordinary false returns.
 */
#include "tools/tcmu_drive/uio_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tcmu_drive {
namespace {

std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

UioDevice::UioDevice(const std::string& device, const std::string& subtype) {
  std::string found;
  std::error_code ec;
  // With ec given, an unreadable directory yields no entries and ends in the "no uio device" error
  // below.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/uio", ec)) {
    // tcm-user/<hba>/<device>/<subtype>/<path>
    const std::string name = FirstLine(entry.path() / "name");
    const std::string want = "/" + device + "/" + subtype + "/";
    if (name.rfind("tcm-user/", 0) != 0) continue;
    // The prefix fills indexes 0 to 8: in "tcm-user/0/disk/sub/path" the search finds index 10,
    // where "/disk/sub/" must match. The slashes in want stop "disk" from matching "disk2".
    const std::size_t afterHba = name.find('/', 9);
    if (afterHba == std::string::npos || name.compare(afterHba, want.size(), want) != 0) continue;
    found = entry.path().filename().string();
    // Base 0 accepts the 0x prefix.
    size_ = std::stoull(FirstLine(entry.path() / "maps/map0/size"), nullptr, 0);
    break;
  }
  if (found.empty()) throw std::runtime_error("no uio device of TCMU device " + device + " (" + subtype + ")");
  node_ = "/dev/" + found;
  fd_ = ::open(node_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw SystemError("open " + node_);
  map_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    // The message is built before close can change errno; a throwing constructor runs no
    // destructor, so the descriptor is closed here.
    const std::runtime_error error = SystemError("mmap " + node_);
    ::close(fd_);
    throw error;
  }
}

UioDevice::~UioDevice() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
}

bool UioDevice::Wait(int ms) {
  pollfd p{fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, ms);
  if (n < 0) {
    if (errno == EINTR) return false;
    throw SystemError("poll " + node_);
  }
  if (n == 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) throw std::runtime_error(node_ + " has gone");
  std::uint32_t count = 0;
  // Reading consumes the event count, so the next poll blocks until a new event; several earlier
  // pokes yield one true.
  if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
    if (errno == EINTR || errno == EAGAIN) return false;
    throw SystemError("read " + node_);
  }
  return true;
}

void UioDevice::Notify() {
  const std::uint32_t one = 0;
  if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) throw SystemError("write " + node_);
}

}  // namespace tcmu_drive
