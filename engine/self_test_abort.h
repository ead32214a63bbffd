// The drive's own self-test outlives an engine that a cancel has ended: the
// engine only watched it. This ends it.
#pragma once

#include <string>

namespace Diagnostic::detail {

// Sends the drive behind the engine's device id the self-test abort: SMART
// EXECUTE OFF-LINE IMMEDIATE with subcommand 127 to an ATA drive, Device
// Self-test with code Fh to an NVMe drive. The drive is the one the
// configuration file names for the id (its PhysicalDrive); with no such
// entry nothing is sent. A drive that runs no self-test takes the abort as
// a no-op. Raises nothing: a failed abort changes no verdict.
void AbortDriveSelfTest(const std::u16string& deviceId);

}  // namespace Diagnostic::detail
