// Counts of the process's open descriptors, child processes and threads.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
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

std::string OpenHandleKinds() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return {};
  const int own = ::dirfd(folder);
  std::map<std::string, int> kinds;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[512];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    std::string kind = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "unknown";
    // "pipe:[123]", "socket:[45]", "anon_inode:[eventfd]": the kind is what
    // stands before the number; a path is a file.
    if (kind.rfind("anon_inode:", 0) == 0) {
    } else if (const std::size_t colon = kind.find(":["); colon != std::string::npos) {
      kind.resize(colon);
    } else {
      kind = "file";
    }
    ++kinds[kind];
  }
  ::closedir(folder);
  std::string text;
  for (const auto& [kind, count] : kinds) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  return text;
}

namespace {

struct ProcStat {
  char state = 0;
  long parent = 0;
};

// The state and the parent of a process from /proc/<pid>/stat ("pid (name)
// state ppid ..."; the name may hold anything, so it is read from its
// closing parenthesis); none when the process is gone.
std::optional<ProcStat> ReadProcStat(const std::string& pid) {
  const std::string statPath = "/proc/" + pid + "/stat";
  FILE* stat = std::fopen(statPath.c_str(), "re");
  if (!stat) return std::nullopt;
  char line[1024];
  std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[got] = '\0';
  const char* close = std::strrchr(line, ')');
  ProcStat read;
  if (close == nullptr || std::sscanf(close + 1, " %c %ld", &read.state, &read.parent) != 2) return std::nullopt;
  return read;
}

}  // namespace

std::size_t CountChildProcesses() {
  DIR* folder = ::opendir("/proc");
  if (!folder) return 0;
  const long self = static_cast<long>(::getpid());
  std::size_t count = 0;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::optional<ProcStat> stat = ReadProcStat(entry->d_name);  // none: ended since the listing
    if (stat && stat->parent == self) ++count;
  }
  ::closedir(folder);
  return count;
}

bool ProcessIsRunning(unsigned long processId) {
  if (processId == 0) return false;
  const std::optional<ProcStat> stat = ReadProcStat(std::to_string(processId));
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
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
