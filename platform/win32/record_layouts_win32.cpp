// The records the Windows backend hands to the system or reads back from
// it, checked at compile time against their documented layout (64-bit
// Windows), where no Windows runs to show a wrong one. The platform's own
// declarations (drive.h, devnode.h) are what the logic fills and what
// DeviceIoControl passes on unchanged, so each field's offset must be the
// documented one; mingw-w64's declarations are held to the same numbers,
// so a difference between the two is a build error rather than a request
// the driver misreads.
#include <cstddef>

#include "platform/devnode.h"
#include "platform/drive.h"

// The platform's control codes, taken before windows.h makes their names
// macros.
namespace platform::own_codes {
constexpr DWORD kQueryProperty = IOCTL_STORAGE_QUERY_PROPERTY;
constexpr DWORD kReceiveDriveData = SMART_RCV_DRIVE_DATA;
constexpr DWORD kSendDriveCommand = SMART_SEND_DRIVE_COMMAND;
}  // namespace platform::own_codes

#include "platform/win32/storage_protocol_command_win32.h"

#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include <devpropdef.h>

namespace platform {
namespace {

static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit Windows");

// A field at its documented offset in the platform's record and in the
// system's.
#define SD_FIELD_AT(record, field, offset)                                               \
  static_assert(offsetof(platform::record, field) == (offset), #record "." #field);       \
  static_assert(offsetof(::record, field) == (offset), "mingw-w64 " #record "." #field)
#define SD_SIZE_IS(record, size)                                        \
  static_assert(sizeof(platform::record) == (size), #record " size");   \
  static_assert(sizeof(::record) == (size), "mingw-w64 " #record " size")

// IOCTL_STORAGE_QUERY_PROPERTY: the query and the device descriptor.
SD_FIELD_AT(STORAGE_PROPERTY_QUERY, PropertyId, 0);
SD_FIELD_AT(STORAGE_PROPERTY_QUERY, QueryType, 4);
SD_FIELD_AT(STORAGE_PROPERTY_QUERY, AdditionalParameters, 8);
SD_SIZE_IS(STORAGE_PROPERTY_QUERY, 12);
SD_FIELD_AT(STORAGE_DESCRIPTOR_HEADER, Version, 0);
SD_FIELD_AT(STORAGE_DESCRIPTOR_HEADER, Size, 4);
SD_SIZE_IS(STORAGE_DESCRIPTOR_HEADER, 8);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, Version, 0);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, Size, 4);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, DeviceType, 8);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, DeviceTypeModifier, 9);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia, 10);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing, 11);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset, 12);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset, 16);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset, 20);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset, 24);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, BusType, 28);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength, 32);
SD_FIELD_AT(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties, 36);
SD_SIZE_IS(STORAGE_DEVICE_DESCRIPTOR, 40);

// SMART_RCV_DRIVE_DATA and SMART_SEND_DRIVE_COMMAND: byte-packed records.
SD_FIELD_AT(IDEREGS, bFeaturesReg, 0);
SD_FIELD_AT(IDEREGS, bSectorCountReg, 1);
SD_FIELD_AT(IDEREGS, bSectorNumberReg, 2);
SD_FIELD_AT(IDEREGS, bCylLowReg, 3);
SD_FIELD_AT(IDEREGS, bCylHighReg, 4);
SD_FIELD_AT(IDEREGS, bDriveHeadReg, 5);
SD_FIELD_AT(IDEREGS, bCommandReg, 6);
SD_FIELD_AT(IDEREGS, bReserved, 7);
SD_SIZE_IS(IDEREGS, 8);
SD_FIELD_AT(SENDCMDINPARAMS, cBufferSize, 0);
SD_FIELD_AT(SENDCMDINPARAMS, irDriveRegs, 4);
SD_FIELD_AT(SENDCMDINPARAMS, bDriveNumber, 12);
SD_FIELD_AT(SENDCMDINPARAMS, bReserved, 13);
SD_FIELD_AT(SENDCMDINPARAMS, dwReserved, 16);
SD_FIELD_AT(SENDCMDINPARAMS, bBuffer, 32);
SD_SIZE_IS(SENDCMDINPARAMS, 33);
SD_FIELD_AT(DRIVERSTATUS, bDriverError, 0);
SD_FIELD_AT(DRIVERSTATUS, bIDEError, 1);
SD_FIELD_AT(DRIVERSTATUS, bReserved, 2);
SD_FIELD_AT(DRIVERSTATUS, dwReserved, 4);
SD_SIZE_IS(DRIVERSTATUS, 12);
SD_FIELD_AT(SENDCMDOUTPARAMS, cBufferSize, 0);
SD_FIELD_AT(SENDCMDOUTPARAMS, DriverStatus, 4);
SD_FIELD_AT(SENDCMDOUTPARAMS, bBuffer, 16);
SD_SIZE_IS(SENDCMDOUTPARAMS, 17);

