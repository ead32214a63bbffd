// The PCIe link check: the sibling PCIe wrapper tests every device it
// lists, and a degraded link in the results file of one fails the check.
// Errors of the wrapper, and of reading or parsing the results file, leave
// the check; only a results file that cannot be opened is handled here.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "raid/console_line.h"
#include "raid/degraded_link.h"
#include "raid/pcie_sibling.h"
#include "smart/storage_diag.h"

namespace {

constexpr char16_t kResultsFile[] = u"pcie_results.xml";
constexpr std::int32_t kLinkTest = 2;

// The device id of a configuration line: between the first comma and the
// next one (or the end); a line without a comma is taken whole. Nothing
// is trimmed.
std::string_view DeviceIdOf(std::string_view line) {
  std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return line;
  std::string_view rest = line.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

// The results file's text, or none when it cannot be opened (both lines
// then written). An error of reading a file that did open passes on.
std::optional<std::string> ReadResults() {
  try {
    return platform::ReadWholeFile(kResultsFile);
  } catch (const platform::PlatformError& error) {
    if (platform::CanOpenForReading(kResultsFile)) throw;
    raid::WriteConsoleLine(error.message());
    std::cout << "PCIe RunTest failed" << std::endl;
    return std::nullopt;
  }
}

}  // namespace

std::int32_t CStorageDiag::StorageControllerPcieStatusCheck() {
  std::unique_ptr<raid::PcieDiagWrapper> sibling = raid::NewPcieDiagWrapper();
  const std::string configuration = sibling->GetConfiguration();
  std::string_view rest = configuration;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;

    // The result of the run is not looked at: the results file tells.
    sibling->RunTest(kLinkTest, platform::ToUtf16(DeviceIdOf(line)), raid::RunTestCallback());
    std::optional<std::string> results = ReadResults();
    if (!results) return 1;
    if (raid::ResultsReportDegradedLink(*results)) {
      raid::WriteConsoleLine("PCIe Link in Error State");
      return 0;
    }
  }
  return 1;
}
