// The drive front (drive_front.h): the Windows calls of drive.h read and
// answered once, for every world that has a drive provider.
#include "platform/devices/drive_front.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/devices/drive_requests.h"
#include "platform/drive.h"
#include "platform/drive_failure.h"
#include "platform/object_handles.h"
#include "platform/process.h"
#include "platform/test_hooks.h"

namespace platform::devices {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The cylinder registers become the middle and high LBA bytes, and the sector number the low one.
// The error register stays 0, as it is only an output.
AtaRegisters RegistersOf(const IDEREGS& r) {
  AtaRegisters registers;
  registers.features = r.bFeaturesReg;
  registers.count = r.bSectorCountReg;
  registers.lbaLow = r.bSectorNumberReg;
  registers.lbaMid = r.bCylLowReg;
  registers.lbaHigh = r.bCylHighReg;
  registers.device = r.bDriveHeadReg;
  registers.command = r.bCommandReg;
  return registers;
}

// These strings are the names that reach the hook point and the session's FaultOf. Changing one
// here alone would cut the request off from the faults set under that name.
const char* NameOf(drive_requests::AtaRequest request) {
  switch (request) {
    case drive_requests::AtaRequest::Identify: return "identify";
    case drive_requests::AtaRequest::SmartReadData: return "smartReadData";
    case drive_requests::AtaRequest::SmartReadThresholds: return "smartReadThresholds";
    case drive_requests::AtaRequest::SmartReadSelfTestLog: return "smartReadLog";
  }
  return "";
}

// An open drive: the handle's object. The descriptor is made once, from
// the identity the drive gave when it was opened, so that its header and
// its whole agree.
class DriveObject final : public handles::Object {
 public:
  DriveObject(const DriveFront& front, int diskNumber, DWORD access, std::unique_ptr<DriveSession> session,
              std::vector<BYTE> descriptor)
      : front(front), diskNumber_(diskNumber), access_(access), session_(std::move(session)),
        descriptor_(std::move(descriptor)) {}

  handles::ObjectKind Kind() const override { return handles::ObjectKind::Drive; }
  bool HoldsSystemObject() const override { return session_->HoldsSystemObject(); }

  // Each request goes the same way: its record is checked, Admit lets it through or fails it, the
  // session runs the command where there is one, and the reply is written last.
  BOOL Request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    switch (code) {
      case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(in, inSize, out, outSize, returned);
      case SMART_RCV_DRIVE_DATA: return ReceiveDriveData(in, inSize, out, outSize, returned);
      case SMART_SEND_DRIVE_COMMAND: return SendDriveCommand(in, inSize, out, outSize, returned);
      default: return Fail(ERROR_INVALID_PARAMETER);
    }
  }

  const DriveFront& front;

