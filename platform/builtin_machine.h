// The name that stands for the built-in simulated machine where a machine
// file's path may stand (STORAGEDIAG_MACHINE, --machine). Both the service
// switch and the simulated machine read it, so it sits below both.
#pragma once

namespace platform {

inline constexpr char16_t kBuiltinMachine[] = u"builtin";

}  // namespace platform
