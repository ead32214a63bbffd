// The JSON documents storagediag prints (--json): each is the envelope
// every document shares, then the command's own members.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"

namespace storagediag_cli {

// The version of the documents' form, in each as "formatVersion".
inline constexpr int kJsonFormatVersion = 2;

// The members every document begins with, in this order: "formatVersion";
// "simulated", whether a simulated machine answers this run (named by
// --machine or by STORAGEDIAG_MACHINE) rather than the computer's drives.
nlohmann::ordered_json JsonEnvelope();

// Writes the envelope and the document, indented, with a line end; text
// that is not UTF-8 is replaced, never an error.
void WriteJson(CliOutput& output, const nlohmann::ordered_json& document);

}  // namespace storagediag_cli
