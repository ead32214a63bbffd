// The stand-in engine's command line: the configuration run
// "-conf -o:<file> -xml" and the self-test "[-d:<id>] -f:1|2 -o:<file>".
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvath {

struct ConfigurationRequest {
  std::string outputName;
};

struct SelfTestRequest {
  std::optional<std::string> deviceId;  // none without -d:
  int testKind = 1;                     // 1 short, 2 long
  std::string outputName;
};

struct UsageError {
  std::string message;
};

using Request = std::variant<ConfigurationRequest, SelfTestRequest, UsageError>;

// args are the words after the program name.
Request ParseCommandLine(const std::vector<std::string>& args);

// How the engine is called, for the usage message.
extern const char kUsageText[];

}  // namespace orvath
