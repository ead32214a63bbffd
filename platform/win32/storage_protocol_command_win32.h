// IOCTL_STORAGE_PROTOCOL_COMMAND's record, as the Windows documentation of
// STORAGE_PROTOCOL_COMMAND (ntddstor.h) lays it out; mingw-w64 declares
// the control code but not the record. The command itself (64 bytes for
// NVMe) follows at Command.
#pragma once

#include <cstddef>

#include <windows.h>

namespace platform::win32 {

struct StorageProtocolCommand {
  ::DWORD Version;
  ::DWORD Length;
  ::DWORD ProtocolType;
  ::DWORD Flags;
  ::DWORD ReturnStatus;
  ::DWORD ErrorCode;
  ::DWORD CommandLength;
  ::DWORD ErrorInfoLength;
  ::DWORD DataToDeviceTransferLength;
  ::DWORD DataFromDeviceTransferLength;
  ::DWORD TimeOutValue;
  ::DWORD ErrorInfoOffset;
  ::DWORD DataToDeviceBufferOffset;
  ::DWORD DataFromDeviceBufferOffset;
  ::DWORD CommandSpecific;
  ::DWORD Reserved0;
  ::DWORD FixedProtocolReturnData;
  ::DWORD Reserved1[3];
  ::BYTE Command[1];
};

}  // namespace platform::win32
