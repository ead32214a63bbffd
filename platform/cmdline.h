// The Windows rules for turning a command line into arguments and back.
//
// Splitting follows the C runtime's rules, which every Windows program of
// this project uses to build its argv, so the posix backend hands a child
// exactly the arguments a Windows child would see:
// - The program name (first word) runs to the first space or tab outside
//   quotes; its quotes toggle quoting and are dropped, so "C:\a b\x.exe"
//   is one word; backslashes are literal.
// - Later words are separated by runs of spaces and tabs; a run makes no
//   empty word. Inside a word a quote toggles quoting (spaces do not
//   separate while quoted); "" inside quotes is a literal quote; 2n
//   backslashes before a quote give n backslashes and the quote acts, 2n+1
//   give n backslashes and a literal quote; other backslashes are literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The word as it must stand in a command line so that SplitCommandLine gives
// it back unchanged: a word without spaces, tabs or quotes (and not empty)
// stands as it is; any other is quoted, with backslashes doubled before a
// quote and before the closing quote.
std::u16string QuoteArgument(std::u16string_view word);

}  // namespace platform
