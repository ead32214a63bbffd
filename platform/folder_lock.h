// The working folder's run lock: one run at a time per working folder (a
// configuration run, a test, a SMART log run, a command of the command-line
// host), across the threads of a process and across processes.
//
// The working files have fixed names in the current directory, so two runs
// in one folder would write and judge each other's files. The lock has two
// parts, taken in this order and given back in reverse:
// - a process-wide part, re-entrant for the thread that holds it (a command
//   that holds the folder calls the library, which takes it again);
// - a lock on the file storagediag.lock in the current directory, which
//   every process running there takes: flock on POSIX, LockFileEx on
//   Windows. The system releases it when the holder ends, however it ends.
//   The file is opened without following a symbolic link and only when it
//   is a regular file; it holds nothing, is never written and never
//   removed (removing it would let two runs lock two different files).
// A run that cannot have both within its wait is refused, and says why.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr char16_t kWorkingFolderLockFile[] = u"storagediag.lock";
// How long a run waits for another run of the folder to end before it is
// refused: long enough for runs started one after another to follow each
// other, far shorter than a self-test.
inline constexpr DWORD kWorkingFolderWaitMs = 5000;

class WorkingFolderLock {
 public:
  // Waits at most waitMs for the lock.
  explicit WorkingFolderLock(DWORD waitMs = kWorkingFolderWaitMs);
  ~WorkingFolderLock();
  WorkingFolderLock(const WorkingFolderLock&) = delete;
  WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

  bool Held() const { return held_; }
  // Why the lock was not had ("" while held): one line that says which
  // folder is busy, or what is wrong with its lock file.
  const std::string& Refusal() const { return refusal_; }

 private:
  bool held_ = false;
  std::string refusal_;
};

// The backends' part: the lock file of the current directory.
namespace folder_lock {

enum class Attempt { Taken, Busy, Failed };

// Opens (creating) storagediag.lock in the current directory; -1 with the
// reason when it cannot be opened or is not a regular file.
long long OpenLockFile(std::string& reason);
// One attempt at the file's lock, without waiting.
Attempt TryLock(long long file, std::string& reason);
// Gives the lock back and closes the file.
void Close(long long file);

}  // namespace folder_lock
}  // namespace platform
