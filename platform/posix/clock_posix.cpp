#include <time.h>

#include <chrono>
#include <mutex>

#include "platform/clock.h"
#include "platform/posix/posix_common.h"

namespace platform {

namespace {

SYSTEMTIME FromBrokenDown(const std::tm& fields, long milliseconds) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(fields.tm_year + 1900);
  time.wMonth = static_cast<WORD>(fields.tm_mon + 1);
  time.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
  time.wDay = static_cast<WORD>(fields.tm_mday);
  time.wHour = static_cast<WORD>(fields.tm_hour);
  time.wMinute = static_cast<WORD>(fields.tm_min);
  // A leap second (60) is shown as the last second of its minute.
  time.wSecond = static_cast<WORD>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  time.wMilliseconds = static_cast<WORD>(milliseconds);
  return time;
}

// Whole seconds and the milliseconds after them, also before 1970.
void Split(std::chrono::system_clock::time_point when, time_t* seconds, long* milliseconds) {
  auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch());
  auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  *seconds = static_cast<time_t>(whole.count());
  *milliseconds = static_cast<long>((sinceEpoch - whole).count());
}

}  // namespace

std::chrono::system_clock::time_point UtcNow() { return std::chrono::system_clock::now(); }

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return;
  time_t seconds;
  long milliseconds;
  Split(UtcNow(), &seconds, &milliseconds);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  *lpSystemTime = FromBrokenDown(fields, milliseconds);
}

SYSTEMTIME ToLocalTime(std::chrono::system_clock::time_point when) {
  time_t seconds;
  long milliseconds;
  Split(when, &seconds, &milliseconds);
  std::tm fields{};
  {
    // localtime_r does not look at TZ again by itself; tzset reads the
    // environment, so it runs under the environment's lock.
    std::lock_guard lock(posix::EnvironmentMutex());
    tzset();
    localtime_r(&seconds, &fields);
  }
  return FromBrokenDown(fields, milliseconds);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime) *lpSystemTime = ToLocalTime(UtcNow());
}

}  // namespace platform
