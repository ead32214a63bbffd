// A host callback of the C face (function, context, release) as the
// wrapper's RunTestCallback.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "wrapper/contract.h"
#include "wrapper/diag_wrapper_c.h"

namespace StorageDiag::c_face {

class HostCallback {
 public:
  // None for a null function. The context is released when the last
  // holder goes: the test's frame, or the process-wide slot of the host
  // callback that the test fills.
  static std::shared_ptr<HostCallback> Make(sd_run_test_callback function, void* context,
                                            sd_release_context release);
  // The callback for DiagWrapper::RunTest; empty for none.
  static RunTestCallback Bind(const std::shared_ptr<HostCallback>& host);

  HostCallback(sd_run_test_callback function, void* context, sd_release_context release);
  ~HostCallback();
  HostCallback(const HostCallback&) = delete;
  HostCallback& operator=(const HostCallback&) = delete;

  // The callback failed on a thread other than the one that made it (the
  // monitor thread); it is not called again.
  bool FailedOffCaller() const { return failedOffCaller_.load(); }

 private:
  void Call(CallbackData& data);

  sd_run_test_callback function_;
  void* context_;
  sd_release_context release_;
  std::thread::id caller_;
  std::atomic<bool> failedOffCaller_{false};
};

}  // namespace StorageDiag::c_face
