// storagediag, the library's own host program: the commands list, test,
// smart and health on DiagWrapper, for people (tables, a progress bar) and
// scripts (--json, exit codes). docs/cli.md describes it.
#pragma once

#include <string>
#include <vector>

namespace storagediag_cli {

// Runs the command line (the arguments after the program's name) and
// returns the exit code (exit_codes.h).
int RunCli(const std::vector<std::u16string>& arguments);

}  // namespace storagediag_cli
