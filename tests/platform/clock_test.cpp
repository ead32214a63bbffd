/*
 * Checks the platform's clock calls against one another by turning SYSTEMTIME fields into
 * milliseconds since 1970. MillisecondsOf takes its day count from DaysFromCivil, which
 * ExpectFieldsInRange also uses to confirm the weekday. Two separate clock reads may differ by
 * just under 5 seconds, while the conversion of a fixed moment has to differ from UTC by exact
 * minutes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/clock.h"

namespace {

using namespace platform;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no later month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t MillisecondsOf(const SYSTEMTIME& t) {
  std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

void ExpectFieldsInRange(const SYSTEMTIME& t) {
  EXPECT_GE(t.wYear, 2020);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
  EXPECT_GE(t.wDay, 1);
  EXPECT_LE(t.wDay, 31);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMinute, 59);
  EXPECT_LE(t.wSecond, 59);
  EXPECT_LE(t.wMilliseconds, 999);
  // 1970-01-01 was a Thursday.
  std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  // The remainder lies between -6 and 6, so adding 11 keeps the sum positive: day 0 gives 11 % 7 =
  // 4, Thursday.
  EXPECT_EQ(t.wDayOfWeek, static_cast<WORD>(((days % 7) + 11) % 7));
}

TEST(Clock, SystemTimeIsTheUtcClock) {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  ExpectFieldsInRange(utc);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(UtcNow().time_since_epoch()).count();
  EXPECT_LT(std::llabs(MillisecondsOf(utc) - now), 5000);
}

TEST(Clock, LocalTimeDiffersFromUtcByWholeMinutes) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  ExpectFieldsInRange(local);
  std::int64_t offset = MillisecondsOf(local) - MillisecondsOf(utc);
  // Rounds to the nearest minute on either side of zero: 3600012 gives 60, leaving 12 ms as the
  // gap between the two reads.
  std::int64_t minutes = (offset + (offset >= 0 ? 30000 : -30000)) / 60000;
  EXPECT_LT(std::llabs(offset - minutes * 60000), 5000) << offset;
  EXPECT_LE(std::llabs(minutes), 14 * 60);
}

TEST(Clock, ToLocalTimeOfAFixedMomentKeepsSecondsAndMilliseconds) {
  // 2021-03-04 05:06:07.089 UTC.
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1614834367089LL));
  SYSTEMTIME local = ToLocalTime(when);
  ExpectFieldsInRange(local);
  EXPECT_EQ(local.wSecond, 7);
  EXPECT_EQ(local.wMilliseconds, 89);
  std::int64_t offset = MillisecondsOf(local) - 1614834367089LL;
  // Both sides describe the same moment, so no tolerance is needed.
  EXPECT_EQ(offset % 60000, 0);
  EXPECT_LE(std::llabs(offset), 14LL * 3600000);

  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_LT(std::llabs(MillisecondsOf(ToLocalTime(UtcNow())) - MillisecondsOf(now)), 5000);
}

}  // namespace
