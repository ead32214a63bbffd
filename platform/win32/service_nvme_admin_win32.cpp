// NVMe admin commands on Windows (nvme_admin.h, behind its front
// nvme_admin.cpp): the protocol-specific
// query of IOCTL_STORAGE_QUERY_PROPERTY, which the inbox NVMe driver
// answers for Identify (adapter property) and log pages (device property,
// the self-test log too) without administrator-only pass-through; the
// Device Self-test command through IOCTL_STORAGE_PROTOCOL_COMMAND.
// A failure is the system's error code or the driver's ReturnStatus only;
// LastDriveFailure (drive_failure.h) stays empty on Windows.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/service_backends.h"
#include "platform/win32/storage_protocol_command_win32.h"

#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace {

// Sends NVMe admin requests to a physical drive and reports each outcome as a Windows error code.
// The three read methods differ only in the property, data type and request value they give to
// Query, which builds the request, checks the reply and copies the data out. DeviceSelfTest goes
// through AdminCommand instead, which carries a raw NVMe command and moves no data. Both helpers
// open the drive by number, make one blocking request and close the handle again, so nothing is
// kept between calls.
constexpr ::DWORD kIdentifyController = 1;  // CNS
constexpr ::DWORD kHealthLog = 0x02;
constexpr ::DWORD kSelfTestLog = 0x06;

using win32::StorageProtocolCommand;
constexpr ::DWORD kProtocolStructureVersion = 1;
constexpr ::DWORD kCommandFlagAdapterRequest = 0x80000000u;
constexpr ::DWORD kNvmeCommandLength = 64;
constexpr ::DWORD kNvmeAdminCommand = 0x01;  // STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND
constexpr ::DWORD kProtocolStatusSuccess = 1;
constexpr ::BYTE kDeviceSelfTest = 0x14;
constexpr ::DWORD kTimeOutSeconds = 20;

