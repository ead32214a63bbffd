/*
 * Asks the ThreadStart hook first, so a refusal by a test and a real one throw the same exception
 * type.
 */
#include "platform/threads.h"

#include <system_error>
#include <utility>

#include "platform/test_hooks.h"

namespace platform {

std::thread StartThread(std::string_view purpose, std::function<void()> body) {
  // Checked before any thread exists, so after a refusal body never runs.
  if (test_hooks::ReachRefusable(test_hooks::Point::ThreadStart, purpose))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

}  // namespace platform
