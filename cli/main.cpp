// storagediag: the library's own host program (docs/cli.md).
#include <cstdio>

#include "cli/cli_app.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  // The system's console lines, printf's among them, reach the standard
  // error at once, in their place among the program's own messages.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return storagediag_cli::RunCli(platform::ProgramArguments(argc, argv));
}
