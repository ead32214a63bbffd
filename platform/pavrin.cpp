// The sibling PCIe wrapper (pavrin.h): each wrapper object comes from the
// backend in force when it is made, and keeps to it.
#include "platform/pavrin.h"

#include "platform/service_backends.h"

namespace platform {

struct PavrinWrapper::State {
  std::unique_ptr<backends::PavrinSession> session;
};

PavrinWrapper::PavrinWrapper() : state_(std::make_unique<State>()) { state_->session = backends::Pavrin().Open(); }

PavrinWrapper::~PavrinWrapper() = default;

std::string PavrinWrapper::GetConfiguration() { return state_->session->GetConfiguration(); }

bool PavrinWrapper::RunTest(std::int32_t testNumber, std::u16string_view deviceId) {
  return state_->session->RunTest(testNumber, deviceId);
}

}  // namespace platform
