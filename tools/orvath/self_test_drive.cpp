// The drive's self-test over drive.h and nvme_admin.h (self_test_drive.h).
#include "tools/orvath/self_test_drive.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/drive_failure.h"
#include "platform/drive_list.h"
#include "platform/drive_logs.h"
#include "platform/nvme_admin.h"
#include "platform/process.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"

namespace orvath {
namespace {

using platform::BYTE;
using platform::DWORD;

constexpr std::size_t kSector = 512;
constexpr std::size_t kReplyHeader = 16;   // SENDCMDOUTPARAMS before the data
constexpr DWORD kIdentifyReplySize = 528;  // the header and one sector
// Receive copies 512 bytes from offset 16 of the reply, so a reply size passed to it must be at
// least 528 or the copy would read past the buffer.
constexpr DWORD kSmartReplySize = 531;

// The last-error code, and the drive's own reason when the request that
// just failed brought one (drive_failure.h).
std::string ErrorText(DWORD error) {
  // The failure detail belongs to the latest failed request, so this has to run before another
  // request goes to the drive. The numeric code comes in as an argument because the caller has
  // already saved it.
  const std::string detail = platform::DriveFailureText(platform::LastDriveFailure());
  return "error " + std::to_string(error) + (detail.empty() ? "" : " (" + detail + ")");
}

// A failed request: the drive (or its bridge or driver) does not take the
// request's kind at all, or it took it and failed.
Unable UnableOf(DWORD error) {
  switch (error) {
    case platform::ERROR_INVALID_FUNCTION:
    case platform::ERROR_NOT_SUPPORTED:
    case platform::ERROR_INVALID_PARAMETER: return Unable::NoPassThrough;
    default: return Unable::RequestFailed;
  }
}

// Identify data is an array of little-endian 16-bit words: word 82 is bytes 164 and 165, and the
// bytes 6Bh 34h give 346Bh.
std::uint16_t Word(const std::array<BYTE, kSector>& sector, std::size_t word) {
  return static_cast<std::uint16_t>(sector[2 * word] | sector[2 * word + 1] << 8);
}

// Fills the register record shared by IDENTIFY, the SMART reads and the self-test start. The
// sector number register carries the log address for a log read and the subcommand for a self-test
// start.
platform::SENDCMDINPARAMS SmartRecord(int diskNumber, DWORD bufferSize, BYTE features, BYTE sectorNumber,
                                      BYTE command) {
  platform::SENDCMDINPARAMS in{};
  in.cBufferSize = bufferSize;
  in.irDriveRegs.bFeaturesReg = features;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = sectorNumber;
  // A drive accepts SMART commands only with the signature in the two cylinder registers; IDENTIFY
  // takes no signature, so they stay 0 there.
  const bool smart = command == platform::SMART_CMD;
  in.irDriveRegs.bCylLowReg = smart ? platform::SMART_CYL_LOW : 0;
  in.irDriveRegs.bCylHighReg = smart ? platform::SMART_CYL_HI : 0;
  in.irDriveRegs.bDriveHeadReg = platform::DRIVE_HEAD_MASTER;
  in.irDriveRegs.bCommandReg = command;
  // The narrowing loses nothing, because OpenSelfTestDrive refuses numbers outside 0 to 255.
  in.bDriveNumber = static_cast<BYTE>(diskNumber);
  return in;
}

// The driver's status in a reply: 0, or the drive's error register
// after SMART_IDE_ERROR (the drive aborted the command).
DWORD DriverStatusOf(const BYTE* reply) { return reply[4] == 0 ? platform::ERROR_SUCCESS : platform::ERROR_IO_DEVICE; }

// Keeps the drive's handle open for the whole test and passes its requests through Receive (a
// sector back) or Send (no data back). Check has to run before RecommendedMinutes, since it is
// what fills in the two times.
class AtaDrive final : public SelfTestDrive {
 public:
  AtaDrive(platform::UniqueHandle drive, int diskNumber, platform::DriveDescriptor identity)
      : drive_(std::move(drive)), diskNumber_(diskNumber), identity_(std::move(identity)) {}

  bool Nvme() const override { return false; }
  const std::string& Model() const override { return identity_.model; }
  const std::string& Serial() const override { return identity_.serial; }

