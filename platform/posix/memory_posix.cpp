// The process's resident memory, from /proc/self/statm (in pages), and the
// heap in use, from the C library's allocator.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "platform/census.h"

namespace platform {

std::size_t ProcessMemoryBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long totalPages = 0;
  unsigned long long residentPages = 0;
  const int read = std::fscanf(statm, "%llu %llu", &totalPages, &residentPages);
  std::fclose(statm);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (read != 2 || pageSize <= 0) return 0;
  return static_cast<std::size_t>(residentPages * static_cast<unsigned long long>(pageSize));
}

std::size_t HeapBytesInUse() {
  // The blocks in use of every arena, and the ones mapped on their own.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace platform
