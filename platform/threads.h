// Threads the library starts for work of its own (the progress monitor).
#pragma once

#include <functional>
#include <string_view>
#include <thread>

namespace platform {

// Starts body on a new thread. When the system refuses one (address space,
// process or thread limits) it raises std::system_error with
// std::errc::resource_unavailable_try_again, as std::thread does; a test
// makes that happen at the ThreadStart hook point (test_hooks.h).
std::thread StartThread(std::string_view purpose, std::function<void()> body);

}  // namespace platform
