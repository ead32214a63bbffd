// NVMe admin reads on Windows (nvme_admin.h): the protocol-specific query
// of IOCTL_STORAGE_QUERY_PROPERTY, which the inbox NVMe driver answers for
// Identify (adapter property) and log pages (device property) without
// administrator-only pass-through.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/service_backends.h"

#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace {

constexpr ::DWORD kIdentifyController = 1;  // CNS
constexpr ::DWORD kHealthLog = 0x02;

// The query's header, then the returned data in the same buffer.
DWORD Query(std::uint32_t diskNumber, ::STORAGE_PROPERTY_ID property, ::DWORD dataType, ::DWORD requestValue,
            std::uint8_t* data, std::size_t size) {
  if (diskNumber > 255) return ERROR_FILE_NOT_FOUND;
  const std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(diskNumber);
  ::HANDLE drive = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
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
};

}  // namespace

const backends::NvmeAdminBackend& backends::SystemNvmeAdmin() {
  static const QueryNvmeAdmin admin;
  return admin;
}

}  // namespace platform