::HANDLE OpenDrive(std::uint32_t diskNumber) {
  const std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(diskNumber);
  // Sharing both ways lets the open succeed beside other users of the disk. Without the overlapped
  // flag the requests block, which is why they pass a null OVERLAPPED.
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A non-data admin command through the protocol command request.
DWORD AdminCommand(std::uint32_t diskNumber, ::BYTE opcode, std::uint32_t nsid, std::uint32_t cdw10) {
  ::HANDLE drive = OpenDrive(diskNumber);
  if (drive == INVALID_HANDLE_VALUE) return static_cast<DWORD>(::GetLastError());

  constexpr std::size_t kCommandAt = offsetof(StorageProtocolCommand, Command);
  std::vector<std::uint8_t> buffer(kCommandAt + kNvmeCommandLength, 0);
  auto* record = reinterpret_cast<StorageProtocolCommand*>(buffer.data());
  record->Version = kProtocolStructureVersion;
  record->Length = sizeof(StorageProtocolCommand);
  record->ProtocolType = ::ProtocolTypeNvme;
  record->Flags = kCommandFlagAdapterRequest;
  record->CommandLength = kNvmeCommandLength;
  record->TimeOutValue = kTimeOutSeconds;
  record->CommandSpecific = kNvmeAdminCommand;
  std::uint8_t* command = buffer.data() + kCommandAt;
  command[0] = opcode;                           // CDW0
  std::memcpy(command + 4, &nsid, sizeof nsid);  // NSID
  std::memcpy(command + 40, &cdw10, sizeof cdw10);  // CDW10

  ::DWORD returned = 0;
  const ::BOOL ok = ::DeviceIoControl(drive, IOCTL_STORAGE_PROTOCOL_COMMAND, buffer.data(),
                                      static_cast<::DWORD>(buffer.size()), buffer.data(),
                                      static_cast<::DWORD>(buffer.size()), &returned, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : static_cast<DWORD>(::GetLastError());
  ::CloseHandle(drive);
  if (error != ERROR_SUCCESS) return error;
  // The driver's status of the command: anything but success is the
  // device's refusal (the engine reads the log before it starts, so a
  // self-test in progress is known without the completion's status).
  return record->ReturnStatus == kProtocolStatusSuccess ? ERROR_SUCCESS : ERROR_IO_DEVICE;
}

// The query's header, then the returned data in the same buffer.
DWORD Query(std::uint32_t diskNumber, ::STORAGE_PROPERTY_ID property, ::DWORD dataType, ::DWORD requestValue,
            std::uint8_t* data, std::size_t size) {
  ::HANDLE drive = OpenDrive(diskNumber);
  if (drive == INVALID_HANDLE_VALUE) return static_cast<DWORD>(::GetLastError());

  constexpr std::size_t kHeader = offsetof(::STORAGE_PROPERTY_QUERY, AdditionalParameters);
  constexpr std::size_t kData = kHeader + sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA);
  std::vector<std::uint8_t> buffer(kData + size);
  auto* query = reinterpret_cast<::STORAGE_PROPERTY_QUERY*>(buffer.data());
  query->PropertyId = property;
  query->QueryType = ::PropertyStandardQuery;
  auto* protocol = reinterpret_cast<::STORAGE_PROTOCOL_SPECIFIC_DATA*>(buffer.data() + kHeader);
  protocol->ProtocolType = ::ProtocolTypeNvme;
  protocol->DataType = dataType;
  protocol->ProtocolDataRequestValue = requestValue;
  protocol->ProtocolDataOffset = sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA);
  protocol->ProtocolDataLength = static_cast<::DWORD>(size);

  ::DWORD returned = 0;
  const ::BOOL ok = ::DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(),
                                      static_cast<::DWORD>(buffer.size()), buffer.data(),
                                      static_cast<::DWORD>(buffer.size()), &returned, nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : static_cast<DWORD>(::GetLastError());
  ::CloseHandle(drive);
  if (error != ERROR_SUCCESS) return error;

  // The reply is a STORAGE_PROTOCOL_DATA_DESCRIPTOR: its protocol data
  // follows, at the offset it names from the start of that record.
  constexpr std::size_t kReplyData = offsetof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData);
  if (returned < kReplyData + sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA)) return ERROR_IO_DEVICE;
  const auto* reply = reinterpret_cast<const ::STORAGE_PROTOCOL_SPECIFIC_DATA*>(buffer.data() + kReplyData);
  const std::size_t at = kReplyData + reply->ProtocolDataOffset;
  if (reply->ProtocolDataOffset < sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA) || reply->ProtocolDataLength < size ||
      at > buffer.size() || buffer.size() - at < size)
    return ERROR_IO_DEVICE;
  std::memcpy(data, buffer.data() + at, size);
  return ERROR_SUCCESS;
}

class QueryNvmeAdmin final : public backends::NvmeAdminBackend {
 public:
  bool Real() const override { return true; }

  DWORD ReadIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) const override {
    return Query(diskNumber, ::StorageAdapterProtocolSpecificProperty, ::NVMeDataTypeIdentify, kIdentifyController,
                 data.data(), data.size());
  }

  DWORD ReadHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) const override {
    return Query(diskNumber, ::StorageDeviceProtocolSpecificProperty, ::NVMeDataTypeLogPage, kHealthLog, page.data(),
                 page.size());
  }

  DWORD ReadSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) const override {
    return Query(diskNumber, ::StorageDeviceProtocolSpecificProperty, ::NVMeDataTypeLogPage, kSelfTestLog,
                 page.data(), page.size());
  }

  DWORD DeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) const override {
    return AdminCommand(diskNumber, kDeviceSelfTest, 0xFFFFFFFFu, code);
  }
};

}  // namespace

const backends::NvmeAdminBackend& backends::SystemNvmeAdmin() {
  static const QueryNvmeAdmin admin;
  return admin;
}

}  // namespace platform
