// The stand-in of the sibling PCIe wrapper (pavrin.h), answering from the
// simulated machine as it is when the wrapper object is made.
#include <memory>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/pavrin.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace platform {

struct PavrinWrapper::State {
  std::shared_ptr<const sim::Machine> machine;

  const sim::PcieView& Pcie() const { return machine->pcie; }

  // The failure the machine asks of this operation, if any.
  void MayThrow(std::string_view operation) const {
    if (Pcie().throwFrom && *Pcie().throwFrom == operation)
      throw PlatformError(PlatformError::Kind::Library,
                          "Tolvane.DiagWrapper." + std::string(operation) + " failed (simulated machine)");
  }
};

namespace {

constexpr char16_t kResultsFile[] = u"pcie_results.xml";
constexpr std::int32_t kLinkTest = 2;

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

}  // namespace

PavrinWrapper::PavrinWrapper() : state_(std::make_unique<State>()) {
  state_->machine = sim::CurrentMachine();
  state_->MayThrow("construct");
}

PavrinWrapper::~PavrinWrapper() = default;

std::string PavrinWrapper::GetConfiguration() {
  state_->MayThrow("GetConfiguration");
  return state_->Pcie().Configuration();
}

bool PavrinWrapper::RunTest(std::int32_t testNumber, std::u16string_view deviceId) {
  state_->MayThrow("RunTest");
  if (testNumber != kLinkTest) return false;
  const sim::PcieDevice* device = state_->Pcie().FindDevice(ToUtf8(deviceId));
  if (device == nullptr) return false;
  std::string text;
  switch (device->resultsFile) {
    case sim::PcieDevice::ResultsFile::Missing: return false;
    case sim::PcieDevice::ResultsFile::Written:
      text = device->resultsText ? *device->resultsText : ResultsDocument(*device);
      break;
    case sim::PcieDevice::ResultsFile::Malformed:
      // A run cut short: the document stops halfway, inside an element.
      text = ResultsDocument(*device);
      text.resize(text.size() / 2);
      break;
  }
  WriteWholeFile(kResultsFile, text);
  return true;
}

}  // namespace platform
