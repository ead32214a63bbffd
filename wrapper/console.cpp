#include "wrapper/console.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/utf.h"

namespace StorageDiag {
namespace {

std::atomic<std::uint64_t> g_writes{0};

// One write per call, so that lines of two threads do not interleave.
void WriteStandardOutput(std::string_view utf8Lines) {
  g_writes.fetch_add(1, std::memory_order_relaxed);
  std::fwrite(utf8Lines.data(), 1, utf8Lines.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void WriteConsoleLine(std::string_view utf8Line) {
  std::string line(utf8Line);
  line += '\n';
  WriteStandardOutput(line);
}

void WriteConsoleLine(std::u16string_view line) { WriteConsoleLine(platform::ToUtf8(line)); }

ConsoleSink StandardConsole() {
  return [](std::u16string_view line) { WriteConsoleLine(line); };
}

std::uint64_t ConsoleWriteCount() { return g_writes.load(std::memory_order_relaxed); }

ConsoleBatch::ConsoleBatch() : ConsoleBatch(WriteStandardOutput) {}

ConsoleBatch::ConsoleBatch(Writer writer, std::size_t limit) : writer_(std::move(writer)), limit_(limit) {}

ConsoleBatch::~ConsoleBatch() {
  try {
    Flush();
  } catch (...) {
    // A writer that fails at the end loses its lines; the caller's own
    // error, if one is on its way, matters more.
  }
}

void ConsoleBatch::Add(std::u16string_view line) {
  pending_ += platform::ToUtf8(line);
  pending_ += '\n';
  if (pending_.size() >= limit_) Flush();
}

void ConsoleBatch::Flush() {
  if (pending_.empty()) return;
  // Taken out first: a writer that fails does not get the same lines again.
  std::string lines;
  lines.swap(pending_);
  writer_(lines);
}

ConsoleSink ConsoleBatch::Sink() {
  return [this](std::u16string_view line) { Add(line); };
}

}  // namespace StorageDiag
