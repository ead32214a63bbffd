// TextFileWriter over a shared Windows file handle. The line ends are made
// here, not by the C runtime, so that the file is the same whatever stream
// writes into the buffer.

#include <string>

#include "platform/files.h"
#include "platform/utf.h"
#include "platform/win32/working_file_win32.h"
#include "platform/win32/system_error_win32.h"

#include <windows.h>

namespace platform {

class TextFileWriter::Buffer : public std::streambuf {
 public:
  Buffer(HANDLE file, const std::u16string& path, std::string& refusal) : file_(file), path_(path), refusal_(refusal) {
    setp(pending_, pending_ + sizeof pending_);
  }
  ~Buffer() override { Close(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  void Close() {
    WritePending();
    if (IsOpen() && !::CloseHandle(file_)) Fail(::GetLastError());
    file_ = INVALID_HANDLE_VALUE;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!WritePending()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  int sync() override { return WritePending() ? 0 : -1; }

 private:
  // The first failed write (a full disk, a read-only volume) is kept as the
  // writer's refusal; what is written after it is dropped.
  void Fail(::DWORD error) {
    if (failed_) return;
    failed_ = true;
    refusal_ = "cannot write \"" + ToUtf8(path_) + "\": " + win32::SystemErrorText(error);
  }

  // Writes what the buffer holds, "\n" as "\r\n". Without a file the bytes
  // are dropped, which is no failure.
  bool WritePending() {
    std::string text;
    text.reserve(static_cast<std::size_t>(pptr() - pbase()) + 64);
    for (const char* c = pbase(); c != pptr(); ++c) {
      if (*c == '\n') text += '\r';
      text += *c;
    }
    setp(pending_, pending_ + sizeof pending_);
    if (!IsOpen() || text.empty()) return !failed_;
    if (failed_) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      ::DWORD written = 0;
      if (win32::InjectedWriteFault(path_) ||
          !::WriteFile(file_, text.data() + done, static_cast<::DWORD>(text.size() - done), &written, nullptr)) {
        Fail(::GetLastError());
        return false;
      }
      done += written;
    }
    return true;
  }

  HANDLE file_;
  std::u16string path_;
  std::string& refusal_;
  bool failed_ = false;
  char pending_[4096];
};

TextFileWriter::TextFileWriter(const std::u16string& path) {
  // Opened without replacing, so that what is there is looked at first;
  // emptied once it is known to be a regular file.
  win32::OpenedFile opened = win32::OpenRegular(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  HANDLE file = opened.handle;
  if (file != INVALID_HANDLE_VALUE && !::SetEndOfFile(file)) {
    opened.reason = win32::SystemErrorText(::GetLastError());
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) refusal_ = "cannot create \"" + ToUtf8(path) + "\": " + opened.reason;
  try {
    buffer_ = std::make_unique<Buffer>(file, path, refusal_);
  } catch (...) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    throw;
  }
}

TextFileWriter::~TextFileWriter() { Close(); }

bool TextFileWriter::IsOpen() const { return buffer_->IsOpen(); }

const std::string& TextFileWriter::Refusal() const { return refusal_; }

std::streambuf* TextFileWriter::rdbuf() { return buffer_.get(); }

void TextFileWriter::Close() { buffer_->Close(); }

}  // namespace platform
