// The host's contract library Kessom (namespace
// Vesk.Common.DiagWrapper.Helper), which the host, the wrapper and the
// sibling PCIe wrapper share: the progress record, the host callback, the
// status codes and the result entry. Plain types, so that the binding to
// the host's runtime maps them one to one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace Vesk::Common::DiagWrapper::Helper {

// The record the host callback receives. Made empty; the wrapper writes
// these six fields. A text the wrapper leaves unset stays empty.
struct CallbackData {
  std::chrono::system_clock::time_point TestStartTime{};  // UTC
  std::u16string TestName;
  std::int32_t TestId = 0;
  std::u16string TestKey;
  std::u16string DevId;
  std::int32_t PercentageComplete = 0;
};

// The host's callback: called synchronously, at times on a worker thread,
// with the wrapper's current record.
using RunTestCallback = std::function<void(CallbackData& data)>;

enum class STATUSCODE : std::int32_t {
  Passed = 0,
  Failed = 1,
  Cancelled = 2,
  Warning = 5,
  Error = 10,
  UnknownDevice = 15,
};

// One result entry, in this order: test id, device id, a text the wrapper
// always leaves empty, message, status.
using ResultEntry = std::tuple<std::int32_t, std::u16string, std::u16string, std::u16string, STATUSCODE>;
using ResultList = std::vector<ResultEntry>;

}  // namespace Vesk::Common::DiagWrapper::Helper
