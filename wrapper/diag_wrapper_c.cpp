// The C face's object, result list and small operations.
#include "wrapper/diag_wrapper_c.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>

#include "wrapper/c_boundary.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/host_callback_c.h"

// The object and the gate that keeps its disposal apart from the calls that
// use its runner: a dispose waits for the tests and device lists in progress
// on the object (new ones wait for the dispose, then meet a disposed
// object), and a cancel and a dispose never run at once, so neither meets a
// runner being destroyed.
struct sd_wrapper {
  StorageDiag::DiagWrapper object;
  std::mutex gate;
  std::condition_variable idle;
  int running = 0;         // tests and device lists in progress; under gate
  bool disposing = false;  // under gate
};

struct sd_result_list {
  // Shares ownership, so the entries outlive a later test and even the wrapper they came from.
  // Never null in a handle made here, because sd_wrapper_get_result_list makes one only for an
  // existing list; the functions below dereference it on that ground.
  std::shared_ptr<const StorageDiag::ResultList> list;
};

using StorageDiag::c_face::ExceptionsToResult;
using StorageDiag::c_face::NewString;
using StorageDiag::c_face::UsageError;

namespace {

constexpr char16_t kNullHandle[] = u"the wrapper handle is null";
constexpr char16_t kDisposeInCallback[] =
    u"the object cannot be disposed from within its own test's callback: the test ends only after the callback "
    u"returns";

// The object whose test callback this thread is running, if any: a dispose
// from there would wait for a test that waits for it.
thread_local const sd_wrapper* callbackOf = nullptr;

// A test or device list in progress on the object, for the life of the scope.
class RunningCall {
 public:
  explicit RunningCall(sd_wrapper& wrapper) : wrapper_(wrapper) {
    std::unique_lock lock(wrapper_.gate);
    wrapper_.idle.wait(lock, [&] { return !wrapper_.disposing; });
    ++wrapper_.running;
  }
  ~RunningCall() {
    std::lock_guard lock(wrapper_.gate);
    if (--wrapper_.running == 0) wrapper_.idle.notify_all();
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  sd_wrapper& wrapper_;
};

// Waits for the calls in progress, then disposes the object.
void DisposeWhenIdle(sd_wrapper& wrapper) {
  std::unique_lock lock(wrapper.gate);
  wrapper.disposing = true;
  wrapper.idle.wait(lock, [&] { return wrapper.running == 0; });
  try {
    wrapper.object.Dispose();
  } catch (...) {
    wrapper.disposing = false;
    wrapper.idle.notify_all();
    throw;
  }
  wrapper.disposing = false;
  wrapper.idle.notify_all();
}

// The host's callback, marked as running on behalf of this object.
StorageDiag::RunTestCallback MarkedCallback(const sd_wrapper* wrapper, StorageDiag::RunTestCallback callback) {
  if (!callback) return callback;
  return [wrapper, callback = std::move(callback)](StorageDiag::CallbackData& data) {
    const sd_wrapper* outer = callbackOf;
    callbackOf = wrapper;
    struct Restore {
      const sd_wrapper* outer;
      ~Restore() { callbackOf = outer; }
    } restore{outer};
    callback(data);
  };
}
constexpr char16_t kNullOut[] = u"the out pointer is null";

// A string for the caller; running out of memory is an error like any other.
sd_char16* HandOut(const std::u16string& text) {
  sd_char16* copy = NewString(text);
  // Call HandOut only inside a body run by ExceptionsToResult, which turns this throw into a
  // result before it reaches the C caller.
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

extern "C" {

sd_result sd_wrapper_new(sd_wrapper** wrapper, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullOut);
  *wrapper = nullptr;
  return ExceptionsToResult(error, [&] { *wrapper = new sd_wrapper(); });
}

sd_result sd_wrapper_dispose(sd_wrapper* wrapper, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  if (callbackOf == wrapper) return UsageError(error, kDisposeInCallback);
  return ExceptionsToResult(error, [&] { DisposeWhenIdle(*wrapper); });
}

void sd_wrapper_free(sd_wrapper* wrapper) {
  if (!wrapper) return;
  if (callbackOf != wrapper) {
    try {
      DisposeWhenIdle(*wrapper);
    } catch (...) {
      // Freed all the same: the destructor disposes what is left.
    }
  }
  delete wrapper;
}

sd_result sd_wrapper_get_configuration(sd_wrapper* wrapper, sd_char16** configuration, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  if (!configuration) return UsageError(error, kNullOut);
  *configuration = nullptr;
  return ExceptionsToResult(error, [&] {
    const RunningCall call(*wrapper);
    *configuration = HandOut(wrapper->object.GetConfiguration());
  });
}

sd_result sd_wrapper_run_test(sd_wrapper* wrapper, int32_t test_case, const sd_char16* dev_id,
                              sd_run_test_callback callback, void* context, sd_release_context release,
                              int32_t* verdict, sd_error* error) {
  // The context goes back to its owner on every way out, a failure to hold
  // it included.
  std::shared_ptr<StorageDiag::c_face::HostCallback> host;
  if (const sd_result made = ExceptionsToResult(
          error, [&] { host = StorageDiag::c_face::HostCallback::Make(callback, context, release); });
      made != SD_OK)
    return made;
  if (!wrapper) return UsageError(error, kNullHandle);
  if (!verdict) return UsageError(error, kNullOut);
  *verdict = 0;
  return ExceptionsToResult(error, [&] {
    std::optional<std::u16string> devId;
    if (dev_id) devId.emplace(dev_id);
    const RunningCall call(*wrapper);
    const bool passed = wrapper->object.RunTest(
        test_case, devId, MarkedCallback(wrapper, StorageDiag::c_face::HostCallback::Bind(host)));
    *verdict = passed ? 1 : 0;
    if (host && host->FailedOffCaller()) throw StorageDiag::c_face::HostCallbackFailed{};
  });
}

sd_result sd_wrapper_get_results(sd_wrapper* wrapper, sd_char16** results, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  if (!results) return UsageError(error, kNullOut);
  *results = nullptr;
  return ExceptionsToResult(error, [&] {
    // The text is read once: taken only when the copy for the caller exists.
    sd_char16* copy = HandOut(wrapper->object.TestResults);
    // Called for its side effect of emptying TestResults; the returned text is dropped because
    // copy already holds it.
    wrapper->object.GetResults();
    *results = copy;
  });
}

sd_result sd_wrapper_peek_results(sd_wrapper* wrapper, sd_char16** results, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  if (!results) return UsageError(error, kNullOut);
  *results = nullptr;
  return ExceptionsToResult(error, [&] { *results = HandOut(wrapper->object.TestResults); });
}

sd_result sd_wrapper_get_result_list(sd_wrapper* wrapper, sd_result_list** list, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  if (!list) return UsageError(error, kNullOut);
  *list = nullptr;
  return ExceptionsToResult(error, [&] {
    std::shared_ptr<StorageDiag::ResultList> current = wrapper->object.GetResultList();
    // Before the first test the call still succeeds, with *list left null.
    if (current) *list = new sd_result_list{std::move(current)};
  });
}

sd_result sd_wrapper_set_cancel_flag(sd_wrapper* wrapper, int32_t cancel, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  return ExceptionsToResult(error, [&] {
    const std::lock_guard lock(wrapper->gate);
    wrapper->object.SetCancelFlag(cancel != 0);
  });
}

sd_result sd_wrapper_set_progress_update_callback(sd_wrapper* wrapper, sd_funct ip, sd_error* error) {
  if (!wrapper) return UsageError(error, kNullHandle);
  // Needs no runner, so it also works on a disposed object; the slot it sets is shared by every
  // wrapper.
  return ExceptionsToResult(error, [&] { wrapper->object.SetProgressUpdateCallback(ip); });
}

int32_t sd_result_list_count(const sd_result_list* list) {
  // A null handle counts as empty, so a loop over the entries simply does not run.
  return list ? static_cast<int32_t>(list->list->size()) : 0;
}

sd_result sd_result_list_entry(const sd_result_list* list, int32_t index, int32_t* test_id, sd_char16** dev_id,
                               sd_char16** text, sd_char16** message, int32_t* status, sd_error* error) {
  // Cleared before the checks, so that the strings are null on every error return; test_id and
  // status keep their old values then.
  for (sd_char16** out : {dev_id, text, message})
    if (out) *out = nullptr;
  if (!list) return UsageError(error, u"the result list handle is null");
  // With two entries, 0 and 1 pass while -1 and 2 are refused; an empty list refuses every index.
  if (index < 0 || static_cast<std::size_t>(index) >= list->list->size())
    return UsageError(error, u"the index is outside the result list");
  return ExceptionsToResult(error, [&] {
    const StorageDiag::ResultEntry& entry = (*list->list)[static_cast<std::size_t>(index)];
    // Every string first, so that a failure hands out none of them.
    std::unique_ptr<sd_char16, decltype(&sd_free)> id(HandOut(std::get<1>(entry)), &sd_free);
    // UpdateTestResult stores "" in this field, yet the caller still receives an allocated string
    // to free.
    std::unique_ptr<sd_char16, decltype(&sd_free)> empty(HandOut(std::get<2>(entry)), &sd_free);
    std::unique_ptr<sd_char16, decltype(&sd_free)> words(HandOut(std::get<3>(entry)), &sd_free);
    // Nothing from here on can throw, so the fields are handed out all together or not at all.
    if (test_id) *test_id = std::get<0>(entry);
    if (status) *status = static_cast<int32_t>(std::get<4>(entry));
    // Ownership passes to the caller only where an out pointer was given; a skipped string is
    // freed by its unique_ptr.
    if (dev_id) *dev_id = id.release();
    if (text) *text = empty.release();
    if (message) *message = words.release();
  });
}

// Gives the address of the shared list, not of the handle, so two handles to one list compare
// equal. Compare only while a reference is held: a freed list's address may be used again.
const void* sd_result_list_identity(const sd_result_list* list) { return list ? list->list.get() : nullptr; }

// Drops this one reference; the entries live on while the wrapper or another handle shares them.
void sd_result_list_release(sd_result_list* list) { delete list; }

}  // extern "C"