  // Goes from the general to the specific, so that the first missing condition gives the reason:
  // SMART present, SMART on, self-test offered, none running. The kind is not needed, as the same
  // capability bits are tested for both.
  std::optional<Unable> Check(int /*kind*/, std::string& detail) override {
    std::array<BYTE, kSector> identify{};
    if (DWORD error = Receive(0, 1, platform::ID_CMD, kIdentifyReplySize, identify); error != platform::ERROR_SUCCESS) {
      detail = "IDENTIFY DEVICE failed: " + ErrorText(error);
      return UnableOf(error);
    }
    if ((Word(identify, 82) & 0x0001) == 0) {
      detail = "the drive has no SMART feature set";
      return Unable::NotSupported;
    }
    if ((Word(identify, 85) & 0x0001) == 0) {
      detail = "SMART is turned off on the drive";
      return Unable::SmartDisabled;
    }
    std::array<BYTE, kSector> data{};
    if (DWORD error = Receive(platform::READ_ATTRIBUTES, 1, platform::SMART_CMD, kSmartReplySize, data);
        error != platform::ERROR_SUCCESS) {
      detail = "SMART READ DATA failed: " + ErrorText(error);
      return UnableOf(error);
    }
    // Both bits are required: bit 0 for the off-line command that starts a test, bit 4 for the
    // self-test itself. A value of 11h passes, 01h alone does not.
    if ((data[367] & 0x01) == 0 || (data[367] & 0x10) == 0) {
      detail = "the drive offers no self-test (SMART data byte 367)";
      return Unable::NotSupported;
    }
    shortMinutes_ = data[372];
    // FFh is an escape for times that do not fit in the byte; the time is then the little-endian
    // word at 375. Bytes 2Ch 01h there give 300 minutes.
    extendedMinutes_ = data[373] == 0xFF ? static_cast<int>(data[375] | data[376] << 8) : data[373];
    // A high nibble of Fh is a test in progress and the low nibble the tenths left: F4h gives 100
    // - 40, so "60 % done". Starting now could disturb that test, hence Busy.
    if ((data[363] >> 4) == 0x0F) {
      detail = std::to_string(100 - 10 * (data[363] & 0x0F)) + " % done";
      return Unable::Busy;
    }
    return std::nullopt;
  }

  std::optional<int> RecommendedMinutes(int kind) const override {
    const int minutes = kind == 2 ? extendedMinutes_ : shortMinutes_;
    // Zero stands for no recommendation, and is also the value before Check has run; the caller
    // then polls at its fallback pace.
    if (minutes <= 0) return std::nullopt;
    return minutes;
  }

  std::optional<Unable> Start(int kind, std::string& detail) override {
    return Send(kind == 2 ? platform::SMART_EXTENDED_SELFTEST_OFFLINE : platform::SMART_SHORT_SELFTEST_OFFLINE,
                detail);
  }

  std::optional<DriveStatus> Poll(std::string& detail) override {
    std::array<BYTE, kSector> data{};
    if (DWORD error = Receive(platform::READ_ATTRIBUTES, 1, platform::SMART_CMD, kSmartReplySize, data);
        error != platform::ERROR_SUCCESS) {
      detail = "SMART READ DATA failed: " + ErrorText(error);
      return std::nullopt;
    }
    const BYTE status = data[363];
    DriveStatus s;
    s.result = status >> 4;
    s.running = s.result == 0x0F;
    // While running, or after an ended run with a nonzero result, the low nibble counts the tenths
    // left. F9h is running at 10 %, 73h ended with result 7 at 70 %, and a result of 0 counts as
    // 100 % whatever the low nibble holds.
    s.percent = s.running || s.result != 0 ? 100 - 10 * (status & 0x0F) : 100;
    if (!s.running && s.result != 0) s.stoppedAt = s.percent;
    return s;
  }

  // A failed read is not reported as an error: RunOnDrive then takes the result from the last
  // status poll.
  std::optional<LogEntry> Newest() override {
    platform::AtaSector log{};
    if (Receive(platform::SMART_READ_LOG, platform::SMART_SELF_TEST_LOG, platform::SMART_CMD, kSmartReplySize, log) !=
        platform::ERROR_SUCCESS)
      return std::nullopt;
    const std::vector<platform::SelfTestLogEntry> entries = platform::DecodeAtaSelfTestLog(log);
    if (entries.empty()) return std::nullopt;
    LogEntry entry;
    // Without the mask a captive extended run, 82h, would not match the kind 2 that RunOnDrive
    // compares with.
    entry.kind = entries.front().kind & 0x7F;  // captive runs set bit 7
    entry.result = entries.front().result;
    // The address is passed on only for a nonzero result, since a run that passed has no failing
    // sector.
    if (entry.result != 0) entry.failingLba = entries.front().failingLba;
    return entry;
  }

