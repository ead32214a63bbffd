// The JSON documents storagediag prints (--json): each is the envelope
// every document shares, then the command's own members.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"

namespace storagediag_cli {

// The version of the documents' form, in each as "formatVersion": [major,
// minor]; the major changes when a member changes its meaning or type, the
// minor when members are added.
inline constexpr int kJsonFormatVersion = 3;
inline constexpr int kJsonFormatMinor = 0;

// The members every document begins with, in this order: "formatVersion";
// "simulated", whether a simulated machine answers this run (named by
// --machine or by STORAGEDIAG_MACHINE) rather than the computer's drives;
// "program" (name, version, the command line as SetJsonCommandLine gave
// it); "localTime"; "messages" (an "error" of the document is one).
nlohmann::ordered_json JsonEnvelope(const nlohmann::ordered_json& document);

// Writes the envelope and the document, indented, with a line end; text
// that is not UTF-8 is replaced, never an error.
void WriteJson(CliOutput& output, const nlohmann::ordered_json& document);

// The arguments after the program's name, for the envelope.
void SetJsonCommandLine(const std::vector<std::u16string>& arguments);

}  // namespace storagediag_cli
