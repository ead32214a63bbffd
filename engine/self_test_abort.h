// The drive's own self-test outlives an engine that a cancel has ended: the
// engine only watched it. This ends it.
#pragma once

#include <optional>
#include <string>

#include "platform/drive_list.h"

namespace Diagnostic::detail {

// The drive the configuration file names for the engine's device id (the
// PhysicalDrive of its Device entry, with what identifies it), read once as
// a test starts and held for its abort; none without such an entry or
// without a readable file.
std::optional<platform::ListedDrive> TestedDriveOf(const std::u16string& deviceId);

// Sends the drive the test started on the self-test abort: SMART EXECUTE
// OFF-LINE IMMEDIATE with subcommand 127 to an ATA drive, Device Self-test
// with code Fh to an NVMe drive. The drive is opened as held, not as the
// configuration file names it by now, and only while it is still the
// listed one (platform/drive_list.h). A drive that runs no self-test takes
// the abort as a no-op. Raises nothing: a failed abort changes no verdict.
void AbortDriveSelfTest(const platform::ListedDrive& drive);

}  // namespace Diagnostic::detail
