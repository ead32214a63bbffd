/*
 * Turns a moment into a local time stamp of fixed width, without fractions of a second.
 */
#include "tools/orvath/local_time.h"

#include <cstdio>

namespace orvath {

std::string FormatStamp(const platform::SYSTEMTIME& t) {
  char text[64];
  // Zero padding keeps the width, as in "2024-03-05 07:08:09".
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  return text;
}

std::string StampOf(std::chrono::system_clock::time_point when) { return FormatStamp(platform::ToLocalTime(when)); }

}  // namespace orvath
