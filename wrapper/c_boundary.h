// What every function of the C face shares: errors turned into results,
// and strings handed out in memory that sd_free releases.
#pragma once

#include <string_view>

#include "wrapper/diag_wrapper_c.h"

namespace StorageDiag::c_face {

// Raised where a host callback returned non-zero (it failed). Neither a
// standard-library error nor a platform error, so that no handler on the
// way turns it into a verdict: it travels to the C face, which reports
// SD_ERROR_HOST.
struct HostCallbackFailed {};

// A copy of text in memory of the library's allocator, zero-terminated;
// null when memory runs out.
sd_char16* NewString(std::u16string_view text) noexcept;

// Fills *error (when not null) for the exception in flight and returns its
// result. Call only inside a catch block.
sd_result TranslateCurrentException(sd_error* error) noexcept;

// Fills *error (when not null) with an error of the caller's use.
sd_result UsageError(sd_error* error, std::u16string_view message) noexcept;

// Runs body, which returns nothing; any exception becomes a result.
template <typename Body>
sd_result ExceptionsToResult(sd_error* error, Body&& body) noexcept {
  if (error) *error = sd_error{SD_OK, 0, nullptr};
  try {
    body();
    return SD_OK;
  } catch (...) {
    return TranslateCurrentException(error);
  }
}

}  // namespace StorageDiag::c_face
