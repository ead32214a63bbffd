#include "cli/json_document.h"

#include "platform/services.h"

namespace storagediag_cli {

using json = nlohmann::ordered_json;

json JsonEnvelope() {
  return {{"formatVersion", kJsonFormatVersion}, {"simulated", platform::ServicesAreSimulated()}};
}

void WriteJson(CliOutput& output, const json& document) {
  json whole = JsonEnvelope();
  whole.update(document);
  output.Out(whole.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace storagediag_cli
