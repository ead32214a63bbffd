// The write failures a test has asked for (platform/file_faults.h), as the
// file backends look them up before each write. Inside platform/ only.
#pragma once

#include <optional>
#include <string_view>

#include "platform/file_faults.h"

namespace platform::write_faults {

// The fault a write to the file at path meets now, or none. Costs one
// atomic load while no test asks for a fault.
std::optional<WriteFault> FaultFor(std::u16string_view path) noexcept;

}  // namespace platform::write_faults
