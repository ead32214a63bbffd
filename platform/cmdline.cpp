#include "platform/cmdline.h"

namespace platform {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::vector<std::u16string> words;
  if (commandLine.empty()) return words;

  // The program name: quotes toggle quoting and are dropped, backslashes
  // are literal, an unquoted space or tab ends it.
  std::size_t i = 0;
  std::u16string word;
  bool quoted = false;
  for (; i < commandLine.size(); ++i) {
    char16_t c = commandLine[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      word.push_back(c);
    }
  }
  words.push_back(std::move(word));

  quoted = false;
  for (;;) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i >= commandLine.size()) break;

    word.clear();
    while (i < commandLine.size()) {
      std::size_t backslashes = 0;
      while (i < commandLine.size() && commandLine[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      bool atQuote = i < commandLine.size() && commandLine[i] == u'"';
      bool literalQuote = false;
      if (atQuote) {
        if (backslashes % 2 == 1) {
          literalQuote = true;
        } else if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == u'"') {
          literalQuote = true;  // "" inside quotes
          ++i;
        }
        backslashes /= 2;
      }
      word.append(backslashes, u'\\');
      if (i >= commandLine.size()) break;
      char16_t c = commandLine[i];
      if (atQuote) {
        if (literalQuote) {
          word.push_back(u'"');
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      word.push_back(c);
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::u16string QuoteArgument(std::u16string_view word) {
  if (!word.empty() && word.find_first_of(u" \t\"") == std::u16string_view::npos) return std::u16string(word);

  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Each backslash before a literal quote is doubled, and the quote
      // itself is escaped.
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote are doubled so they stay literal.
  quoted.append(backslashes * 2, u'\\');
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace platform
