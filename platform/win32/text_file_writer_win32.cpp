// TextFileWriter over a shared Windows file handle. The line ends are made
// here, not by the C runtime, so that the file is the same whatever stream
// writes into the buffer.

#include <string>

#include "platform/files.h"

#include <windows.h>

namespace platform {

class TextFileWriter::Buffer : public std::streambuf {
 public:
  explicit Buffer(HANDLE file) : file_(file) { setp(pending_, pending_ + sizeof pending_); }
  ~Buffer() override { Close(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  void Close() {
    WritePending();
    if (IsOpen()) ::CloseHandle(file_);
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
    if (!IsOpen()) return true;
    std::size_t done = 0;
    while (done < text.size()) {
      ::DWORD written = 0;
      if (!::WriteFile(file_, text.data() + done, static_cast<::DWORD>(text.size() - done), &written, nullptr))
        return false;
      done += written;
    }
    return true;
  }

  HANDLE file_;
  char pending_[4096];
};

TextFileWriter::TextFileWriter(const std::u16string& path) {
  HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  try {
    buffer_ = std::make_unique<Buffer>(file);
  } catch (...) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    throw;
  }
}

TextFileWriter::~TextFileWriter() { Close(); }

bool TextFileWriter::IsOpen() const { return buffer_->IsOpen(); }

std::streambuf* TextFileWriter::rdbuf() { return buffer_.get(); }

void TextFileWriter::Close() { buffer_->Close(); }

}  // namespace platform
