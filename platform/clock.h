// The clock: current UTC and local time, as the Windows calls give them.
#pragma once

#include <chrono>

#include "platform/types.h"

namespace platform {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
  WORD wDay;        // 1 to 31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The current time in UTC.
void GetSystemTime(SYSTEMTIME* lpSystemTime);
// The current time in the machine's local time zone.
void GetLocalTime(SYSTEMTIME* lpSystemTime);

// The current time as a point on the system clock (UTC based).
std::chrono::system_clock::time_point UtcNow();

// The local time of a given point (used to stamp or judge "local time"
// texts for a moment other than now).
SYSTEMTIME ToLocalTime(std::chrono::system_clock::time_point when);

}  // namespace platform
