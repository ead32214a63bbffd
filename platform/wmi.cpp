// WMI queries (wmi.h), answered by the backend in force.
#include "platform/wmi.h"

#include <atomic>

#include "platform/service_backends.h"

namespace platform {
namespace {

std::atomic<std::uint64_t> queryCount{0};

}  // namespace

std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) {
  queryCount.fetch_add(1);
  return backends::Wmi().QueryWmi(wmiNamespace, query);
}

std::uint64_t WmiQueryCount() { return queryCount.load(); }

}  // namespace platform
