// What every drive backend shares about the requests of drive.h: reading a
// drive path, the device descriptor's bytes, and the strict checks each
// request goes through, so that a request a real drive would misread fails
// the same way, with ERROR_INVALID_PARAMETER, whichever backend answers.
// Platform-internal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/types.h"

namespace platform::drive_requests {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kReplyHeaderSize = offsetof(SENDCMDOUTPARAMS, bBuffer);  // 16
inline constexpr DWORD kIdentifyReplySize = kReplyHeaderSize + kSectorSize;           // 528
inline constexpr DWORD kSmartReplySize = 531;

// The disk number of "\\.\PHYSICALDRIVE<n>": device names ignore letter
// case; n is decimal without sign or leading zeros, as "%d" writes it.
std::optional<int> DiskNumberOf(const char16_t* path);

// The STORAGE_DEVICE_DESCRIPTOR with the product, revision and serial
// texts after its fixed part, so that its Size is no fixed number.
std::vector<BYTE> DeviceDescriptor(const std::string& model, const std::string& firmware, const std::string& serial,
                                   DWORD busType, bool removable);

// The one property query a drive answers: the device descriptor, as a
// standard query, into its header alone or into the whole descriptor.
enum class PropertyReply { Header, Descriptor };
// Sets ERROR_INVALID_PARAMETER and answers none for any other query.
std::optional<PropertyReply> CheckPropertyQuery(const void* in, DWORD inSize, const void* out, DWORD outSize,
                                                std::size_t descriptorSize);

// The ATA commands SMART_RCV_DRIVE_DATA carries; SMART READ LOG only for
// the self-test log (06h), one sector.
enum class AtaRequest { Identify, SmartReadData, SmartReadThresholds, SmartReadSelfTestLog };
// Checks a SMART_RCV_DRIVE_DATA request to the drive diskNumber opened
// with access: a handle for reading and writing (else
// ERROR_ACCESS_DENIED), a 33-byte SENDCMDINPARAMS for a 512-byte buffer
// with the drive's own number and zeroed reserved bytes, and a reply
// buffer of the command's size (else ERROR_INVALID_PARAMETER). Fills
// command with the request's record.
std::optional<AtaRequest> CheckDriveData(DWORD access, int diskNumber, const void* in, DWORD inSize, const void* out,
                                         DWORD outSize, SENDCMDINPARAMS& command);

// The reply of SMART_SEND_DRIVE_COMMAND: the SENDCMDOUTPARAMS header alone.
inline constexpr DWORD kSendReplySize = kReplyHeaderSize;
// The one command SMART_SEND_DRIVE_COMMAND carries: SMART EXECUTE
// OFF-LINE IMMEDIATE with the short or extended self-test or the abort.
// Checks as CheckDriveData, with buffer size 0 and a reply of
// kSendReplySize; answers the subcommand (SMART_SHORT_SELFTEST_OFFLINE,
// SMART_EXTENDED_SELFTEST_OFFLINE or SMART_ABORT_OFFLINE_SELFTEST).
std::optional<BYTE> CheckSendCommand(DWORD access, int diskNumber, const void* in, DWORD inSize, const void* out,
                                     DWORD outSize, SENDCMDINPARAMS& command);
// Writes the reply to SMART_SEND_DRIVE_COMMAND: the driver's status, no error.
void WriteSendCommandReply(void* out, DWORD* returned);

// Writes the reply to a drive-data request: the driver's status (no
// error) and the kSectorSize bytes the drive returned.
void WriteDriveDataReply(void* out, const BYTE* sector, DWORD* returned);

}  // namespace platform::drive_requests
