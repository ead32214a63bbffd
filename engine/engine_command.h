// The command lines of the external disk test engine Orvath.exe: four words
// joined by single spaces, an empty word keeping its space.
//
//   configuration     Orvath.exe -conf -o:disk_configuration.xml -xml
//   short self-test   Orvath.exe -d:<id> -f:1 -o:disk_results_<id, its ":" made "_">.xml
//   long self-test    the same with -f:2
//   without an id     Orvath.exe <empty> -f:1 -o:disk_results.xml
//
// The device id comes from a file in the working directory, so a word that
// carries it is quoted by the Windows argument rules when it holds a space,
// a tab or a quote: the engine then sees it as one argument, never as extra
// switches. An ordinary id gives the command line unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace Diagnostic::engine_command {

inline constexpr char16_t kEngineProgram[] = u"Orvath.exe";
inline constexpr char16_t kConfigurationFile[] = u"disk_configuration.xml";
// The longest device id the engine's words hold.
inline constexpr std::size_t kMaxDeviceIdLength = 26;
// The engine is started by this full path, never found through the current
// directory or the search path: Orvath.exe beside the library, else beside
// the host executable. The command line's first word stays kEngineProgram.
std::u16string EngineProgramPath();

// The command line buffer holds 512 characters, its terminator included.
inline constexpr std::size_t kMaxCommandLineLength = 511;

// Word 2: "-d:<id>", or the empty word without an id.
std::u16string DeviceWord(const std::u16string* deviceId);

// The result file a self-test writes: platform::ResultFileNameOf(id), the
// name the result evaluation reads, or "disk_results.xml" without an id.
// An id without ":" raises std::out_of_range. The runner refuses an id with
// a second ":" before it gets here (platform/result_file_name.h).
std::u16string ResultFileName(const std::u16string* deviceId);

// Word 4: "-o:" and the result file's name.
std::u16string OutputWord(const std::u16string& resultFileName);

// The four words joined by single spaces, cut to kMaxCommandLineLength.
std::u16string CommandLine(const std::u16string& word1, const std::u16string& word2,
                           const std::u16string& word3, const std::u16string& word4);

}  // namespace Diagnostic::engine_command
