// Counts of the process's open descriptors, child processes and threads.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/census.h"

namespace platform {

std::size_t CountOpenHandles() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 0;
  int own = ::dirfd(folder);
  std::size_t count = 0;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;  // the descriptor of this listing
    ++count;
  }
  ::closedir(folder);
  return count;
}

std::size_t CountChildProcesses() {
  DIR* folder = ::opendir("/proc");
  if (!folder) return 0;
  const long self = static_cast<long>(::getpid());
  std::size_t count = 0;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::string statPath = std::string("/proc/") + entry->d_name + "/stat";
    FILE* stat = std::fopen(statPath.c_str(), "re");
    if (!stat) continue;  // ended since the listing
    char line[1024];
    std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[got] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so parse from
    // its closing parenthesis.
    std::string text(line);
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) ++count;
  }
  ::closedir(folder);
  return count;
}

bool ProcessIsRunning(unsigned long processId) {
  if (processId == 0) return false;
  const std::string statPath = "/proc/" + std::to_string(processId) + "/stat";
  FILE* stat = std::fopen(statPath.c_str(), "re");
  if (!stat) return false;
  char line[1024];
  std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[got] = '\0';
  std::string text(line);
  auto close = text.rfind(')');
  char state = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c", &state) != 1) return false;
  return state != 'Z' && state != 'X' && state != 'x';
}

bool AdoptOrphanedDescendants() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0; }

void ReapAdoptedChildren(bool wait) {
  for (;;) {
    const pid_t reaped = ::waitpid(-1, nullptr, wait ? 0 : WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    return;  // none left (ECHILD), or none ended yet
  }
}

std::size_t CountThreads() {
  DIR* folder = ::opendir("/proc/self/task");
  if (!folder) return 0;
  std::size_t count = 0;
  while (dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count;
}

}  // namespace platform
