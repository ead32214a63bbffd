// The progress of a running test: on a terminal one line that is redrawn
// (a bar, the percentage and the test's name), elsewhere one plain line per
// value, or for programs one JSON object per line. Values arrive on the
// runner's threads; calls are serialised.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.h"

namespace storagediag_cli {

class ProgressDisplay {
 public:
  using Writer = std::function<void(std::string_view text)>;
  enum class Style { Plain, Bar, Json };
  ProgressDisplay(Writer write, Style style);

  void Show(int percent, std::string_view testName);
  // Ends a bar's line that is still open; plain lines need nothing.
  void Finish();
  // Every value shown, in order.
  std::vector<int> Values();

  // The bar's line for a percentage (values outside 0 to 100 drawn at the
  // nearer end), and a plain line, both without a line end.
  static std::string BarLine(int percent, std::string_view testName);
  static std::string PlainLine(int percent, std::string_view testName);
  static std::string JsonLine(int percent, std::string_view testName);

 private:
  Writer write_;
  Style style_;
  platform::SlimLock lock_;
  bool lineOpen_ = false;
  std::vector<int> values_;
};

}  // namespace storagediag_cli
