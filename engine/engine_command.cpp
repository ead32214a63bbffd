#include "engine/engine_command.h"

#include <stdexcept>

#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/result_file_name.h"

namespace Diagnostic::engine_command {

std::u16string EngineProgramPath() { return platform::ProgramBesideModule(kEngineProgram); }

std::u16string DeviceWord(const std::u16string* deviceId) {
  if (deviceId == nullptr) return u"";
  return platform::QuoteArgument(u"-d:" + *deviceId);
}

std::u16string ResultFileName(const std::u16string* deviceId) {
  if (deviceId == nullptr) return u"disk_results.xml";
  if (deviceId->find(u':') == std::u16string::npos)
    throw std::out_of_range("the device id holds no ':' to make the result file's name");
  return platform::ResultFileNameOf(*deviceId);
}

std::u16string OutputWord(const std::u16string& resultFileName) {
  return platform::QuoteArgument(u"-o:" + resultFileName);
}

std::u16string CommandLine(const std::u16string& word1, const std::u16string& word2,
                           const std::u16string& word3, const std::u16string& word4) {
  // An empty second word leaves two spaces in a row after the first.
  std::u16string line = word1 + u" " + word2 + u" " + word3 + u" " + word4;
  if (line.size() > kMaxCommandLineLength) line.resize(kMaxCommandLineLength);
  return line;
}

}  // namespace Diagnostic::engine_command