 private:
  // Reads one sector from the drive. The output sector is written only on success, so after an
  // error it still holds what the caller put there.
  DWORD Receive(BYTE features, BYTE sectorNumber, BYTE command, DWORD replySize, std::array<BYTE, kSector>& sector) {
    platform::SENDCMDINPARAMS in = SmartRecord(diskNumber_, kSector, features, sectorNumber, command);
    std::vector<BYTE> reply(replySize, 0);
    DWORD returned = 0;
    if (!platform::DeviceIoControl(drive_.get(), platform::SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(),
                                   replySize, &returned, nullptr))
      return platform::GetLastError();
    // The control call can succeed although the drive aborted the command, so the status inside
    // the reply has to be checked before the data is used.
    if (DWORD error = DriverStatusOf(reply.data()); error != platform::ERROR_SUCCESS) return error;
    std::memcpy(sector.data(), reply.data() + kReplyHeader, kSector);
    return platform::ERROR_SUCCESS;
  }

  // Starts a test without transferring data: the buffer size is 0 and the reply is just the
  // header, which still covers the status byte at offset 4.
  std::optional<Unable> Send(BYTE subcommand, std::string& detail) {
    platform::SENDCMDINPARAMS in =
        SmartRecord(diskNumber_, 0, platform::EXECUTE_OFFLINE_DIAGS, subcommand, platform::SMART_CMD);
    std::array<BYTE, kReplyHeader> reply{};
    DWORD returned = 0;
    DWORD error = platform::ERROR_SUCCESS;
    if (!platform::DeviceIoControl(drive_.get(), platform::SMART_SEND_DRIVE_COMMAND, &in, sizeof in, reply.data(),
                                   static_cast<DWORD>(reply.size()), &returned, nullptr))
      error = platform::GetLastError();
    else
      error = DriverStatusOf(reply.data());
    if (error == platform::ERROR_SUCCESS) return std::nullopt;
    detail = "SMART EXECUTE OFF-LINE IMMEDIATE failed: " + ErrorText(error);
    // Busy and the aborted command must be picked out before UnableOf, which would turn both into
    // RequestFailed.
    if (error == platform::ERROR_BUSY) return Unable::Busy;
    if (error == platform::ERROR_IO_DEVICE) return Unable::NotSupported;  // the drive aborted it
    return UnableOf(error);
  }

  platform::UniqueHandle drive_;
  const int diskNumber_;
  const platform::DriveDescriptor identity_;
  int shortMinutes_ = 0;
  int extendedMinutes_ = 0;
};

// Holds no handle, unlike AtaDrive: its requests name the drive by number. Check fills in the
// extended time, and Poll keeps its last log page for Newest.
class NvmeDrive final : public SelfTestDrive {
 public:
  NvmeDrive(int diskNumber, platform::DriveDescriptor identity)
      : diskNumber_(static_cast<std::uint32_t>(diskNumber)), identity_(std::move(identity)) {}

  bool Nvme() const override { return true; }
  const std::string& Model() const override { return identity_.model; }
  const std::string& Serial() const override { return identity_.serial; }

  std::optional<Unable> Check(int /*kind*/, std::string& detail) override {
    platform::NvmeIdentifyData identify{};
    if (DWORD error = platform::ReadNvmeIdentifyController(diskNumber_, identify); error != platform::ERROR_SUCCESS) {
      detail = "Identify Controller failed: " + ErrorText(error);
      return UnableOf(error);
    }
    const std::uint16_t oacs = static_cast<std::uint16_t>(identify[256] | identify[257] << 8);
    if ((oacs & platform::kNvmeOacsSelfTest) == 0) {
      detail = "the controller has no Device Self-test (OACS bit 4)";
      return Unable::NotSupported;
    }
    // Little-endian minutes: 3Ch 00h is 60. Zero is kept and later reported as no recommendation.
    extendedMinutes_ = identify[316] | identify[317] << 8;
    platform::NvmeSelfTestLog log{};
    if (DWORD error = platform::ReadNvmeSelfTestLog(diskNumber_, log); error != platform::ERROR_SUCCESS) {
      detail = "the Device Self-test log failed: " + ErrorText(error);
      return UnableOf(error);
    }
    // A nonzero low nibble in byte 0 is an operation under way, and the low seven bits of byte 1
    // are its percentage: 2Dh reads as "45 % done".
    if ((log[0] & 0x0F) != 0) {
      detail = std::to_string(log[1] & 0x7F) + " % done";
      return Unable::Busy;
    }
    return std::nullopt;
  }

