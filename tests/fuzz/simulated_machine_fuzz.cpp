// Fuzzes the simulated machine file's reader with any text: it gives a
// machine that passes its own checks, or a machine-file error that names
// the file; nothing else may leave it. A machine it gives is written back
// and read again, and must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/sim/machine.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Machine machine;
  try {
    machine = sim::Machine::FromJson(text, "fuzz.json");
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Machine) Fail("an error of another kind", error.message());
    if (error.message().rfind("fuzz.json: ", 0) != 0) Fail("an error that does not name the file", error.message());
    return 0;
  }
  std::string written;
  try {
    machine.Validate("fuzz.json");
    written = machine.ToJson();
    if (sim::Machine::FromJson(written, "written.json").ToJson() != written)
      Fail("a machine that reads back otherwise", written);
  } catch (const platform::PlatformError& error) {
    Fail("a machine read that does not read back", error.message());
  }
  return 0;
}
