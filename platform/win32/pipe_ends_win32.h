// The ends of the win32 backend's pipes, as the backend's files see them.
//
// A pipe end handed out by CreatePipe is not the pipe's own handle but the
// handle of an event of its own (for a read end, the event that abandons
// its reads). After CloseHandle that stand-in stays open for good (retired),
// so that the value is never given to another object while the process
// lives and a late call with it fails with ERROR_INVALID_HANDLE; the pipe's
// own handle is closed once no call uses it any more. Every call that takes
// a handle looks it up through HandleUse. Kept free of <windows.h>.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/types.h"

namespace platform::win32 {

struct PipeEnd {
  bool isReadEnd = false;
  HANDLE system = nullptr;    // the pipe's own handle
  HANDLE standIn = nullptr;   // the value handed out; a read end's abandon event (manual reset)
  std::atomic<bool> abandoned{false};  // read ends: set once, never cleared
  // Guarded by the table's lock.
  bool closed = false;
  int callsInFlight = 0;
};

// Enters the two ends of a new pipe, both or neither. Throws std::bad_alloc.
void AddPipeEnds(const std::shared_ptr<PipeEnd>& readEnd, const std::shared_ptr<PipeEnd>& writeEnd);

enum class PipeEndLookup { NotAPipeEnd, Retired, Open };

// Abandons the reads of an open read end (a write end is NotAPipeEnd here).
PipeEndLookup AbandonReads(HANDLE handle);

// Retires an open end: its reads are abandoned, and the pipe's own handle
// is closed now or when the last call using it leaves.
PipeEndLookup ClosePipeEnd(HANDLE handle);

// One call's use of a handle. For an open pipe end it stands for the pipe's
// own handle, which stays open until the use ends; any other handle stands
// for itself. The last error survives the end of the use.
class HandleUse {
 public:
  explicit HandleUse(HANDLE handle);
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  // A closed pipe end: every call with it fails with ERROR_INVALID_HANDLE.
  bool IsRetired() const { return retired_; }
  // An open pipe end, or null.
  const PipeEnd* pipeEnd() const { return end_.get(); }
  // The handle to give the system: the pipe's own for a pipe end, null for
  // a retired one, the handle itself otherwise.
  HANDLE system() const { return system_; }

 private:
  HANDLE system_;
  bool retired_ = false;
  std::shared_ptr<PipeEnd> end_;
};

// Stand-ins kept open only to hold the values of closed pipe ends; the
// census of open handles leaves them out.
std::size_t RetiredPipeEnds();

}  // namespace platform::win32
