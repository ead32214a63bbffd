// Points std::cout at another stream buffer for the life of the guard and
// gives it back its own on every way out of the scope.
//
// std::cout is one stream of the whole process, so one redirection at a
// time: the guard holds a process-wide lock for its whole life. A second
// redirection (another object's SMART log run on another thread) waits
// until the first has given std::cout back, so each run's lines land in its
// own log, and std::cout never keeps the buffer of a log already closed.
// Redirections do not nest on one thread.
#pragma once

#include <iostream>
#include <mutex>
#include <streambuf>

namespace smart {

class CoutRedirect {
 public:
  explicit CoutRedirect(std::streambuf* target) : hold_(Lock()), saved_(std::cout.rdbuf(target)) {}
  ~CoutRedirect() { std::cout.rdbuf(saved_); }
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }

  std::lock_guard<std::mutex> hold_;
  std::streambuf* const saved_;
};

}  // namespace smart
