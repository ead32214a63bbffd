// Why a command found nothing or could not read a drive: the checks that
// tell a machine without drives from a broken engine, a failing inventory,
// a working folder that cannot be written, or drives that refuse access.
// Each throws the CommandError of its cause.
#pragma once

#include <string>

#include "platform/types.h"

namespace storagediag_cli {

// The working folder takes a new file with some bytes in it (every command
// writes its working files there); throws the cause (a full disk, a
// read-only file system, a folder others may write) otherwise.
void CheckWorkingFolder();

// What keeps the working folder from taking a file now, as a message, or "".
std::string WorkingFolderProblem();

// Why the disk test engine cannot be started now ("Too many open files
// (EMFILE)"), found by starting it as the runner does, or "".
std::string EngineStartProblem();

// Removes a working file an earlier run left, so that only this run's can
// be read.
void RemoveStale(const std::u16string& file);

// After a device discovery that found nothing: the engine left no
// configuration file, or the inventory query fails.
void ExplainEmptyDiscovery();

// The message for drives that answer access denied: on real hardware what
// is needed, on the simulated machine only what happened.
std::string AccessDeniedMessage(bool simulated);

// Throws when the drive answers access denied, or is no longer the drive
// the device list named under its number (before a test that would only
// fail on it, or test another drive).
void ThrowIfAccessDenied(int driveNumber);

// Throws when the drive is no longer the one the device list named
// (platform/drive_list.h), with exit code 5 and a message that says so.
void ThrowIfDriveChanged(int driveNumber);

// After a drive's SMART data could not be read: the drive does not exist,
// it changed since the device list, access is denied, or else the log
// could not be written.
[[noreturn]] void ExplainSmartFailure(int driveNumber);

// A failing query of the inventory or the failure prediction.
[[noreturn]] void ThrowQueryFailure(const std::string& what, const std::string& message);

}  // namespace storagediag_cli
