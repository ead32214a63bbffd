/*
 * Finds out why a command could not do its work and reports it as a CommandError with a fitting
 * exit code. The causes are probed afresh: a trial file is written, the engine is started without
 * arguments, the inventory queries are repeated, or the drive is opened and the error code read.
 * The functions whose names end in Problem return a text, empty when nothing is wrong, and the
 * others throw. Order matters in the Explain functions, since the first cause found is the one
 * reported.
 */
#include "cli/failure_causes.h"

#include <optional>
#include <string>

#include "cli/cli_commands.h"
#include "cli/exit_codes.h"
#include "engine/engine_command.h"
#include "platform/drive.h"
#include "platform/drive_list.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "wrapper/device_discovery.h"

namespace storagediag_cli {
namespace {

// A bare name, so the file is made in the current directory, the same one NotWritable names.
constexpr char16_t kWriteCheck[] = u"storagediag-write-check.tmp";

std::string NotWritable(const std::string& why) {
  return "the working folder is not writable: " + platform::ToUtf8(platform::GetCurrentDirectoryW()) + ": " + why;
}

// The search is case-sensitive, so both spellings of the first letter are tried.
bool SaysAccessDenied(const std::string& message) {
  return message.find("Access denied") != std::string::npos || message.find("access denied") != std::string::npos;
}

}  // namespace

// Bytes, not only a name: a full disk still takes an empty file.
constexpr std::size_t kWriteCheckBytes = 64 * 1024;

// Returns the text instead of throwing, so that ExplainSmartFailure can put its own words in front
// of it.
std::string WorkingFolderProblem() {
  try {
    platform::WriteWholeFile(kWriteCheck, std::string(kWriteCheckBytes, '\n'));
  } catch (const platform::PlatformError& error) {
    return NotWritable(error.message());
  }
  // Reached only after a successful write; the trial file must not stay behind in the user's
  // folder.
  platform::DeleteFileW(kWriteCheck);
  return "";
}

void CheckWorkingFolder() {
  if (std::string problem = WorkingFolderProblem(); !problem.empty())
    throw CommandError{kExitNotWritable, problem};
}

// Empty means that the engine could be started, whatever it did afterwards; its exit code is not
// read.
std::string EngineStartProblem() {
  const std::u16string program = Diagnostic::engine_command::EngineProgramPath();
  // No words: the engine says how it is called and ends, on no stream.
  std::u16string commandLine = Diagnostic::engine_command::kEngineProgram;
  platform::STARTUPINFOW startup{};
  // CreateProcessW tells the version of the structure by this size.
  startup.cb = sizeof(startup);
  // The flags make the fields count: wShowWindow hides the window, and the standard handles, left
  // null by the initialization above, give the engine no streams.
  startup.dwFlags = platform::STARTF_USESHOWWINDOW | platform::STARTF_USESTDHANDLES;
  startup.wShowWindow = platform::SW_HIDE;
  platform::PROCESS_INFORMATION process{};
  // The command line goes in as data() of a local string because CreateProcessW may write to that
  // buffer; a constant must not be passed.
  if (!platform::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, platform::FALSE, 0, nullptr,
                                nullptr, &startup, &process))
    return platform::LastErrorText(platform::GetLastError());
  // Both handles belong to this process and are closed on return; the raw values stay usable until
  // then.
  platform::UniqueHandle processHandle(process.hProcess);
  platform::UniqueHandle threadHandle(process.hThread);
  // An engine still running after 10 seconds is ended so that the probe leaves no process behind.
  // It did start, so this is no problem to report.
  if (platform::WaitForSingleObject(process.hProcess, 10000) != platform::WAIT_OBJECT_0)
    platform::TerminateProcess(process.hProcess, 1);
  return "";
}

// A file that is not there is fine; only one that exists and resists deletion throws.
void RemoveStale(const std::u16string& file) {
  if (platform::FileExists(file) && !platform::DeleteFileW(file))
    throw CommandError{kExitNotWritable, NotWritable(platform::ToUtf8(file) + " cannot be replaced")};
}

void ExplainEmptyDiscovery() {
  // A missing configuration file points to the engine's side, an existing one to the inventory. A
  // file left over from an earlier run would therefore skip the folder and engine checks.
  if (!platform::FileExists(StorageDiag::kConfigurationFile)) {
    // The folder is checked before the engine, because an engine that starts well still leaves no
    // file in a folder it cannot write to.
    if (std::string problem = WorkingFolderProblem(); !problem.empty())
      throw CommandError{kExitNotWritable, problem};
    if (std::string problem = EngineStartProblem(); !problem.empty())
      throw CommandError{kExitEngineFailed, "the disk test engine Orvath.exe could not be started: " + problem};
    throw CommandError{kExitEngineFailed,
                       "the disk test engine Orvath.exe could not be started, or ended without writing " +
                           platform::ToUtf8(StorageDiag::kConfigurationFile) +
                           " (--verbose shows the system's messages)"};
  }
  // The rows are of no interest, only whether a query fails. When both are answered the function
  // returns normally, and the list is empty for no cause found here.
  for (const char16_t* query : {u"SELECT * FROM Win32_DiskDrive", u"SELECT * FROM Win32_PhysicalMedia"}) {
    try {
      platform::QueryWmi(platform::kWmiDefaultNamespace, query);
    } catch (const platform::PlatformError& error) {
      ThrowQueryFailure("the inventory query failed", error.message());
    }
  }
}

