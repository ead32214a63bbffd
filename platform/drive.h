// Physical drives and the requests sent to them.
//
// CreateFileW opens a drive by its device path "\\.\PHYSICALDRIVE<n>";
// DeviceIoControl sends it a control request. Results and last-error codes
// follow the Windows calls; the handle is closed with CloseHandle and the
// reason of a failure read with GetLastError (process.h).
//
// A drive of a number the device list names is checked as it is opened:
// the drive behind the number must still give the listed serial, else the
// open fails with ERROR_DRIVE_CHANGED (drive_list.h).
//
// On Linux and on the simulated machine one front (devices/drive_front.h)
// reads these calls for both, over a provider of each world: the Linux
// drives (the n-th whole disk, or the disk the device list placed under n,
// over sysfs and SG_IO; docs/real-hardware.md) and the simulated machine's
// drive view (the drive behind the disk number, as it was when the handle
// was opened). The front knows only the requests the SMART log run and the
// self-test send, and checks their bytes strictly, so that a request that
// a real drive would misread fails on either, with ERROR_INVALID_PARAMETER:
// - IOCTL_STORAGE_QUERY_PROPERTY: a zeroed 12-byte STORAGE_PROPERTY_QUERY
//   for the device property (standard query), answered either into an
//   8-byte STORAGE_DESCRIPTOR_HEADER or into a buffer of exactly the
//   descriptor's full size;
// - SMART_RCV_DRIVE_DATA: a 33-byte SENDCMDINPARAMS with buffer size 512,
//   the drive's own number and zeroed reserved bytes, carrying IDENTIFY
//   DEVICE (reply of 528 bytes), SMART READ DATA or SMART READ ATTRIBUTE
//   THRESHOLDS (replies of 531 bytes); it needs a handle opened for
//   reading and writing (ERROR_ACCESS_DENIED otherwise).
// - SMART_RCV_DRIVE_DATA with SMART READ LOG of the self-test log (06h,
//   one sector; reply of 531 bytes);
// - SMART_SEND_DRIVE_COMMAND: SMART EXECUTE OFF-LINE IMMEDIATE with the
//   short (1) or extended (2) self-test, or its abort (127), in a 33-byte
//   SENDCMDINPARAMS with buffer size 0; the reply is the 16-byte
//   SENDCMDOUTPARAMS header. Needs reading and writing access too.
// The simulated drive runs the self-test it is asked for (sim/self_test_runs.h).
// Any other control code is refused. A request the world names a fault
// for (the simulated drive view's failures) fails with the last-error code
// given there, after its hook point (test_hooks.h). The share mode is not
// enforced: any number of handles may be open on one drive. A simulated
// machine that cannot be read raises its PlatformError from
// CreateFileW.
#pragma once

#include <cstddef>

#include "platform/process.h"
#include "platform/types.h"

namespace platform {

// CreateFileW arguments.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;

// Control codes.
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;
inline constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088u;
inline constexpr DWORD SMART_SEND_DRIVE_COMMAND = 0x0007C084u;

// Last-error codes of drive requests.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;  // the drive does not take the request's kind
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_BUSY = 170;        // a self-test is already running
inline constexpr DWORD ERROR_IO_DEVICE = 1117;  // the command failed on the device

// IOCTL_STORAGE_QUERY_PROPERTY records.
inline constexpr DWORD StorageDeviceProperty = 0;  // STORAGE_PROPERTY_ID
inline constexpr DWORD PropertyStandardQuery = 0;  // STORAGE_QUERY_TYPE

struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};

struct STORAGE_DESCRIPTOR_HEADER {
  DWORD Version;
  DWORD Size;  // of the whole descriptor, with the texts after it
};

struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;  // offsets of zero-terminated texts in the descriptor; 0 for none
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;  // STORAGE_BUS_TYPE
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);

// SMART_RCV_DRIVE_DATA records: byte-packed, as the driver reads them.
#pragma pack(push, 1)
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};

struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};

struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};

struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];  // the sector the drive returned starts here
};
#pragma pack(pop)

static_assert(sizeof(IDEREGS) == 8);
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == 16);

// ATA commands and register values carried by SMART_RCV_DRIVE_DATA.
inline constexpr BYTE ID_CMD = 0xEC;           // IDENTIFY DEVICE
inline constexpr BYTE SMART_CMD = 0xB0;        // SMART, sub-command in the features register
inline constexpr BYTE READ_ATTRIBUTES = 0xD0;  // SMART READ DATA
inline constexpr BYTE READ_THRESHOLDS = 0xD1;  // SMART READ ATTRIBUTE THRESHOLDS
inline constexpr BYTE EXECUTE_OFFLINE_DIAGS = 0xD4;  // SMART EXECUTE OFF-LINE IMMEDIATE
inline constexpr BYTE SMART_READ_LOG = 0xD5;         // SMART READ LOG
inline constexpr BYTE SMART_SELF_TEST_LOG = 0x06;    // the log address of the self-test log
// EXECUTE OFF-LINE IMMEDIATE subcommands (in the sector number register).
inline constexpr BYTE SMART_SHORT_SELFTEST_OFFLINE = 1;
inline constexpr BYTE SMART_EXTENDED_SELFTEST_OFFLINE = 2;
inline constexpr BYTE SMART_ABORT_OFFLINE_SELFTEST = 127;
inline constexpr BYTE SMART_CYL_LOW = 0x4F;
inline constexpr BYTE SMART_CYL_HI = 0xC2;
inline constexpr BYTE DRIVE_HEAD_MASTER = 0xA0;
inline constexpr DWORD IDENTIFY_BUFFER_SIZE = 512;
inline constexpr DWORD READ_ATTRIBUTE_BUFFER_SIZE = 512;
inline constexpr DWORD READ_THRESHOLD_BUFFER_SIZE = 512;

// Opens a drive. INVALID_HANDLE_VALUE on failure (ERROR_FILE_NOT_FOUND
// when there is no drive behind the path). The sim backend takes only
// drive paths, with OPEN_EXISTING and no template.
HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// A synchronous control request on an open drive: lpOverlapped must be
// null and lpBytesReturned given.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                     void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned, void* lpOverlapped);

}  // namespace platform