 private:
  // The one property a drive knows: its device descriptor.
  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    // The check sets the last error itself, so a plain FALSE is enough here.
    const auto reply = drive_requests::CheckPropertyQuery(in, inSize, out, outSize, descriptor_.size());
    if (!reply) return FALSE;
    if (!Admit(*reply == drive_requests::PropertyReply::Header ? "busQueryHeader" : "busQueryDescriptor"))
      return FALSE;
    // outSize is by now either the header's size or the whole descriptor's, so the copy stays
    // within descriptor_. The short reply is the start of the same bytes, and its Size field tells
    // the caller how large a buffer to bring for the whole.
    std::memcpy(out, descriptor_.data(), outSize);
    *returned = outSize;
    return TRUE;
  }

  BOOL ReceiveDriveData(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    // access_ is what the handle was opened with. A drive opened without both read and write
    // access still answers property queries but is refused here.
    const auto ata = drive_requests::CheckDriveData(access_, diskNumber_, in, inSize, out, outSize, command);
    if (!ata || !Admit(NameOf(*ata))) return FALSE;
    AtaRegisters registers = RegistersOf(command.irDriveRegs);
    // Zeroed first, as AtaPioIn promises its implementations. The data goes through this local
    // sector, so a failed command leaves the caller's buffer untouched.
    AtaSector sector{};
    if (const DWORD error = session_->AtaPioIn(registers, sector); error != ERROR_SUCCESS) return Fail(error);
    drive_requests::WriteDriveDataReply(out, sector.data(), returned);
    return TRUE;
  }

  // SMART EXECUTE OFF-LINE IMMEDIATE: a self-test's start or its abort.
  BOOL SendDriveCommand(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    SENDCMDINPARAMS command;
    const auto subcommand = drive_requests::CheckSendCommand(access_, diskNumber_, in, inSize, out, outSize, command);
    // The short and the extended self-test share one request name; only the abort has its own. A
    // fault on "smartExecuteOffline" therefore stops both starts but still lets a running test be
    // aborted.
    if (!subcommand ||
        !Admit(*subcommand == SMART_ABORT_OFFLINE_SELFTEST ? "smartAbortSelfTest" : "smartExecuteOffline"))
      return FALSE;
    // The session gets its own copy of the registers. What the device leaves in them is not passed
    // back to the caller.
    AtaRegisters registers = RegistersOf(command.irDriveRegs);
    if (const DWORD error = session_->AtaNonData(registers); error != ERROR_SUCCESS) return Fail(error);
    drive_requests::WriteSendCommandReply(out, returned);
    return TRUE;
  }

  // The request's hook point, then the fault the world gives it, if any.
  bool Admit(const char* request) const {
    // Reached before the fault is looked up, so a request that is about to fail passes its hook
    // point too.
    test_hooks::Reach(test_hooks::Point::DriveRequest, request);
    const std::optional<RequestFault> fault = session_->FaultOf(request);
    if (!fault) return true;
    if (fault->detail) SetLastDriveFailure(*fault->detail);
    // Set last, so that recording the drive's reason cannot replace the error code the caller
    // reads.
    SetLastError(fault->error);
    return false;
  }

  const int diskNumber_;
  const DWORD access_;
  const std::unique_ptr<DriveSession> session_;
  const std::vector<BYTE> descriptor_;
};

}  // namespace

// Opens the session, builds the descriptor from its identity and puts both behind a handle. Only
// an existing drive can be opened, without a template; the share mode, security attributes and
// flags have no effect.
HANDLE DriveFront::CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                               SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                               DWORD /*dwFlagsAndAttributes*/, HANDLE hTemplateFile) const {
  if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr)
    return FailOpen(ERROR_INVALID_PARAMETER);
  const std::optional<int> number = drive_requests::DiskNumberOf(lpFileName);
  if (!number) return FailOpen(ERROR_FILE_NOT_FOUND);
  DWORD error = ERROR_SUCCESS;
  // The provider reports its reason through error, which is read only when no session comes back.
  std::unique_ptr<DriveSession> session = provider_.Open(*number, dwDesiredAccess, error);
  if (!session) return FailOpen(error);
  test_hooks::Reach(test_hooks::Point::DriveRequest, "open");
  // Faults belong to a session, so the drive has to be opened before its "open" fault can be
  // known. On a fault the session is destroyed on return.
  if (const std::optional<RequestFault> fault = session->FaultOf("open")) return FailOpen(fault->error);

  std::shared_ptr<DriveObject> object;
  try {
    const DriveIdentity& identity = session->Identity();
    // Built while session still owns the drive: the move into the object below leaves this pointer
    // null.
    std::vector<BYTE> descriptor = drive_requests::DeviceDescriptor(identity.model, identity.firmware,
                                                                    identity.serial, identity.busType,
                                                                    identity.removable);
    object = std::make_shared<DriveObject>(*this, *number, dwDesiredAccess, std::move(session),
                                           std::move(descriptor));
  } catch (const std::bad_alloc&) {
    return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
  }
  // A failed open is INVALID_HANDLE_VALUE for callers of CreateFileW, so the null from the handle
  // table is translated.
  HANDLE handle = handles::AddObject(std::move(object));
  return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

BOOL DriveFront::DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                                 void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const {
  // Holding the object keeps the session alive until the request ends, even if another thread
  // closes the handle in the meantime.
  auto drive = handles::FindObjectAs<DriveObject>(hDevice, handles::ObjectKind::Drive);
  if (!drive) return FALSE;
  return drive->Request(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned);
}

// True only for a drive object whose front is this very one, compared by address. The last error
// is put back, so asking does not disturb the caller's.
bool DriveFront::Owns(HANDLE handle) const {
  const DWORD error = GetLastError();
  auto drive = std::dynamic_pointer_cast<DriveObject>(handles::FindObject(handle, handles::ObjectKind::Drive));
  SetLastError(error);
  return drive != nullptr && &drive->front == this;
}

}  // namespace platform::devices
