// Points std::cout at another stream buffer for the life of the guard and
// gives it back its own on every way out of the scope.
#pragma once

#include <iostream>
#include <streambuf>

namespace smart {

class CoutRedirect {
 public:
  explicit CoutRedirect(std::streambuf* target) : saved_(std::cout.rdbuf(target)) {}
  ~CoutRedirect() { std::cout.rdbuf(saved_); }
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;

 private:
  std::streambuf* const saved_;
};

}  // namespace smart
