/*
 * Turns C++ failures into result codes and error records that a C caller can read.
 * TranslateCurrentException sorts the exception in flight by type and passes it to Report, which
 * fills in the record, while UsageError fills one directly from a given message. Messages are
 * malloc copies made by NewString, so the receiver frees them with sd_free. The functions that
 * build errors are noexcept: when a message cannot be allocated, the code is still returned with a
 * null message.
 */
#include "wrapper/c_boundary.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/diag_wrapper.h"

namespace StorageDiag::c_face {
namespace {

// The final return gives 0 for a value that matches no case.
std::int32_t PlatformKindOf(platform::PlatformError::Kind kind) {
  switch (kind) {
    case platform::PlatformError::Kind::Xml: return SD_PLATFORM_XML;
    case platform::PlatformError::Kind::Wmi: return SD_PLATFORM_WMI;
    case platform::PlatformError::Kind::FileAccess: return SD_PLATFORM_FILE_ACCESS;
    case platform::PlatformError::Kind::Library: return SD_PLATFORM_LIBRARY;
    case platform::PlatformError::Kind::Device: return SD_PLATFORM_DEVICE;
    case platform::PlatformError::Kind::Machine: return SD_PLATFORM_MACHINE;
  }
  return 0;
}

// A null error is allowed; the caller then gets only the returned kind.
sd_result Report(sd_error* error, sd_result kind, std::int32_t platformKind, std::string_view utf8) noexcept {
  if (error) {
    sd_char16* message = nullptr;
    try {
      message = NewString(platform::ToUtf16(utf8));
    } catch (...) {
      // Out of memory for the message: the kind alone still tells.
    }
    *error = sd_error{kind, platformKind, message};
  }
  return kind;
}

// Guards against a null what(), from which a string_view must not be built.
const char* TextOf(const std::exception& e) noexcept {
  const char* text = e.what();
  return text ? text : "";
}

}  // namespace

// Allocates one unit more than the text for the terminator: u"ab" takes three units. Returns null
// when malloc fails, and an empty text still yields an allocated, terminated string.
sd_char16* NewString(std::u16string_view text) noexcept {
  auto* copy = static_cast<sd_char16*>(std::malloc((text.size() + 1) * sizeof(sd_char16)));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(sd_char16));
  copy[text.size()] = u'\0';
  return copy;
}

// Call only from inside a catch block: the bare throw rethrows the current exception, and without
// one it ends the program. Handlers are tried from top to bottom, so derived types must stay above
// their bases: invalid_argument and out_of_range above logic_error, and that and bad_alloc above
// std::exception.
sd_result TranslateCurrentException(sd_error* error) noexcept {
  try {
    throw;
  } catch (const HostCallbackFailed&) {
    return Report(error, SD_ERROR_HOST, 0, "a host callback failed");
  } catch (const ObjectDisposedError& e) {
    return Report(error, SD_ERROR_DISPOSED, 0, TextOf(e));
  } catch (const std::invalid_argument& e) {
    return Report(error, SD_ERROR_INVALID_ARGUMENT, 0, TextOf(e));
  } catch (const std::out_of_range& e) {
    return Report(error, SD_ERROR_OUT_OF_RANGE, 0, TextOf(e));
  } catch (const std::logic_error& e) {
    return Report(error, SD_ERROR_LOGIC, 0, TextOf(e));
  } catch (const std::bad_alloc&) {
    // No message: making one would need the memory that ran out.
    if (error) *error = sd_error{SD_ERROR_NO_MEMORY, 0, nullptr};
    return SD_ERROR_NO_MEMORY;
  } catch (const std::exception& e) {
    return Report(error, SD_ERROR_STANDARD, 0, TextOf(e));
  } catch (const platform::PlatformError& e) {
    // The one branch that passes on a platform kind; the others report 0 there.
    return Report(error, SD_ERROR_PLATFORM, PlatformKindOf(e.kind()), e.message());
  } catch (...) {
    return Report(error, SD_ERROR_UNKNOWN, 0, "an unknown error");
  }
}

// The message is already UTF-16, so no conversion that could throw is needed.
sd_result UsageError(sd_error* error, std::u16string_view message) noexcept {
  if (error) *error = sd_error{SD_ERROR_USAGE, 0, NewString(message)};
  return SD_ERROR_USAGE;
}

}  // namespace StorageDiag::c_face

// Pairs with the malloc in NewString; a null pointer is accepted and does nothing.
extern "C" void sd_free(void* memory) { std::free(memory); }
