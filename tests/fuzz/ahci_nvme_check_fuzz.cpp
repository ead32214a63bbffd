// Fuzzes the check for an NVMe drive in AHCI mode over any configuration
// file: it answers, or raises an XML error for a file it cannot judge;
// nothing else may leave it. A device it finds in AHCI mode is one whose
// file holds the mnemonic and both words (when they are written plainly).
//
// The first byte picks the device asked for; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tests/fuzz/own_folder.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzing::EnterOwnFolder(u"fuzz-ahci-");
  static const char16_t* const kDevices[] = {u"NVME:0", u"SATA:0", u"NVME:1", u"", u"RAID:0:1"};
  const char16_t* device = kDevices[data[0] % (sizeof kDevices / sizeof kDevices[0])];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::WriteWholeFile(u"disk_configuration.xml", text);

  Diagnostic::TestEvent test;
  try {
    const bool ahci = test.IsAhciNvmeDrive(device);
    // Without references, comments or CDATA, each word the check matched
    // stands in the file as written.
    const bool literal = text.find('&') == std::string::npos && text.find("<!") == std::string::npos;
    if (ahci && literal && (text.find("HDDNVME") == std::string::npos || text.find("AHCINVME") == std::string::npos ||
                 text.find(platform::ToUtf8(device)) == std::string::npos))
      Fail("AHCI mode found in a file that does not say so");
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) Fail("an error of another kind");
  }
  return 0;
}