// Device nodes: the backend copies between the platform's records and the
// system's field by field, so only the documented layout binds each.
SD_FIELD_AT(GUID, Data1, 0);
SD_FIELD_AT(GUID, Data2, 4);
SD_FIELD_AT(GUID, Data3, 6);
SD_FIELD_AT(GUID, Data4, 8);
SD_SIZE_IS(GUID, 16);
SD_FIELD_AT(SP_DEVINFO_DATA, cbSize, 0);
SD_FIELD_AT(SP_DEVINFO_DATA, ClassGuid, 4);
SD_FIELD_AT(SP_DEVINFO_DATA, DevInst, 20);
SD_FIELD_AT(SP_DEVINFO_DATA, Reserved, 24);
SD_SIZE_IS(SP_DEVINFO_DATA, 32);
SD_FIELD_AT(DEVPROPKEY, fmtid, 0);
SD_FIELD_AT(DEVPROPKEY, pid, 16);
SD_SIZE_IS(DEVPROPKEY, 20);

#undef SD_FIELD_AT
#undef SD_SIZE_IS

// NVMe: the protocol-specific query and its reply are mingw-w64's own
// records; the protocol command record is the backend's.
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolType) == 0);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, DataType) == 4);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestValue) == 8);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue) == 12);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset) == 16);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength) == 20);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, FixedProtocolReturnData) == 24);
static_assert(offsetof(::STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue4) == 36);
static_assert(sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA) == 40);
static_assert(offsetof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR, Version) == 0);
static_assert(offsetof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR, Size) == 4);
static_assert(offsetof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) == 8);
static_assert(sizeof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR) == 48);

using win32::StorageProtocolCommand;
static_assert(offsetof(StorageProtocolCommand, Version) == 0);
static_assert(offsetof(StorageProtocolCommand, Length) == 4);
static_assert(offsetof(StorageProtocolCommand, ProtocolType) == 8);
static_assert(offsetof(StorageProtocolCommand, Flags) == 12);
static_assert(offsetof(StorageProtocolCommand, ReturnStatus) == 16);
static_assert(offsetof(StorageProtocolCommand, ErrorCode) == 20);
static_assert(offsetof(StorageProtocolCommand, CommandLength) == 24);
static_assert(offsetof(StorageProtocolCommand, ErrorInfoLength) == 28);
static_assert(offsetof(StorageProtocolCommand, DataToDeviceTransferLength) == 32);
static_assert(offsetof(StorageProtocolCommand, DataFromDeviceTransferLength) == 36);
static_assert(offsetof(StorageProtocolCommand, TimeOutValue) == 40);
static_assert(offsetof(StorageProtocolCommand, ErrorInfoOffset) == 44);
static_assert(offsetof(StorageProtocolCommand, DataToDeviceBufferOffset) == 48);
static_assert(offsetof(StorageProtocolCommand, DataFromDeviceBufferOffset) == 52);
static_assert(offsetof(StorageProtocolCommand, CommandSpecific) == 56);
static_assert(offsetof(StorageProtocolCommand, Reserved0) == 60);
static_assert(offsetof(StorageProtocolCommand, FixedProtocolReturnData) == 64);
static_assert(offsetof(StorageProtocolCommand, Reserved1) == 68);
static_assert(offsetof(StorageProtocolCommand, Command) == 80);

// The control codes the platform names, as mingw-w64 builds them.
static_assert(own_codes::kQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY);
static_assert(own_codes::kReceiveDriveData == SMART_RCV_DRIVE_DATA);
static_assert(own_codes::kSendDriveCommand == SMART_SEND_DRIVE_COMMAND);
static_assert(IOCTL_STORAGE_PROTOCOL_COMMAND == 0x002DD3C0u);

}  // namespace
}  // namespace platform
