// Fuzzes the command-line host's reading of the configuration file: any
// file gives a map of engine ids to serials (empty for one it cannot read),
// and a device list made from that map is split back into the models and
// serials it was made of.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "cli/device_table.h"
#include "platform/files.h"
#include "tests/fuzz/own_folder.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A serial that a device list line carries unchanged.
bool FitsALine(const std::u16string& text) {
  return text.find(u'\n') == std::u16string::npos && text.find(u',') == std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::EnterOwnFolder(u"fuzz-cli-");
  platform::WriteWholeFile(u"disk_configuration.xml", std::string(reinterpret_cast<const char*>(data), size));
  const std::map<std::u16string, std::u16string> serials =
      storagediag_cli::SerialsByEngineId(u"disk_configuration.xml");

  std::u16string list;
  StorageDiag::DiskIdMap diskIds;
  std::map<std::u16string, std::u16string> expected;  // device id -> serial
  int number = 0;
  for (const auto& [engineId, serial] : serials) {
    if (!FitsALine(serial) || !FitsALine(engineId)) continue;
    const std::u16string deviceId = u"PNP\\" + std::u16string(1, static_cast<char16_t>(u'A' + number % 26)) +
                                    std::u16string(static_cast<std::size_t>(number / 26), u'Z');
    list += u"Model-" + serial + u"," + deviceId + u",Disk Drive\n";
    diskIds[deviceId] = {engineId, number};
    expected[deviceId] = serial;
    ++number;
  }
  const auto devices = storagediag_cli::ParseDeviceList(list, diskIds, serials);
  if (devices.size() != expected.size()) Fail("a row lost or added");
  for (const auto& device : devices) {
    if (device.model != u"Model" || device.serial != expected[device.deviceId]) Fail("a row split wrongly");
  }
  storagediag_cli::FormatTable(devices);
  return 0;
}
