// NVMe admin commands on Linux (nvme_admin.h, behind its front
// nvme_admin.cpp): the NVMe admin ioctl on the namespace's device node,
// numbered as the drives are (block_devices_posix.h: DiskToOpen).
// The node is opened read-only: the admin ioctl asks for CAP_SYS_ADMIN, not
// for write access, also for the Device Self-test command.
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "platform/posix/block_devices_posix.h"
#include "platform/posix/disk_commands_posix.h"
#include "platform/posix/disk_identity_posix.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

constexpr BYTE kGetLogPage = 0x02;
constexpr BYTE kIdentify = 0x06;
constexpr std::uint32_t kIdentifyController = 0x01;  // CNS
constexpr std::uint32_t kHealthLog = 0x02;
constexpr std::uint32_t kSelfTestLog = 0x06;
constexpr BYTE kDeviceSelfTest = 0x14;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFFu;

// Sends one admin read to the NVMe drive of that number.
DWORD AdminRead(std::uint32_t diskNumber, BYTE opcode, std::uint32_t nsid, std::uint32_t cdw10, void* data,
                std::uint32_t size) {
  DWORD error = ERROR_SUCCESS;
  const std::optional<posix::BlockDevice> disk = posix::DiskToOpen(static_cast<int>(diskNumber), error);
  if (!disk) return error;
  if (!disk->nvme) return ERROR_NOT_SUPPORTED;
  const int fd = posix::OpenDisk(*disk, O_RDONLY, error);
  if (fd < 0) return error;
  error = posix::NvmeAdminRead(fd, opcode, nsid, cdw10, data, size);
  ::close(fd);
  return error;
}

class IoctlNvmeAdmin final : public backends::NvmeAdminBackend {
 public:
  bool Real() const override { return true; }

  DWORD ReadIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) const override {
    return AdminRead(diskNumber, kIdentify, 0, kIdentifyController, data.data(),
                     static_cast<std::uint32_t>(data.size()));
  }

  DWORD ReadHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) const override {
    // Get Log Page: the number of dwords less one in bits 16-27 of CDW10.
    const std::uint32_t dwords = static_cast<std::uint32_t>(page.size() / 4);
    return AdminRead(diskNumber, kGetLogPage, kAllNamespaces, ((dwords - 1) << 16) | kHealthLog, page.data(),
                     static_cast<std::uint32_t>(page.size()));
  }

  DWORD ReadSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) const override {
    const std::uint32_t dwords = static_cast<std::uint32_t>(page.size() / 4);
    return AdminRead(diskNumber, kGetLogPage, kAllNamespaces, ((dwords - 1) << 16) | kSelfTestLog, page.data(),
                     static_cast<std::uint32_t>(page.size()));
  }

  // No data: the self-test code in CDW10 bits 3:0.
  DWORD DeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) const override {
    return AdminRead(diskNumber, kDeviceSelfTest, kAllNamespaces, code, nullptr, 0);
  }
};

}  // namespace

const backends::NvmeAdminBackend& backends::SystemNvmeAdmin() {
  static const IoctlNvmeAdmin admin;
  return admin;
}

}  // namespace platform
