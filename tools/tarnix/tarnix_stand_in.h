// What the stand-in device-query library adds for tests: counts of the
// objects it handed out and got back, and a journal of its calls, so that
// a test can show that every pointer went back through TXDelete exactly
// once and in which order. Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct TXStandInCounts {
  std::uint64_t handedOut;      // objects handed out
  std::uint64_t nullAnswers;    // null pointers handed out
  std::uint64_t released;       // objects given back to TXDelete
  std::uint64_t nullReleases;   // TXDelete(nullptr)
  std::uint64_t strayReleases;  // TXDelete of a pointer not handed out, or given back before
};

void TXStandInObjectCounts(TXStandInCounts* counts);

// The journal since the last reset, one event per line ending in "\n":
// "new <object>", "null <object>" for a null answer, "delete <object>",
// "delete null", "delete stray", "throw <object>.<operation>". Objects are
// named healthInfo, criticalWarning, enduranceSummary and
// customizedHealthInfo. Copies at most size - 1 bytes and a terminating
// zero; returns the journal's full length.
std::size_t TXStandInJournal(char* buffer, std::size_t size);

// Clears the counts and the journal; objects still out stay valid.
void TXStandInReset();

}  // extern "C"
