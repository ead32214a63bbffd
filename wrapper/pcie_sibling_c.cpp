// The host's sibling PCIe wrapper, given through the C face, behind the
// interface the PCIe link check uses.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/utf.h"
#include "raid/pcie_sibling.h"
#include "wrapper/c_boundary.h"
#include "wrapper/diag_wrapper_c.h"

struct sd_text {
  std::u16string value;
  bool failed = false;  // memory ran out while the host set it
};

namespace StorageDiag::c_face {
namespace {

using Functions = std::shared_ptr<const sd_pcie_wrapper_functions>;

class HostPcieWrapper final : public raid::PcieDiagWrapper {
 public:
  explicit HostPcieWrapper(Functions functions) : functions_(std::move(functions)) {
    if (functions_->create(functions_->context, &instance_) != 0) throw HostCallbackFailed{};
  }
  ~HostPcieWrapper() override { functions_->destroy(functions_->context, instance_); }
  HostPcieWrapper(const HostPcieWrapper&) = delete;
  HostPcieWrapper& operator=(const HostPcieWrapper&) = delete;

  // The configuration is 8-bit text to the link check.
  std::string GetConfiguration() override {
    sd_text text;
    if (functions_->get_configuration(functions_->context, instance_, &text) != 0) throw HostCallbackFailed{};
    if (text.failed) throw std::bad_alloc();
    return platform::ToUtf8(text.value);
  }

  // The link check passes no callback, and the host's sibling is called
  // with none.
  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId,
               const raid::RunTestCallback& /*callback*/) override {
    const std::u16string id(deviceId);
    int32_t result = 0;
    if (functions_->run_test(functions_->context, instance_, testNumber, id.c_str(), &result) != 0)
      throw HostCallbackFailed{};
    return result != 0;
  }

 private:
  Functions functions_;
  void* instance_ = nullptr;
};

}  // namespace
}  // namespace StorageDiag::c_face

extern "C" {

sd_result sd_set_pcie_wrapper(const sd_pcie_wrapper_functions* functions, sd_error* error) {
  using namespace StorageDiag::c_face;
  if (functions && (!functions->create || !functions->get_configuration || !functions->run_test ||
                    !functions->destroy))
    return UsageError(error, u"every function of the PCIe wrapper must be given");
  return ExceptionsToResult(error, [&] {
    raid::PcieDiagWrapperFactory factory;
    if (functions) {
      auto copy = std::make_shared<const sd_pcie_wrapper_functions>(*functions);
      factory = [copy]() -> std::unique_ptr<raid::PcieDiagWrapper> { return std::make_unique<HostPcieWrapper>(copy); };
    }
    raid::SetPcieDiagWrapperFactory(std::move(factory));
  });
}

void sd_text_set(sd_text* text, const sd_char16* chars, int32_t length) {
  if (!text) return;
  // The host's function has no way to take an error: a text that could not
  // be set is marked, and its reader fails.
  try {
    if (!chars)
      text->value.clear();
    else if (length < 0)
      text->value.assign(chars);
    else
      text->value.assign(chars, static_cast<std::size_t>(length));
  } catch (...) {
    text->failed = true;
  }
}

}  // extern "C"
