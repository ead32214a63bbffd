// The process's resident memory: its working set.
#include "platform/census.h"

#include <windows.h>
#include <psapi.h>

namespace platform {

std::size_t ProcessMemoryBytes() {
  ::PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<std::size_t>(counters.WorkingSetSize);
}

}  // namespace platform
