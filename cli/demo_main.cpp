// storagediag-demo: the main job on the simulated machine, as far as the
// library goes today. It runs the engine's configuration run, lists the
// devices it found, and runs one monitored short self-test, printing the
// progress it reads.
//
// Usage: storagediag-demo [ENGINE-DEVICE-ID]   (default: the first disk)
#include <cstdio>
#include <string>

#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/xml.h"

namespace {

// Passed to Run as its progress callback. The flush makes each step visible at once, even when the
// output goes to a pipe.
void ShowProgress(std::int32_t percent) {
  std::printf("  progress %3d%%\n", static_cast<int>(percent));
  std::fflush(stdout);
}

struct ListedDevice {
  std::string mnemonic;
  std::string commodity;
  std::string serial;
  std::string type;
};

// Needs the file the configuration run leaves in the current folder, so it is called after
// GetConfiguration. Errors pass through to main.
std::vector<ListedDevice> ReadConfiguration() {
  std::vector<ListedDevice> devices;
  platform::XmlDocument document =
      platform::XmlDocument::Parse(platform::ReadWholeFile(u"disk_configuration.xml"), "disk_configuration.xml");
  for (const platform::XmlElement& device : document.ElementsByName("Device")) {
    devices.push_back({device.FirstChild("DeviceMnemonic").TextContent(), device.FirstChild("Commodity").TextContent(),
                       device.FirstChild("SerialNumber").TextContent(),
                       device.FirstChild("DeviceTypeString").TextContent()});
  }
  return devices;
}

int RunDemo(int argc, char** argv) {
  Diagnostic::TestEvent test;
  std::printf("== configuration run\n");
  std::fflush(stdout);
  // Zero is the failure value here, unlike the usual exit code.
  if (test.GetConfiguration() == 0) {
    std::printf("\nthe configuration run failed\n");
    return 1;
  }
  std::printf("\n");
  std::vector<ListedDevice> devices = ReadConfiguration();
  std::printf("== %zu device(s) in disk_configuration.xml\n", devices.size());
  for (const ListedDevice& device : devices)
    std::printf("  %-10s %-12s %-10s %s\n", device.mnemonic.c_str(), device.commodity.c_str(), device.type.c_str(),
                device.serial.c_str());

  std::string target = argc > 1 ? argv[1] : "";
  // Takes the first device whose commodity does not contain "RAID"; once target is set the rest
  // are passed over. An id from the command line is used as given, without being looked up in the
  // list.
  for (const ListedDevice& device : devices)
    if (target.empty() && device.commodity.find("RAID") == std::string::npos) target = device.mnemonic;
  if (target.empty()) {
    std::printf("no disk to test\n");
    return 1;
  }

  std::printf("== short self-test of %s\n", target.c_str());
  std::fflush(stdout);
  // Clears the global cancel flag, so the run does not start with a cancel already asked for.
  Diagnostic::_cancel.store(false);
  // Keeps the characters alive while Run uses the pointer to them.
  std::u16string id = platform::ToUtf16(target);
  // Test 0 is the short self-test, and only a result of 1 counts as a finished run.
  std::uint64_t result = test.Run(0, id.c_str(), nullptr, ShowProgress);
  std::printf("== Run returned %llu (%s)\n", static_cast<unsigned long long>(result),
              result == 1 ? "the engine finished and left its result file" : "no finished run");
  return result == 1 ? 0 : 1;
}

}  // namespace

// Exit code 0 means the test run finished, 1 that a step failed or there was no disk, and 2 that
// an exception ended the program.
int main(int argc, char** argv) {
  try {
    return RunDemo(argc, argv);
  } catch (const platform::PlatformError& error) {
    std::fprintf(stderr, "storagediag-demo: %s\n", error.message().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "storagediag-demo: %s\n", error.what());
  }
  return 2;
}
