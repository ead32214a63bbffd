// The census of the process's own resources and of the services' use, for
// tests and benchmarks that show a run leaves nothing behind or asks no
// more than it should. Nothing in the library itself counts on these.
//
// The counts of the process come with the processes and pipes backend
// (sd_platform); those of the services with the service (sd_services).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Open descriptors or kernel handles of this process, child processes of
// this process that still exist (running or not reaped), and the threads
// of this process.
std::size_t CountOpenHandles();
// The kinds of this process's open handles or descriptors and how many of
// each, e.g. "Event 3, File 7" or "pipe 2, socket 1" (empty when they
// cannot be read): what a test that left one open names, so that its
// cause can be found from one failed run.
std::string OpenHandleKinds();
std::size_t CountChildProcesses();
std::size_t CountThreads();
// Whether a process of this id exists and has not ended (a zombie counts
// as ended): for tests that check a descendant of a child is gone.
bool ProcessIsRunning(unsigned long processId);
// Makes this process adopt the descendants whose parent ends (Linux: a
// child subreaper), so that CountChildProcesses also counts what a child
// left running when it ended. False where the system cannot.
bool AdoptOrphanedDescendants();
// Reaps the children of this process that have ended; with `wait`, waits
// for the running ones to end too. For a test that has waited for every
// child it started, so that what is left are adopted ones. Nothing where
// nothing is adopted.
void ReapAdoptedChildren(bool wait);
// The process's resident memory in bytes (0 when it cannot be read): a
// coarse figure for tests that check a long run does not grow.
std::size_t ProcessMemoryBytes();

// Device information lists (devnode.h) made by this process and not yet
// destroyed.
std::size_t OpenDeviceInfoLists();

// WMI queries (wmi.h) made by this process so far; each call of QueryWmi
// counts, also one that fails.
std::uint64_t WmiQueryCount();

// Bytes of the C runtime's heap in use (allocated and not freed), or 0 when
// it cannot be read: unlike the resident memory it does not keep what the
// allocator caches, so a small leak per run shows.
std::size_t HeapBytesInUse();

}  // namespace platform
