// Handle-table objects that wrap a descriptor: pipe ends, the standard
// handles and files.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/posix/handle_table_posix.h"

namespace platform::posix {

class FdObject : public Object {
 public:
  enum class Kind { PipeRead, PipeWrite, Standard, File };

  // Takes over fd when ownsFd (it is closed with the object). A pipe read
  // end also gets its wake descriptor here; Create returns null (last error
  // set) when that cannot be made, and then closes an owned fd.
  static std::shared_ptr<FdObject> Create(Kind kind, int fd, bool ownsFd);
  ~FdObject() override;

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

  // ReadFile and WriteFile semantics (Windows results and last errors).
  BOOL Read(void* buffer, DWORD size, DWORD* got);
  BOOL Write(const void* buffer, DWORD size, DWORD* written);

  // Makes every current and later Read of a pipe read end fail with
  // ERROR_OPERATION_ABORTED.
  void AbandonReads();

  void OnClose() override;
  int InheritableDescriptor() const override;

  FdObject(Kind kind, int fd, bool ownsFd, int wakeFd);

 private:
  BOOL ReadPipe(void* buffer, DWORD size, DWORD* got);
  BOOL ReadPlain(void* buffer, DWORD size, DWORD* got);

  const Kind kind_;
  const int fd_;
  const bool ownsFd_;
  // Pipe read ends: an eventfd that becomes readable, for good, once reads
  // are abandoned or the handle is closed; a blocked poll() sees it.
  const int wakeFd_;
  std::atomic<bool> aborted_{false};
  // One reader at a time sits in poll()+read(), so a second reader cannot
  // drain the data the first was woken for and leave it blocked in read().
  std::mutex readMutex_;
};

}  // namespace platform::posix
