// The process's resident memory, its working set, and the heap in use.
#include "platform/census.h"

#include <vector>

#include <windows.h>
#include <psapi.h>

namespace platform {

std::size_t ProcessMemoryBytes() {
  ::PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<std::size_t>(counters.WorkingSetSize);
}

std::size_t HeapBytesInUse() {
  // The busy blocks of every heap of the process: the C runtime allocates
  // from one of them, and which one differs between runtimes.
  std::vector<HANDLE> heaps(64);
  for (;;) {
    const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count == 0) return 0;
    if (count <= heaps.size()) {
      heaps.resize(count);
      break;
    }
    heaps.resize(count);
  }
  std::size_t inUse = 0;
  for (HANDLE heap : heaps) {
    if (!::HeapLock(heap)) continue;
    ::PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) inUse += entry.cbData;
    }
    ::HeapUnlock(heap);
  }
  return inUse;
}

}  // namespace platform