std::string AccessDeniedMessage(bool simulated) {
  // Advice about root and device nodes would not help with simulated drives.
  if (simulated) return "access to the drive was denied";
  return "needs root: the drives answer access denied; run it as root, or give the program CAP_SYS_RAWIO "
         "and read/write access to the device nodes (/dev/sd*, /dev/nvme*); on Windows, as an administrator";
}

namespace {

// What opening the drive as the SMART log run opens it answers: 0, or the
// last-error code.
platform::DWORD OpenError(int driveNumber) {
  // Drive 3 becomes \\.\PHYSICALDRIVE3; each backslash is doubled in the literal.
  const std::u16string path = u"\\\\.\\PHYSICALDRIVE" + platform::ToUtf16(std::to_string(driveNumber));
  // Clears what an earlier call left, so that the code read below belongs to this opening.
  platform::SetLastError(0);
  platform::UniqueHandle drive(platform::CreateFileW(
      path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
      nullptr, platform::OPEN_EXISTING, 0, nullptr));
  // The return value is fixed before the handle is closed, so closing cannot change the error
  // code.
  return drive ? 0 : platform::GetLastError();
}

// The drive behind the number is not the one the device list named.
[[noreturn]] void ThrowDriveChanged(int driveNumber) {
  const std::optional<platform::ListedDrive> listed = platform::ListedDriveOf(driveNumber);
  // Without a listed drive for the number, the text can name only the number.
  const std::string what = listed ? platform::DriveChangedText(*listed)
                                  : "the drive changed since the device list: drive " + std::to_string(driveNumber);
  throw CommandError{kExitCannotRun, what + "; nothing of another drive is shown ('storagediag list' lists the drives anew)"};
}

}  // namespace

// Returns quietly when the drive opens and also on errors other than these two, so a return does
// not prove that the drive can be read.
void ThrowIfAccessDenied(int driveNumber) {
  const platform::DWORD error = OpenError(driveNumber);
  if (error == platform::ERROR_ACCESS_DENIED)
    throw CommandError{kExitAccessDenied, AccessDeniedMessage(platform::ServicesAreSimulated())};
  if (error == platform::ERROR_DRIVE_CHANGED) ThrowDriveChanged(driveNumber);
}

// Access denied passes here, unlike in ThrowIfAccessDenied.
void ThrowIfDriveChanged(int driveNumber) {
  if (OpenError(driveNumber) == platform::ERROR_DRIVE_CHANGED) ThrowDriveChanged(driveNumber);
}

// Never returns normally: the last throw takes whatever the checks leave over. Causes at the drive
// come first, as a writable folder would not help with a drive that is missing, replaced or closed
// to the caller.
void ExplainSmartFailure(int driveNumber) {
  const platform::DWORD error = OpenError(driveNumber);
  if (error == platform::ERROR_DRIVE_CHANGED) ThrowDriveChanged(driveNumber);
  if (error == platform::ERROR_FILE_NOT_FOUND)
    throw CommandError{kExitCannotRun, "there is no drive " + std::to_string(driveNumber)};
  if (error == platform::ERROR_ACCESS_DENIED)
    throw CommandError{kExitAccessDenied, AccessDeniedMessage(platform::ServicesAreSimulated())};
  // The drive gave none of the three errors above, so the folder is tried next.
  if (std::string problem = WorkingFolderProblem(); !problem.empty())
    throw CommandError{kExitNotWritable, "the SMART data log of drive " + std::to_string(driveNumber) +
                                             " could not be written: " + problem};
  throw CommandError{kExitFailed, "the SMART data log of drive " + std::to_string(driveNumber) +
                                      " could not be written (--verbose shows the system's messages)"};
}

void ThrowQueryFailure(const std::string& what, const std::string& message) {
  // Only the message text is at hand, so a refusal is recognized by its words. It then ends with
  // kExitAccessDenied and the general advice, and what is dropped; other failures keep what and
  // the message.
  if (SaysAccessDenied(message))
    throw CommandError{kExitAccessDenied, AccessDeniedMessage(platform::ServicesAreSimulated())};
  throw CommandError{kExitInventoryFailed, what + ": " + message};
}

}  // namespace storagediag_cli
