// NVMe admin reads of the drive behind \\.\PHYSICALDRIVE<n>: its Identify
// Controller data (CNS 01h) and its SMART / Health Information log page
// (02h, for all namespaces), as the device-query library reads them.
//
// The backend in force answers, as for the other services (services.h):
// while a simulated machine is named, the page and the identity its NVMe
// device makes; otherwise the system's (Linux: the NVMe admin ioctl on the
// namespace's device node; Windows: IOCTL_STORAGE_QUERY_PROPERTY's
// protocol-specific query).
//
// Each returns ERROR_SUCCESS, or the Windows last-error code of its failure:
// ERROR_FILE_NOT_FOUND when there is no drive of that number,
// ERROR_NOT_SUPPORTED when the drive is not NVMe, ERROR_ACCESS_DENIED
// without the rights (the admin ioctl needs CAP_SYS_ADMIN), ERROR_IO_DEVICE
// when the command failed on the device. The buffer is zeroed first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"

namespace platform {

using NvmeIdentifyData = std::array<std::uint8_t, 4096>;
using NvmeHealthLog = std::array<std::uint8_t, 512>;

DWORD ReadNvmeIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data);
DWORD ReadNvmeHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page);

}  // namespace platform
