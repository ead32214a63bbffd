// NVMe admin reads (nvme_admin.h): each call goes to the backend in force.
#include "platform/nvme_admin.h"

#include "platform/service_backends.h"

namespace platform {

DWORD ReadNvmeIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) {
  // Bytes the backend leaves unwritten read as zero, not as leftovers of an earlier call.
  data.fill(0);
  return backends::NvmeAdmin().ReadIdentifyController(diskNumber, data);
}

DWORD ReadNvmeHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) {
  page.fill(0);
  return backends::NvmeAdmin().ReadHealthLog(diskNumber, page);
}

// Check the returned code before reading entries: in a zeroed page they don't carry Fh, the mark
// of an unused entry.
DWORD ReadNvmeSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) {
  page.fill(0);
  return backends::NvmeAdmin().ReadSelfTestLog(diskNumber, page);
}

DWORD SendNvmeDeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) {
  return backends::NvmeAdmin().DeviceSelfTest(diskNumber, code);
}

}  // namespace platform
