// The stand-in of the sibling PCIe wrapper (pavrin.h), answering from the
// simulated machine as it is when the wrapper object is made.
#include <memory>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr char16_t kResultsFile[] = u"pcie_results.xml";
// The one test number RunTest accepts; it also becomes the number attribute of the generated Test
// element.
constexpr std::int32_t kLinkTest = 2;

// Builds the results as a pugixml tree and serializes it to a string, so RunTest can cut the text
// before writing it. A device without messages still gets an empty Messages element.
std::string ResultsDocument(const sim::PcieDevice& device) {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("PcieTestResults");
  root.append_attribute("generator") = "Pavrin";
  auto tested = root.append_child("TestedDevice");
  tested.append_child("DeviceId").append_child(pugi::node_pcdata).set_value(device.id.c_str());
  tested.append_child("Description").append_child(pugi::node_pcdata).set_value(device.description.c_str());
  auto test = root.append_child("Test");
  test.append_attribute("number") = kLinkTest;
  auto messages = test.append_child("Messages");
  for (const std::string& message : device.messages)
    messages.append_child("Msg").append_child(pugi::node_pcdata).set_value(message.c_str());
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

class StandInSession final : public backends::PavrinSession {
 public:
  // machine_ is initialized before the body runs, so MayThrow can already read it; a throw here
  // means Open returns no session.
  StandInSession() : machine_(sim::CurrentMachine()) { MayThrow("construct"); }

  std::string GetConfiguration() override {
    MayThrow("GetConfiguration");
    return Pcie().Configuration();
  }

  // Returns false, leaving any earlier results file untouched, for another test number, an unknown
  // device or a Missing results file. A requested failure is thrown before these checks.
  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId) override {
    MayThrow("RunTest");
    if (testNumber != kLinkTest) return false;
    const sim::PcieDevice* device = Pcie().FindDevice(ToUtf8(deviceId));
    if (device == nullptr) return false;
    std::string text;
    switch (device->resultsFile) {
      case sim::PcieDevice::ResultsFile::Missing: return false;
      case sim::PcieDevice::ResultsFile::Written:
        // A text given by the machine is written as it stands; the document is generated only
        // without one.
        text = device->resultsText ? *device->resultsText : ResultsDocument(*device);
        break;
      case sim::PcieDevice::ResultsFile::Malformed:
        // A run cut short: the document stops halfway, inside an element.
        text = ResultsDocument(*device);
        // Counts bytes and rounds down: 401 bytes become 200. The run still returns true, so the
        // damage shows only when the file is parsed.
        text.resize(text.size() / 2);
        break;
    }
    WriteWholeFile(kResultsFile, text);
    return true;
  }

 private:
  const sim::PcieView& Pcie() const { return machine_->pcie; }

  // The failure the machine asks of this operation, if any.
  void MayThrow(std::string_view operation) const {
    // Compares the whole name: with throwFrom "RunTest", construction and GetConfiguration still
    // succeed.
    if (Pcie().throwFrom && *Pcie().throwFrom == operation)
      throw PlatformError(PlatformError::Kind::Library,
                          "Tolvane.DiagWrapper." + std::string(operation) + " failed (simulated machine)");
  }

  // Shared ownership keeps this machine alive for the session, and with it the device pointer
  // RunTest uses.
  const std::shared_ptr<const sim::Machine> machine_;
};

class StandInBackend final : public backends::PavrinBackend {
 public:
  bool Real() const override { return true; }
  std::unique_ptr<backends::PavrinSession> Open() const override { return std::make_unique<StandInSession>(); }
};

}  // namespace

const backends::PavrinBackend& backends::SimulatedPavrin() {
  static const StandInBackend pavrin;
  return pavrin;
}

}  // namespace platform
