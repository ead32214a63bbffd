// Local time stamps in the result file's form "yyyy-MM-dd HH:mm:ss".
#pragma once

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace orvath {

std::string FormatStamp(const platform::SYSTEMTIME& time);
// The local time of a moment, formatted.
std::string StampOf(std::chrono::system_clock::time_point when);

}  // namespace orvath
