// NVMe admin commands to the drive behind \\.\PHYSICALDRIVE<n>: its Identify
// Controller data (CNS 01h) and its SMART / Health Information log page
// (02h, for all namespaces), as the device-query library reads them; its
// Device Self-test log page (06h) and the Device Self-test command (14h),
// as the disk test engine runs the drive's self-test.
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
// when the command failed on the device, ERROR_BUSY when a Device
// Self-test is started while one runs, ERROR_DRIVE_CHANGED when the drive
// is no longer the one the device list named under the number (its
// controller's serial is another; drive_list.h). The buffer is zeroed first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"

namespace platform {

using NvmeIdentifyData = std::array<std::uint8_t, 4096>;
using NvmeHealthLog = std::array<std::uint8_t, 512>;
// Byte 0: the current self-test (bits 3:0; 0 none, 1 short, 2 extended),
// byte 1: its completion in percent (bits 6:0), then 20 result entries of
// 28 bytes, newest first (byte 0: code in bits 7:4, result in bits 3:0;
// result Fh: entry not used).
using NvmeSelfTestLog = std::array<std::uint8_t, 564>;

// Identify Controller's OACS (bytes 256-257) bit 4: Device Self-test.
inline constexpr std::uint16_t kNvmeOacsSelfTest = 0x0010;
// Device Self-test codes (CDW10 bits 3:0).
inline constexpr std::uint8_t kNvmeShortSelfTest = 0x1;
inline constexpr std::uint8_t kNvmeExtendedSelfTest = 0x2;
inline constexpr std::uint8_t kNvmeAbortSelfTest = 0xF;

DWORD ReadNvmeIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data);
DWORD ReadNvmeHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page);
DWORD ReadNvmeSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page);
// Device Self-test for the controller and all namespaces (NSID FFFFFFFFh)
// with the code given: short, extended or abort.
DWORD SendNvmeDeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code);

}  // namespace platform
