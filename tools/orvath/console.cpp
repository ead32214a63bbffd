/*
 * Wraps the two standard handles as streams that fall silent for good once a write fails.
 */
#include "tools/orvath/console.h"

#include "platform/process.h"

namespace orvath {

Stream::Stream(platform::DWORD which) : handle_(platform::GetStdHandle(which)) {
  // No handle and a failed lookup both become null, the one value Write tests.
  if (handle_ == platform::INVALID_HANDLE_VALUE) handle_ = nullptr;
}

void Stream::Write(std::string_view text) {
  if (!handle_ || text.empty()) return;
  platform::DWORD written = 0;
  if (!platform::WriteFile(handle_, text.data(), static_cast<platform::DWORD>(text.size()), &written, nullptr))
    handle_ = nullptr;  // the reader is gone; later writes would fail alike
}

Stream& Out() {
  // One object per process, so a handle dropped after a failed write stays dropped for every
  // caller.
  static Stream stream(platform::STD_OUTPUT_HANDLE);
  return stream;
}

Stream& Err() {
  static Stream stream(platform::STD_ERROR_HANDLE);
  return stream;
}

}  // namespace orvath
