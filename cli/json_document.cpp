/*
 * Builds and prints the JSON documents. SetJsonCommandLine stores the arguments as UTF-8,
 * JsonEnvelope reads them back beside the time and the version, and WriteJson lays the command's
 * own members over that envelope. The stored words are shared by the whole process and have no
 * lock, so they are to be set before the first document is written; until then commandLine is an
 * empty array.
 */
#include "cli/json_document.h"

#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace storagediag_cli {

using json = nlohmann::ordered_json;

namespace {

std::vector<std::string>& JsonCommandLine() {
  static std::vector<std::string> words;
  return words;
}

json LocalTimeJson() {
  const auto now = platform::UtcNow();
  const platform::SYSTEMTIME local = platform::ToLocalTime(now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{local.wYear}, unsigned{local.wMonth},
                unsigned{local.wDay}, unsigned{local.wHour}, unsigned{local.wMinute}, unsigned{local.wSecond});
  return {{"asString", text},
          {"epochSeconds", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()}};
}

}  // namespace

void SetJsonCommandLine(const std::vector<std::u16string>& arguments) {
  JsonCommandLine().clear();
  for (const std::u16string& word : arguments) JsonCommandLine().push_back(platform::ToUtf8(word));
}

json JsonEnvelope(const json& document) {
  json messages = json::array();
  if (document.contains("error")) messages.push_back({{"severity", "error"}, {"text", document["error"]}});
  return {{"formatVersion", {kJsonFormatVersion, kJsonFormatMinor}},
          {"simulated", platform::ServicesAreSimulated()},
          {"program", {{"name", "storagediag"}, {"version", STORAGEDIAG_CLI_VERSION}, {"commandLine", JsonCommandLine()}}},
          {"localTime", LocalTimeJson()},
          {"messages", messages}};
}

void WriteJson(CliOutput& output, const json& document) {
  json whole = JsonEnvelope(document);
  // update overwrites a member of the same name in its place and appends the others, so the
  // envelope's members stay first.
  whole.update(document);
  output.Out(whole.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace storagediag_cli
