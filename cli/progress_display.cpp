/*
 * Formats each progress value in the chosen style, hands it to the writer and records it for
 * Values. One lock covers both recording and writing, so lines come out in the order of the
 * recorded values, and the writer runs while it is held.
 */
#include "cli/progress_display.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

namespace storagediag_cli {
namespace {

constexpr int kBarWidth = 30;

std::string Percent(int percent) {
  char text[16];
  // Padded to three digits, so that 5% and 100% take the same width.
  std::snprintf(text, sizeof text, "%3d%%", percent);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(Writer write, Style style) : write_(std::move(write)), style_(style) {}

std::string ProgressDisplay::BarLine(int percent, std::string_view testName) {
  // Multiplied before dividing, in whole numbers: 50 fills 15 of 30 cells and 99 fills 29, so only
  // 100 shows a full bar.
  const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + Percent(percent) + "  " +
         std::string(testName);
}

std::string ProgressDisplay::JsonLine(int percent, std::string_view testName) {
  const nlohmann::ordered_json line = {{"progress", percent}, {"test", testName}};
  // A test name that is not valid UTF-8 gets replacement characters instead of making dump throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ProgressDisplay::PlainLine(int percent, std::string_view testName) {
  return "progress " + Percent(percent) + "  " + std::string(testName);
}

void ProgressDisplay::Show(int percent, std::string_view testName) {
  std::lock_guard lock(lock_);
  values_.push_back(percent);
  if (style_ != Style::Bar) {
    write_((style_ == Style::Json ? JsonLine(percent, testName) : PlainLine(percent, testName)) + "\n");
    return;
  }
  // Every line of one test has the same length, so redrawing over it
  // leaves nothing behind; at 100 the line is done.
  std::string text = "\r" + BarLine(percent, testName);
  lineOpen_ = percent < 100;
  if (!lineOpen_) text += "\n";
  write_(text);
}

void ProgressDisplay::Finish() {
  std::lock_guard lock(lock_);
  if (lineOpen_) write_("\n");
  lineOpen_ = false;
}

std::vector<int> ProgressDisplay::Values() {
  std::lock_guard lock(lock_);
  return values_;
}

}  // namespace storagediag_cli
