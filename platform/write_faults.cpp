#include "platform/write_faults.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/lock.h"

namespace platform {
namespace {

struct Fault {
  std::u16string nameEnd;
  WriteFault fault;
};

std::atomic<int> faultCount{0};

SlimLock& FaultLock() {
  static SlimLock lock;
  return lock;
}

std::vector<Fault>& Faults() {
  static std::vector<Fault> faults;
  return faults;
}

}  // namespace

ScopedWriteFault::ScopedWriteFault(std::u16string nameEnd, WriteFault fault) {
  std::lock_guard lock(FaultLock());
  Faults().push_back({std::move(nameEnd), fault});
  faultCount.fetch_add(1);
}

ScopedWriteFault::~ScopedWriteFault() {
  std::lock_guard lock(FaultLock());
  Faults().pop_back();
  faultCount.fetch_sub(1);
}

namespace write_faults {

std::optional<WriteFault> FaultFor(std::u16string_view path) noexcept {
  if (faultCount.load() == 0) return std::nullopt;
  std::lock_guard lock(FaultLock());
  for (const Fault& f : Faults())
    if (path.size() >= f.nameEnd.size() && path.substr(path.size() - f.nameEnd.size()) == f.nameEnd) return f.fault;
  return std::nullopt;
}

}  // namespace write_faults
}  // namespace platform
