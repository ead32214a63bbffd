// The clock over the Windows time calls. A FILETIME counts 100 ns steps
// since 1601-01-01 UTC; the system clock counts from 1970-01-01 UTC.

#include <chrono>

#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

using FileTimeTicks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;

// 1601-01-01 to 1970-01-01, in FILETIME steps.
constexpr long long kUnixEpochInFileTime = 116'444'736'000'000'000LL;

SYSTEMTIME FromSystem(const ::SYSTEMTIME& theirs) {
  SYSTEMTIME ours{};
  ours.wYear = theirs.wYear;
  ours.wMonth = theirs.wMonth;
  ours.wDayOfWeek = theirs.wDayOfWeek;
  ours.wDay = theirs.wDay;
  ours.wHour = theirs.wHour;
  ours.wMinute = theirs.wMinute;
  ours.wSecond = theirs.wSecond;
  ours.wMilliseconds = theirs.wMilliseconds;
  return ours;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime == nullptr) return;
  ::SYSTEMTIME now{};
  ::GetSystemTime(&now);
  *lpSystemTime = FromSystem(now);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime == nullptr) return;
  ::SYSTEMTIME now{};
  ::GetLocalTime(&now);
  *lpSystemTime = FromSystem(now);
}

std::chrono::system_clock::time_point UtcNow() {
  ::FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  long long ticks = static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                           now.dwLowDateTime);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(FileTimeTicks(ticks - kUnixEpochInFileTime)));
}

SYSTEMTIME ToLocalTime(std::chrono::system_clock::time_point when) {
  long long ticks =
      std::chrono::floor<FileTimeTicks>(when.time_since_epoch()).count() + kUnixEpochInFileTime;
  // FILETIME holds no time before 1601: such a point is taken as 1601.
  if (ticks < 0) ticks = 0;
  ::FILETIME utcFile{};
  utcFile.dwLowDateTime = static_cast<::DWORD>(static_cast<unsigned long long>(ticks) & 0xFFFFFFFFu);
  utcFile.dwHighDateTime = static_cast<::DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  ::SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return SYSTEMTIME{};
  // The time zone's rules for that date, daylight saving included.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return FromSystem(utc);
  return FromSystem(local);
}

}  // namespace platform
