// Points std::cout at another stream buffer for the life of the guard and
// gives it back its own on every way out of the scope.
//
// std::cout is one stream of the whole process, so one redirection at a
// time: a run first takes its turn (CoutTurn, a process-wide lock held for
// the turn's life), before it opens what std::cout is to point at, and
// redirects only while it holds the turn. A second run (another object's
// SMART log run on another thread) waits for the first to give std::cout
// back, so each run's lines land, whole, in its own log, and std::cout
// never keeps the buffer of a log already closed. Turns do not nest on one
// thread.
#pragma once

#include <iostream>
#include <mutex>
#include <streambuf>

#include "platform/lock.h"

namespace smart {

class CoutTurn {
 public:
  CoutTurn() : hold_(Lock()) {}
  CoutTurn(const CoutTurn&) = delete;
  CoutTurn& operator=(const CoutTurn&) = delete;

 private:
  // Process-wide, so a lock that holds no kernel object.
  static platform::SlimLock& Lock() {
    static platform::SlimLock lock;
    return lock;
  }

  std::lock_guard<platform::SlimLock> hold_;
};

class CoutRedirect {
 public:
  // The turn outlives the redirection.
  CoutRedirect(const CoutTurn& /*turn*/, std::streambuf* target) : saved_(std::cout.rdbuf(target)) {}
  ~CoutRedirect() { std::cout.rdbuf(saved_); }
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;

 private:
  std::streambuf* const saved_;
};

}  // namespace smart
