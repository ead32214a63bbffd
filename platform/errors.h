// Errors of the platform services.
//
// A PlatformError is deliberately not a standard-library error: the library
// catches the standard kinds at its native boundary and lets platform errors
// (XML reading, WMI, file access, the outside libraries) travel to the
// handlers that name them, or to the host. Catching std::exception therefore
// never swallows one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class PlatformError {
 public:
  enum class Kind { Xml, Wmi, FileAccess, Library, Device, Machine };

  PlatformError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const noexcept { return kind_; }
  // The human-readable reason, in UTF-8.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

// What a last-error code (GetLastError) means, as a text that names the
// cause: on POSIX the errno behind the thread's last error when it gave
// this code ("Too many open files (EMFILE)"), on Windows the system's text.
std::string LastErrorText(std::uint32_t code);

}  // namespace platform
