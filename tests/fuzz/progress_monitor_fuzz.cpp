// Fuzzes the progress monitor's read loop over a scripted pipe: the input
// is a list of pieces (a length byte, then up to 64 bytes), and each time
// the monitor comes back to its read it gets the next piece in a read of
// its own; after the last the pipe breaks. The values it reports must rise,
// each above 0, at most one per piece, and a 100 ends the reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor_session.h"
#include "engine/progress_monitor.h"
#include "platform/process.h"
#include "platform/test_hooks.h"

namespace {

using namespace platform;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The monitor reads only while its engine runs: one engine for every input,
// a program that waits on a pipe this target never writes.
HANDLE RunningEngine() {
  static const HANDLE engine = [] {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = nullptr, held = nullptr;
    if (!CreatePipe(&input, &held, &inherit, 0)) Fail("no pipe for the engine");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    PROCESS_INFORMATION process{};
    std::u16string line = u"cat";
    if (!CreateProcessW(u"/bin/cat", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      Fail("the engine does not start");
    CloseHandle(input);
    return process.hProcess;  // `held` stays open, so the engine runs until this program ends
  }();
  return engine;
}

std::vector<std::int32_t>& Reported() {
  static std::vector<std::int32_t> values;
  return values;
}

void Record(std::int32_t value) { Reported().push_back(value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = std::min<std::size_t>(data[at] % 64 + 1, size - at - 1);
    ++at;
    if (length == 0) break;
    pieces.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }

  const HANDLE engine = RunningEngine();
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) Fail("no pipe");
  std::size_t next = 0;
  {
    test_hooks::ScopedHook script(test_hooks::Point::PipeRead, [&](std::string_view) {
      if (next < pieces.size()) {
        DWORD written = 0;
        const std::string_view piece = pieces[next++];
        if (!WriteFile(write, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) Fail("no write");
      } else if (write != nullptr) {
        CloseHandle(write);
        write = nullptr;
      }
    });
    Reported().clear();
    Diagnostic::detail::MonitorProgress(engine, read, Record,
                                        std::make_shared<Diagnostic::detail::MonitorSession>(nullptr));
  }
  if (write != nullptr) CloseHandle(write);
  CloseHandle(read);

  const std::vector<std::int32_t>& values = Reported();
  if (values.size() > pieces.size()) Fail("more values than pieces");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= 0) Fail("a value of 0 or less");
    if (i > 0 && values[i] <= values[i - 1]) Fail("a value that does not rise");
    if (values[i] == 100 && i + 1 != values.size()) Fail("a value after 100");
  }
  return 0;
}
