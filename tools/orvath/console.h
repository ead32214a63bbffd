// The engine's standard output and error, through the platform's handles.
// A stream the engine was started without (a null handle), or one whose
// reader has gone, simply drops what is written: the engine never fails
// or waits because nobody listens.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace orvath {

class Stream {
 public:
  explicit Stream(platform::DWORD which);
  // One WriteFile call for the whole text.
  void Write(std::string_view text);

 private:
  platform::HANDLE handle_;
};

Stream& Out();
Stream& Err();

}  // namespace orvath
