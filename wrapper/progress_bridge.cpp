// The process-wide progress record and host callback, and SetProgress, the
// bridge from the runner's plain progress pointer to the host's callback.
#include <mutex>
#include <utility>

#include "platform/lock.h"
#include "wrapper/diag_wrapper.h"

namespace StorageDiag {
namespace {

// Written by a test's announcement on the host's thread, read by the
// monitor thread: a slim lock guards the pair, never held across the call.
struct HostProgressSlots {
  platform::SlimLock lock;
  std::shared_ptr<CallbackData> cbd;
  RunTestCallback runTestcb;
};

// Never destroyed: a host callback may belong to a runtime that is already
// gone when the process exits, and must not be released then.
HostProgressSlots& Slots() {
  static HostProgressSlots* slots = new HostProgressSlots;
  return *slots;
}

}  // namespace

std::shared_ptr<CallbackData> DiagWrapper::cbd() {
  std::lock_guard lock(Slots().lock);
  return Slots().cbd;
}

RunTestCallback DiagWrapper::runTestcb() {
  std::lock_guard lock(Slots().lock);
  return Slots().runTestcb;
}

void DiagWrapper::SetHostProgress(std::shared_ptr<CallbackData> record, RunTestCallback callback) {
  {
    std::lock_guard lock(Slots().lock);
    std::swap(Slots().cbd, record);
    std::swap(Slots().runTestcb, callback);
  }
  // The replaced pair goes here, outside the lock: letting a host callback
  // go may call back into its host.
}

void DiagWrapper::SetProgress(std::int32_t progress) {
  std::shared_ptr<CallbackData> record;
  RunTestCallback callback;
  {
    std::lock_guard lock(Slots().lock);
    record = Slots().cbd;
    callback = Slots().runTestcb;
  }
  if (!record || !callback) return;
  record->PercentageComplete = progress;
  callback(*record);
}

}  // namespace StorageDiag