  std::optional<int> RecommendedMinutes(int kind) const override {
    // With this value PollMs arrives at a tenth of two minutes, 12 seconds between polls.
    if (kind != 2) return 2;  // a short self-test takes two minutes at most
    if (extendedMinutes_ <= 0) return std::nullopt;
    return extendedMinutes_;
  }

  std::optional<Unable> Start(int kind, std::string& detail) override {
    const DWORD error = platform::SendNvmeDeviceSelfTest(
        diskNumber_, kind == 2 ? platform::kNvmeExtendedSelfTest : platform::kNvmeShortSelfTest);
    if (error == platform::ERROR_SUCCESS) return std::nullopt;
    detail = "Device Self-test failed: " + ErrorText(error);
    // Tested first because UnableOf knows no busy case and would answer RequestFailed.
    if (error == platform::ERROR_BUSY) return Unable::Busy;
    return UnableOf(error);
  }

  std::optional<DriveStatus> Poll(std::string& detail) override {
    platform::NvmeSelfTestLog log{};
    if (DWORD error = platform::ReadNvmeSelfTestLog(diskNumber_, log); error != platform::ERROR_SUCCESS) {
      detail = "the Device Self-test log failed: " + ErrorText(error);
      return std::nullopt;
    }
    DriveStatus s;
    s.running = (log[0] & 0x0F) != 0;
    s.percent = s.running ? (log[1] & 0x7F) : 100;
    // Byte 4 opens the newest result entry, with the result in its low nibble and the test's kind
    // in the high one: 17h is a short test with result 7. The field is read only once nothing
    // runs, as until then it describes an earlier test.
    if (!s.running) s.result = log[4] & 0x0F;
    last_ = log;
    return s;
  }

  std::optional<LogEntry> Newest() override {
    platform::NvmeSelfTestLog page{};
    // If the fresh read fails, the page from the last successful Poll takes its place, so the
    // result of a finished test is not lost.
    if (platform::ReadNvmeSelfTestLog(diskNumber_, page) != platform::ERROR_SUCCESS) page = last_;
    const platform::SelfTestLog log = platform::DecodeNvmeSelfTestLog(page);
    // Only the newest slot counts: an unused one means no result yet.
    if ((page[4] & 0x0F) == 0x0F || log.entries.empty()) return std::nullopt;
    LogEntry entry;
    entry.kind = log.entries.front().kind;
    entry.result = log.entries.front().result;
    entry.failingLba = log.entries.front().failingLba;
    return entry;
  }

 private:
  const std::uint32_t diskNumber_;
  const platform::DriveDescriptor identity_;
  int extendedMinutes_ = 0;
  platform::NvmeSelfTestLog last_{};
};

}  // namespace

std::unique_ptr<SelfTestDrive> OpenSelfTestDrive(int diskNumber, Unable& unable, std::string& detail) {
  // The upper bound matches the one-byte drive number in the ATA command record.
  if (diskNumber < 0 || diskNumber > 255) {
    unable = Unable::NoDrive;
    detail = "no drive number " + std::to_string(diskNumber);
    return nullptr;
  }
  const std::u16string path = platform::ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(diskNumber));
  // Write access is requested because the SMART control codes need it, and sharing is allowed so
  // that a drive already in use can still be opened.
  platform::UniqueHandle drive(platform::CreateFileW(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                     platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                                     platform::OPEN_EXISTING, 0, nullptr));
  if (!platform::HandleTraits::Valid(drive.get())) {
    // Saved at once, before a later call can replace the last error.
    const DWORD error = platform::GetLastError();
    // Access denied means that the drive is there but may not be used, so it is not reported as
    // missing.
    unable = error == platform::ERROR_ACCESS_DENIED ? Unable::RequestFailed : Unable::NoDrive;
    const std::optional<platform::ListedDrive> listed = platform::ListedDriveOf(diskNumber);
    if (error == platform::ERROR_DRIVE_CHANGED && listed)
      detail = platform::DriveChangedText(*listed);
    else
      detail = "cannot open " + platform::ToUtf8(path) + ": " + ErrorText(error);
    return nullptr;
  }
  platform::DriveDescriptor identity;
  if (DWORD error = platform::QueryDriveDescriptor(drive.get(), identity); error != platform::ERROR_SUCCESS) {
    unable = UnableOf(error);
    detail = "the storage property query failed: " + ErrorText(error);
    return nullptr;
  }
  // The NVMe object takes no handle, so the one opened here closes on return; the ATA object below
  // takes ownership of it instead.
  if (identity.nvme) return std::make_unique<NvmeDrive>(diskNumber, std::move(identity));
  return std::make_unique<AtaDrive>(std::move(drive), diskNumber, std::move(identity));
}

}  // namespace orvath
