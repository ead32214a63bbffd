// A file replaced as a whole: readers see the old bytes or the new, never
// a part (node_exporter's textfile collector reads the metrics file at any
// moment). The bytes go to a temporary file beside the target, named
// "<target>.tmp.<process id>" (the collector reads "*.prom" files only),
// which is flushed to the disk and then renamed over the target.
#pragma once

#include <string>

namespace platform {

// Throws PlatformError (FileAccess) naming the path and the cause; the
// temporary file is removed on every failure.
void ReplaceFileAtomically(const std::u16string& path, const std::string& bytes);

}  // namespace platform
