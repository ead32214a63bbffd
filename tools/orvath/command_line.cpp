/*
 * Turns the words after the program name into a single request. A first pass takes the words one
 * by one, checks each value as it comes and refuses a repeated switch; a second stage then checks
 * which switches go together. The first problem found ends the parse with a UsageError, whose text
 * main prints before the usage lines.
 */
#include "tools/orvath/command_line.h"

#include <string_view>

#include "platform/result_file_name.h"
#include "platform/utf.h"

namespace orvath {

const char kUsageText[] =
    "usage: Orvath.exe -conf -o:<file> -xml\n"
    "       Orvath.exe [-d:<device id>] -f:1|2 -o:<file>\n";

namespace {

// substr stops at the end of a shorter text, so "-d" without its colon compares unequal to "-d:"
// and ends up as an unknown switch.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The engine writes only into its current directory.
std::optional<std::string> CheckOutputName(const std::string& name) {
  if (name.empty()) return "-o: names no file";
  if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
    return "-o:" + name + " is not a file name in the current directory";
  return std::nullopt;
}

}  // namespace

Request ParseCommandLine(const std::vector<std::string>& args) {
  bool conf = false;
  bool xml = false;
  std::optional<std::string> deviceId;
  std::optional<int> testKind;
  std::optional<std::string> output;

  // Each switch's variable doubles as its "seen" mark, so this check must come before the
  // assignment.
  auto twice = [](std::string_view what) { return UsageError{std::string(what) + " given twice"}; };
  for (const auto& arg : args) {
    if (arg == "-conf") {
      if (conf) return twice("-conf");
      conf = true;
    } else if (arg == "-xml") {
      if (xml) return twice("-xml");
      xml = true;
    } else if (StartsWith(arg, "-d:")) {
      if (deviceId) return twice("-d:");
      deviceId = arg.substr(3);
      // The library names the result file by the same rule, so an id it
      // would name differently (a second ":") is refused here too.
      if (std::string problem = platform::ResultFileIdProblem(platform::ToUtf16(*deviceId)); !problem.empty())
        return UsageError{"the device id " + *deviceId + " holds " + problem};
    } else if (StartsWith(arg, "-f:")) {
      if (testKind) return twice("-f:");
      std::string kind = arg.substr(3);
      if (kind != "1" && kind != "2") return UsageError{"unknown test " + arg + " (-f:1 short, -f:2 long)"};
      testKind = kind == "1" ? 1 : 2;
    } else if (StartsWith(arg, "-o:")) {
      if (output) return twice("-o:");
      output = arg.substr(3);
      if (auto problem = CheckOutputName(*output)) return UsageError{*problem};
    } else {
      return UsageError{"unknown switch \"" + arg + "\""};
    }
  }

  // Combinations are judged only after the last word, so the switches may come in any order.
  if (conf) {
    if (deviceId || testKind) return UsageError{"-conf does not go with -d: or -f:"};
    if (!xml) return UsageError{"-conf needs -xml"};
    if (!output) return UsageError{"-conf needs -o:<file>"};
    return ConfigurationRequest{*output};
  }
  if (xml) return UsageError{"-xml goes only with -conf"};
  if (!testKind) return UsageError{args.empty() ? "nothing to do" : "a self-test needs -f:1 or -f:2"};
  if (!output) return UsageError{"a self-test needs -o:<file>"};
  // A missing device id passes here: main refuses it with kExitNoDevice, not with kExitUsage.
  return SelfTestRequest{deviceId, *testKind, *output};
}

}  // namespace orvath
