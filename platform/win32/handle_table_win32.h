// The handles of the win32 backend, as the backend's files see them.
//
// Windows hands a closed handle's value out again at once, so a late call
// with it (a reader on a pipe that another thread closed, a cancel racing
// the close of the process handle) could reach a stranger. The values this
// layer hands out are therefore its own: drawn from a counter, never
// reused, each standing for one system handle. A value that is closed, or
// was never handed out, fails with ERROR_INVALID_HANDLE. A call counts as
// in flight while it uses a handle, and the system handle is closed only
// when the last call using it has left. Kept free of <windows.h>.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/object_handles.h"
#include "platform/types.h"

namespace platform::win32 {

// Device: an opened drive (drive.h), closed like any other system handle.
// Object: one of the platform's own objects (object_handles.h).
enum class HandleKind { PipeReadEnd, PipeWriteEnd, Process, Thread, Event, Standard, Device, Object };

struct HandleEntry {
  HandleKind kind = HandleKind::Event;
  HANDLE system = nullptr;  // the system's handle; for an Object, its stand-in in the census, or null
  std::shared_ptr<handles::Object> object;  // Object only
  // Pipe read ends: a manual-reset event set, and a flag raised, once its
  // reads are abandoned; both stay so.
  HANDLE abandonEvent = nullptr;
  std::atomic<bool> abandoned{false};
  // Processes: the job object the child's tree runs in, or null. Closed
  // with the process handle, which ends what is left of the tree.
  HANDLE job = nullptr;
  // Guarded by the table's lock.
  bool closed = false;
  int callsInFlight = 0;
};

// Enters a system handle (with, for a pipe read end, its abandon event) and
// returns the value that stands for it. On failure (no memory) returns null,
// sets ERROR_NOT_ENOUGH_MEMORY and closes nothing.
HANDLE AddHandle(HandleKind kind, HANDLE system, HANDLE abandonEvent = nullptr);
// Enters a child's process handle with the job its tree runs in (null for
// none); on failure closes nothing.
HANDLE AddProcessHandle(HANDLE system, HANDLE job);

// The one value that stands for this standard handle of the process.
HANDLE StandardHandleValue(HANDLE system);

// Abandons the reads of an open pipe read end; false for any other value.
bool AbandonReads(HANDLE handle);

// Closes an open value: a read end's reads are abandoned, and the system
// handle is closed now or when the last call using it leaves. False for a
// value that is not open, and for an object that CloseHandle may not close.
bool CloseValue(HANDLE handle);

// The platform's own objects (object_handles.h, object_handles_win32.cpp).
// AddObjectValue takes over `system` (null for none), also on failure.
HANDLE AddObjectValue(std::shared_ptr<handles::Object> object, HANDLE system);
std::shared_ptr<handles::Object> FindObjectValue(HANDLE handle, handles::ObjectKind kind);
bool CloseObjectValue(HANDLE handle, handles::ObjectKind kind);
std::size_t CountObjectValues(handles::ObjectKind kind);
// The open values of the table by kind ("Event 1, Process 2"), for the
// census that names what a test left open.
std::string OpenValueKinds();
// How many values of the table are open, the standard handles' left out.
std::size_t CountOpenValues();

// One call's use of a value, which keeps its system handle open until the
// use ends. The last error survives the end of the use.
class HandleUse {
 public:
  explicit HandleUse(HANDLE handle);
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  bool IsOpen() const { return entry_ != nullptr; }
  bool Is(HandleKind kind) const { return entry_ != nullptr && entry_->kind == kind; }
  // Valid while IsOpen().
  const HandleEntry& entry() const { return *entry_; }
  HANDLE system() const { return entry_ != nullptr ? entry_->system : nullptr; }

 private:
  HANDLE value_;
  std::shared_ptr<HandleEntry> entry_;
};

}  // namespace platform::win32
