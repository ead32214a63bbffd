// The working folder's run lock: the process-wide part, and the waits for
// both parts (the lock file itself: the backends' folder_lock_*.cpp).
#include "platform/folder_lock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/utf.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Who holds the folder in this process, how often over, and its lock file.
struct ProcessPart {
  SlimLock mutex;
  std::thread::id owner;
  int depth = 0;
  long long file = -1;
};

ProcessPart& TheProcessPart() {
  static ProcessPart part;  // never destroyed before the last run ends
  return part;
}

// A wait between two attempts, growing to 50 ms: a lock is given back when
// a run ends, and a run takes far longer than that.
class Pause {
 public:
  void operator()() {
    std::this_thread::sleep_for(step_);
    step_ = std::min(step_ * 2, std::chrono::milliseconds(50));
  }

 private:
  std::chrono::milliseconds step_{1};
};

std::string FolderName() {
  const std::u16string folder = GetCurrentDirectoryW();
  return folder.empty() ? std::string("(the current directory)") : ToUtf8(folder);
}

constexpr char kOneAtATime[] = "; run one test per working folder at a time";

}  // namespace

WorkingFolderLock::WorkingFolderLock(DWORD waitMs) {
  ProcessPart& part = TheProcessPart();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  Pause pause;

  // The process-wide part. The first holder is marked at once, so that
  // another thread waits here while it waits for the file.
  for (;;) {
    {
      std::lock_guard lock(part.mutex);
      if (part.depth > 0 && part.owner == std::this_thread::get_id()) {
        ++part.depth;
        held_ = true;
        return;
      }
      if (part.depth == 0) {
        part.owner = std::this_thread::get_id();
        part.depth = 1;
        break;
      }
    }
    if (Clock::now() >= deadline) {
      refusal_ = "the working folder " + FolderName() + " is in use by another test of this process" + kOneAtATime;
      return;
    }
    pause();
  }
  auto giveBack = [&part] {
    std::lock_guard lock(part.mutex);
    part.depth = 0;
    part.owner = std::thread::id();
  };

  // The lock file, for the other processes.
  std::string reason;
  const long long file = folder_lock::OpenLockFile(reason);
  if (file < 0) {
    giveBack();
    refusal_ = "the working folder " + FolderName() + " cannot be locked: " + reason;
    return;
  }
  for (;;) {
    const folder_lock::Attempt attempt = folder_lock::TryLock(file, reason);
    if (attempt == folder_lock::Attempt::Taken) break;
    if (attempt == folder_lock::Attempt::Failed || Clock::now() >= deadline) {
      folder_lock::Close(file);
      giveBack();
      refusal_ = attempt == folder_lock::Attempt::Failed
                     ? "the working folder " + FolderName() + " cannot be locked: " + reason
                     : "the working folder " + FolderName() + " is in use by another test (another process holds " +
                           ToUtf8(kWorkingFolderLockFile) + ")" + kOneAtATime;
      return;
    }
    pause();
  }
  std::lock_guard lock(part.mutex);
  part.file = file;
  held_ = true;
}

WorkingFolderLock::~WorkingFolderLock() {
  if (!held_) return;
  ProcessPart& part = TheProcessPart();
  std::lock_guard lock(part.mutex);
  if (--part.depth > 0) return;
  folder_lock::Close(part.file);
  part.file = -1;
  part.owner = std::thread::id();
}

}  // namespace platform
