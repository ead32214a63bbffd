/*
 * Checks the pipe calls for the data they deliver and the error they leave when an end is closed,
 * abandoned or invalid. The errors are kept apart: ERROR_BROKEN_PIPE for a read after the last
 * writer has gone, ERROR_NO_DATA for a write without a reader, ERROR_OPERATION_ABORTED for a read
 * cut short from this side, and ERROR_INVALID_HANDLE for a closed or bogus handle. Tests with a
 * blocked read run it on a second thread and end it from the first. In those tests the write end
 * has to stay open meanwhile, or the read would end for another reason.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

class Pipes : public PlatformTest {};

// Passes on WriteFile's result and leaves its last error for the caller to check; the count is
// stored on failure too.
BOOL WriteText(HANDLE handle, const std::string& text, DWORD* written = nullptr) {
  DWORD count = 0;
  BOOL ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &count, nullptr);
  if (written) *written = count;
  return ok;
}

TEST_F(Pipes, ReadsDeliverWhatIsThereUpToTheSizeAsked) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  DWORD written = 0;
  ASSERT_TRUE(WriteText(pipe.write, "0123456789", &written));
  EXPECT_EQ(written, 10u);

  ReadResult first = ReadOnce(pipe.read, 4);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.bytes, "0123");
  // Asks for far more than the six bytes left: the read returns what is there and does not wait to
  // fill the size.
  ReadResult rest = ReadOnce(pipe.read, 4096);
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.bytes, "456789");
}

TEST_F(Pipes, ReadFailsWithBrokenPipeOnceEveryWriteEndIsClosed) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  ASSERT_TRUE(WriteText(pipe.write, "tail"));
  CloseIfOpen(pipe.write);
  // Bytes written before the close are still delivered; the error comes with the next read.
  EXPECT_EQ(ReadOnce(pipe.read).bytes, "tail");
  ReadResult end = ReadOnce(pipe.read);
  EXPECT_FALSE(end.ok);
  EXPECT_EQ(end.error, ERROR_BROKEN_PIPE);
}

TEST_F(Pipes, WriteWithoutAReaderFailsWithNoData) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  CloseIfOpen(pipe.read);
  SetLastError(0);
  EXPECT_FALSE(WriteText(pipe.write, "nobody listens"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(Pipes, LargeWritesArriveWholeAndInOrder) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  std::string sent(1 << 20, '\0');
  // Steps of 7 pass through all 26 letters before repeating (a, h, o, v, c and so on), so a lost
  // or swapped piece shows unless it shifts the text by a multiple of 26.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 7) % 26);
  std::string received;
  DWORD endError = 0;
  // Reads while the main thread writes, because a write of 1 MiB can block until someone empties
  // the pipe.
  std::thread reader([&] { received = ReadToEnd(pipe.read, &endError); });
  DWORD written = 0;
  EXPECT_TRUE(WriteText(pipe.write, sent, &written));
  EXPECT_EQ(written, sent.size());
  // Has to come before the join: the reader ends when the last write end closes, so the join would
  // otherwise wait forever.
  CloseIfOpen(pipe.write);
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
  // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of 1 MiB.
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(endError, ERROR_BROKEN_PIPE);
}

TEST_F(Pipes, InheritanceFollowsTheAttributesAndCanBeChanged) {
  Pipe inheritable(true);
  Pipe plain(false);
  ASSERT_TRUE(inheritable.ok && plain.ok);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(inheritable.read, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  ASSERT_TRUE(GetHandleInformation(plain.write, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

  // The second argument selects the flag and the third gives its new value, so 0 clears
  // inheritance.
  ASSERT_TRUE(SetHandleInformation(inheritable.read, HANDLE_FLAG_INHERIT, 0));
  ASSERT_TRUE(GetHandleInformation(inheritable.read, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  ASSERT_TRUE(GetHandleInformation(inheritable.write, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) << "the other end changed too";
  ASSERT_TRUE(SetHandleInformation(plain.write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(GetHandleInformation(plain.write, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  ASSERT_TRUE(GetHandleInformation(read, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "no attributes: not inheritable";
  CloseHandle(read);
  CloseHandle(write);
}

TEST_F(Pipes, AbandonEndsABlockedReadAndEveryLaterOne) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  {
    // The callback closes the write end, which would release a read that is still blocked. It must
    // not have run once the read was abandoned, as the write further down needs that end open.
    BackgroundRead blocked(pipe.read, [&] { CloseIfOpen(pipe.write); });
    EXPECT_FALSE(blocked.DoneWithin(kStaysBlocked)) << "a read with nothing to read returned";
    ASSERT_TRUE(AbandonPipeReads(pipe.read));
    ASSERT_TRUE(blocked.DoneWithin(kPrompt)) << "the abandoned read stayed blocked";
    ReadResult result = blocked.Result();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
  }
  // Sticky: data waiting or not, later reads fail at once too.
  ASSERT_TRUE(WriteText(pipe.write, "late data"));
  ReadResult later = ReadOnce(pipe.read);
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.error, ERROR_OPERATION_ABORTED);
  // The handle itself stays valid until it is closed.
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(pipe.read, &flags));
  EXPECT_TRUE(CloseHandle(pipe.read));
  // Cleared so that pipe no longer holds the closed handle.
  pipe.read = nullptr;
}

TEST_F(Pipes, ClosingTheReadEndOnAnotherThreadEndsABlockedRead) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  // Keeps the value after pipe.read is cleared, for the stale read at the end.
  HANDLE read = pipe.read;
  BackgroundRead blocked(read, [&] { CloseIfOpen(pipe.write); });
  EXPECT_FALSE(blocked.DoneWithin(kStaysBlocked));
  ASSERT_TRUE(CloseHandle(read));
  pipe.read = nullptr;
  ASSERT_TRUE(blocked.DoneWithin(kPrompt)) << "the read on the closed handle stayed blocked";
  ReadResult result = blocked.Result();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
  // A read that was under way at the close is aborted, while one begun afterwards finds no such
  // handle.
  ReadResult stale = ReadOnce(read);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.error, ERROR_INVALID_HANDLE);
}

TEST_F(Pipes, StaleAndBogusHandlesFailWithInvalidHandle) {
  HANDLE oldRead = nullptr;
  HANDLE oldWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&oldRead, &oldWrite, nullptr, 0));
  ASSERT_TRUE(CloseHandle(oldRead));
  ASSERT_TRUE(CloseHandle(oldWrite));

  // The cast gives the list a single element type; a bare nullptr would keep it from compiling.
  for (HANDLE bad : {oldRead, oldWrite, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    // Reset before each call, so an error left by the previous one cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(ReadOnce(bad).ok);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(WriteText(bad, "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  EXPECT_FALSE(AbandonPipeReads(oldRead));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Closed values are not handed out again, so a late call with one can
  // never reach a newer object.
  std::set<HANDLE> seen;
  for (int i = 0; i < 50; ++i) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    EXPECT_NE(read, oldRead);
    EXPECT_NE(read, oldWrite);
    EXPECT_NE(write, oldRead);
    EXPECT_NE(write, oldWrite);
    // Both handles are closed at the end of the round, so a value used again in a later round
    // would already be in the set and fail here.
    EXPECT_TRUE(seen.insert(read).second);
    EXPECT_TRUE(seen.insert(write).second);
    CloseHandle(read);
    CloseHandle(write);
  }
}

// Readers, writers, abandons and closes racing on the same pipes: every
// read ends, nothing crashes, and nothing is left open.
TEST_F(Pipes, RacingCloseAbandonReadAndWriteEndCleanly) {
  for (int round = 0; round < 100; ++round) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
      char buffer[64];
      DWORD got = 0;
      // Discards the data and loops until a read fails, whichever error the race produces.
      while (ReadFile(read, buffer, sizeof buffer, &got, nullptr)) {
      }
      readerDone = true;
    });
    std::thread writer([&] {
      for (int i = 0; i < 20; ++i) {
        DWORD written = 0;
        // Stops at the first failed write, which is expected once the read end is gone.
        if (!WriteFile(write, "chunk", 5, &written, nullptr)) break;
      }
    });
    // Even rounds abandon the reads and then close, odd rounds only close, so both ways of ending
    // a read are raced.
    if (round % 2 == 0) AbandonPipeReads(read);
    // Closed before the joins because this is what ends the reader in odd rounds: the write end
    // stays open until both threads are done, so no broken pipe would release it.
    CloseHandle(read);
    writer.join();
    reader.join();
    EXPECT_TRUE(readerDone);
    CloseHandle(write);
  }
}

TEST_F(Pipes, StandardHandlesAreStable) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), error);
  // Starts at 1 so that the 0 checked below must have been stored by the call.
  DWORD written = 1;
  EXPECT_TRUE(WriteFile(error, "", 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace platform_tests
