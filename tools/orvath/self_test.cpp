// -f:1 / -f:2: the self-test of one device, as the machine describes it:
// progress on standard output, then the result file, then the exit code.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tools/orvath/console.h"
#include "tools/orvath/exit_codes.h"
#include "tools/orvath/local_time.h"
#include "tools/orvath/pacing.h"
#include "tools/orvath/result_file.h"
#include "tools/orvath/runs.h"

namespace orvath {

namespace {

using Output = sim::SelfTest::Output;

std::string Tag(const std::string& value) { return "<percent>" + value + "</percent>\n"; }

// Log lines of a busy engine that carry no progress, in writes of at most
// 4 KiB, until `bytes` have been written.
void Flood(int bytes) {
  std::string chunk;
  unsigned sector = 0;
  for (int written = 0; written < bytes;) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "Orvath: verify LBA 0x%08X .. 0x%08X ok\n", sector, sector + 255);
    sector += 256;
    chunk.append(line, static_cast<std::size_t>(n));
    written += n;
    if (chunk.size() > 4000 || written >= bytes) {
      Out().Write(chunk);
      chunk.clear();
    }
  }
}

// After 100 the reader may have stopped: these few lines stay far below
// any pipe's buffer, so the engine finishes without anyone taking them.
void Epilogue() {
  for (int i = 1; i <= 4; ++i) Out().Write("Orvath: finishing, step " + std::to_string(i) + " of 4\n");
  Out().Write("Orvath: writing the result file\n");
}

void WriteProgress(const sim::SelfTest& test, const Pacing& pacing) {
  if (test.output == Output::Flood) {
    Flood(test.floodBytes);
    return;
  }
  bool epilogueDone = false;
  for (const auto& value : test.progress) {
    pacing.Pause(test.paceMs);
    std::string tag = Tag(value);
    switch (test.output) {
      case Output::Tags:
      case Output::MoreAfter100: Out().Write(tag); break;
      case Output::SplitTag:
        Out().Write(std::string_view(tag).substr(0, tag.size() / 2));
        pacing.Pause(test.paceMs);
        Out().Write(std::string_view(tag).substr(tag.size() / 2));
        break;
      case Output::Silent:
      case Output::Flood: break;
    }
    if (test.output == Output::MoreAfter100 && value == "100" && !epilogueDone) {
      Epilogue();
      epilogueDone = true;
    }
  }
  if (test.output == Output::MoreAfter100 && !epilogueDone) Epilogue();
}

[[noreturn]] void HangUntilEnded() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int RunSelfTest(const sim::Machine& machine, const SelfTestRequest& request,
                std::chrono::system_clock::time_point started) {
  const sim::Device* device = machine.FindByMnemonic(*request.deviceId);
  if (!device) {
    Err().Write("Orvath: no device \"" + *request.deviceId + "\" on this machine\n");
    return kExitNoDevice;
  }
  const sim::SelfTest& test = device->SelfTestOf(request.testKind);

  const Pacing pacing(machine);
  WriteProgress(test, pacing);
  pacing.Pause(test.lingerMs);
  if (test.hang) HangUntilEnded();

  using ResultFile = sim::SelfTest::ResultFile;
  if (test.resultFile != ResultFile::Missing) {
    auto now = platform::UtcNow();
    std::string start = StampOf(started);
    std::string end = StampOf(now);
    if (test.resultFile == ResultFile::Stale) {
      start = StampOf(now - std::chrono::hours(1));
      end = start;
    }
    try {
      platform::WriteWholeFile(platform::ToUtf16(request.outputName),
                               ResultFileText(*device, request.testKind, test, start, end));
    } catch (const platform::PlatformError& e) {
      Err().Write("Orvath: " + e.message() + "\n");
      return kExitWriteFailed;
    }
  }
  return test.exitCode;
}

}  // namespace orvath
