// Runs a step and turns an error it raises into a console line: the
// handler shape the wrapper's steps share ("an error writes <prefix>
// followed by its message, and the work goes on"). Both kinds of error are
// handled: the standard library's and the platform services'.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/console.h"

namespace StorageDiag {

// The message of an error of either kind, for a console line.
inline std::u16string MessageOf(const platform::PlatformError& error) { return platform::ToUtf16(error.message()); }
inline std::u16string MessageOf(const std::exception& error) { return platform::ToUtf16(error.what()); }

// True when the step ended normally; false when it raised an error, which
// has then been written as prefix + message.
template <class Step>
bool RunOrWriteError(Step&& step, const ConsoleSink& console, std::u16string_view prefix) {
  try {
    step();
    return true;
  } catch (const platform::PlatformError& error) {
    console(std::u16string(prefix) + MessageOf(error));
  } catch (const std::exception& error) {
    console(std::u16string(prefix) + MessageOf(error));
  }
  return false;
}

}  // namespace StorageDiag
