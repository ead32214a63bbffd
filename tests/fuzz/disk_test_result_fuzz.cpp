// Fuzzes the result file judge with any bytes: it must give one of its
// codes or one of its documented errors, never anything else.
//
// An input whose first byte is odd carries the test's own start time in
// its next 19 bytes (so that the age test meets both good and bad times);
// otherwise the start time is a fixed good one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/result_evaluation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string startTime = u"2025-03-14 09:26:53";
  if (!bytes.empty() && (data[0] & 1) != 0) {
    const std::size_t length = bytes.size() - 1 < 19 ? bytes.size() - 1 : 19;
    startTime = platform::ToUtf16(bytes.substr(1, length));
    bytes.remove_prefix(1 + length);
  } else if (!bytes.empty()) {
    bytes.remove_prefix(1);
  }

  try {
    const std::int32_t code = StorageDiag::JudgeDiskTestResultText(bytes, startTime, "disk_results_fuzz.xml");
    if (code != 0 && code != 1 && code != 2 && code != 4) {
      std::fprintf(stderr, "a code outside the judge's: %d\n", code);
      std::abort();
    }
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) {
      std::fprintf(stderr, "a platform error of another kind: %s\n", error.message().c_str());
      std::abort();
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
