#include "wrapper/host_callback_c.h"

#include <chrono>
#include <utility>

#include "wrapper/c_boundary.h"

namespace StorageDiag::c_face {
namespace {

// .NET DateTime ticks (100 ns since 0001-01-01) of the Unix epoch.
constexpr std::int64_t kUnixEpochTicks = 621355968000000000;

std::int64_t TicksOf(std::chrono::system_clock::time_point time) {
  using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return kUnixEpochTicks + std::chrono::duration_cast<Tick>(time.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<HostCallback> HostCallback::Make(sd_run_test_callback function, void* context,
                                                 sd_release_context release) {
  if (!function) return nullptr;
  try {
    return std::make_shared<HostCallback>(function, context, release);
  } catch (...) {
    if (release) release(context);
    throw;
  }
}

RunTestCallback HostCallback::Bind(const std::shared_ptr<HostCallback>& host) {
  if (!host) return {};
  return [host](CallbackData& data) { host->Call(data); };
}

HostCallback::HostCallback(sd_run_test_callback function, void* context, sd_release_context release)
    : function_(function), context_(context), release_(release), caller_(std::this_thread::get_id()) {}

HostCallback::~HostCallback() {
  if (release_) release_(context_);
}

void HostCallback::Call(CallbackData& data) {
  if (failedOffCaller_.load()) return;
  const sd_callback_data record{TicksOf(data.TestStartTime), data.TestName.c_str(), data.TestId,
                                data.TestKey.c_str(),        data.DevId.c_str(),    data.PercentageComplete,
                                &data};
  if (function_(context_, &record) == 0) return;
  // On the caller's thread the failure ends the test, as the host's own
  // error would. The monitor thread must return normally: the test goes on
  // to its verdict without further calls, and the C face reports the
  // failure afterwards.
  if (std::this_thread::get_id() == caller_) throw HostCallbackFailed{};
  failedOffCaller_.store(true);
}

}  // namespace StorageDiag::c_face
