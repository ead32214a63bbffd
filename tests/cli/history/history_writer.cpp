// A writer of the history store as a process of its own, for the tests of
// writers side by side and of a writer killed mid-write:
//   history_writer FILE IDENTITY COUNT [hang]
// records COUNT whole snapshots of 30 attributes each; with "hang" it then
// begins one more and, inside its transaction with half its rows written,
// writes "in the transaction now" on the standard output and waits for a
// line on its standard input that never comes (the test kills it there).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/history/history_store.h"

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  using namespace storagediag_history;
  try {
    HistoryStore store(argv[1]);
    const int count = std::atoi(argv[3]);
    Snapshot s;
    s.identity = argv[2];
    s.model = "Model";
    s.serial = argv[2];
    s.command = "smart";
    s.bus = "ata";
    s.verdict = "passed";
    for (int i = 0; i <= count; ++i) {
      const bool hang = i == count;
      if (hang && (argc < 5 || std::string(argv[4]) != "hang")) break;
      s.takenAt = 1'700'000'000 + i;
      s.attributes.clear();
      for (int a = 1; a <= 30; ++a)
        s.attributes.push_back({.id = a, .flags = 0x33, .value = 100, .worst = 99, .threshold = 10,
                                .raw = (std::uint64_t{0xABCD} << 32) + static_cast<std::uint64_t>(i)});
      store.Record(s, [hang] {
        if (!hang) return;
        std::fputs("in the transaction now\n", stdout);
        std::fflush(stdout);
        char line[16];
        while (std::fgets(line, sizeof line, stdin) == nullptr) {
          // No line comes; end of input only when the test went away.
          if (std::feof(stdin)) std::_Exit(3);
        }
      });
    }
  } catch (const HistoryError& error) {
    std::fprintf(stderr, "history_writer: %s\n", error.what());
    return 1;
  }
  return 0;
}
