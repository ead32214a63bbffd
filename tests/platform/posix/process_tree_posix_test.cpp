// A child's whole tree ends with it on Linux, also for descendants that
// leave the child's session or daemonise: the child is a shell script, so
// that nothing between it and its descendants is started by this library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "tests/platform/process_tree.h"

extern char** environ;

namespace platform_tests {
namespace {

// The descriptors a process holds, by number, in order.
std::vector<std::string> OpenDescriptors(unsigned long pid) {
  std::vector<std::string> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    fds.push_back(entry.path().filename().string());
  std::sort(fds.begin(), fds.end(), [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  return fds;
}

std::string DescriptorTargets(unsigned long pid) {
  std::string text;
  for (const std::string& fd : OpenDescriptors(pid)) {
    std::error_code error;
    text += fd + " -> " +
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, error).string() + "; ";
  }
  return text;
}

// The parent /proc/<pid>/stat names, or 0.
long ParentOf(unsigned long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  long parent = 0;
  fields >> state >> parent;
  return parent;
}

// The test child started as a host of its own with posix_spawn (not through
// this library, whose keeper would end the child's tree itself), its output
// on a pipe; killed with SIGKILL and reaped.
struct SpawnedHost {
  explicit SpawnedHost(const std::u16string& commands) {
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{platform::ToUtf8(testing_support::ProgramDir()) + "/sdchild.exe"};
    std::istringstream split(platform::ToUtf8(commands));
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    output[1] = -1;
  }
  ~SpawnedHost() {
    Kill();
    if (output[0] >= 0) ::close(output[0]);
  }
  SpawnedHost(const SpawnedHost&) = delete;
  SpawnedHost& operator=(const SpawnedHost&) = delete;

  std::string ReadUntil(const std::string& word) {
    std::string heard;
    char buffer[256];
    while (heard.find(word) == std::string::npos) {
      const ssize_t got = ::read(output[0], buffer, sizeof buffer);
      if (got <= 0) break;
      heard.append(buffer, static_cast<std::size_t>(got));
    }
    return heard;
  }
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
  }

  pid_t pid = 0;
  int output[2] = {-1, -1};
};

class ProcessTreePosix : public PlatformTest {
 protected:
  ProcessTreePosix() : PlatformTest({}) {}
};

struct Descendant {
  const char* name;
  // Shell commands that leave a descendant running and write its pid to
  // descendant.pid once it runs.
  const char16_t* start;
};

constexpr Descendant kDescendants[] = {
    {.name = "in the background", .start = u"sleep 1000000 & echo $! > descendant.pid"},
    {.name = "in a session of its own",
     .start = u"setsid sh -c 'echo $$ > descendant.part; mv descendant.part descendant.pid; exec sleep 1000000' &"},
    {.name = "daemonised: a session of its own, its parent gone",
     .start = u"(setsid sh -c 'echo $$ > descendant.part; mv descendant.part descendant.pid; exec sleep 1000000' &)"},
};

TEST_F(ProcessTreePosix, EveryDescendantEndsWithTheChild) {
  for (const Descendant& row : kDescendants) {
    SCOPED_TRACE(row.name);
    for (TreeEnd end : {TreeEnd::ByItself, TreeEnd::Terminated}) {
      DeleteFileW(u"descendant.pid");
      // The script waits for the descendant's pid, says so, and waits for
      // its input to end.
      const std::u16string script = std::u16string(row.start) +
                                    u"\n while [ ! -s descendant.pid ]; do :; done; echo ready; read line; exit 0";
      ExpectTreeEnds(u"/bin/sh", u"sh -c \"" + script + u"\"", u"descendant.pid", end);
    }
  }
}

// The second of two children started at once holds its own standard
// streams and nothing else: not the first child's output pipe, which the
// host still holds (inheritable, as the engine's is) while the first runs.
// Nor does the keeper between the host and the child hold anything.
TEST_F(ProcessTreePosix, AChildHoldsNoDescriptorOfAnotherChild) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Pipe first, second;
    ASSERT_TRUE(first.ok && second.ok);
    ASSERT_TRUE(SetHandleInformation(first.read, HANDLE_FLAG_INHERIT, 0));
    ASSERT_TRUE(SetHandleInformation(second.read, HANDLE_FLAG_INHERIT, 0));
    StartOptions firstOptions;
    firstOptions.output = first.write;
    firstOptions.error = first.write;
    Child running(ChildCommand(u"hang"), firstOptions);
    ASSERT_TRUE(running.started);
    StartOptions secondOptions;
    secondOptions.output = second.write;
    secondOptions.error = second.write;
    Child other(ChildCommand(u"print ready hang"), secondOptions);
    ASSERT_TRUE(other.started);
    // Its exec has closed what was to be closed once it writes.
    ReadResult ready = ReadOnce(second.read);
    ASSERT_TRUE(ready.ok) << ready.error;
    EXPECT_EQ(ready.bytes, "ready");

    const auto programFds = OpenDescriptors(other.info.dwProcessId);
    EXPECT_EQ(programFds, (std::vector<std::string>{"0", "1", "2"}))
        << "the second child holds more than its standard streams: " << DescriptorTargets(other.info.dwProcessId);
    const long keeper = ParentOf(other.info.dwProcessId);
    ASSERT_GT(keeper, 0);
    EXPECT_TRUE(OpenDescriptors(static_cast<unsigned long>(keeper)).empty())
        << "the keeper holds descriptors: " << DescriptorTargets(static_cast<unsigned long>(keeper));
  }
}

// A host killed by SIGKILL takes the engine's tree with it: the host (the
// test child, started here without this library, so that no keeper of the
// test's own ends the tree) starts a tree through CreateProcessW; once the
// host is killed, its keeper and the program are gone within the limit.
TEST_F(ProcessTreePosix, TheTreeEndsWithAHostKilledBySigkill) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    DeleteFileW(u"tree.pid");
    SpawnedHost host(u"grandchild tree.pid print ready hang");
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.ReadUntil("ready").find("ready"), std::string::npos);
    const unsigned long program = std::stoul(ReadWholeFile(u"tree.pid"));
    const long keeper = ParentOf(program);
    ASSERT_EQ(ParentOf(static_cast<unsigned long>(keeper)), host.pid) << "the program's keeper is not the host's child";
    ASSERT_TRUE(ProcessIsRunning(program));

    host.Kill();
    const bool keeperGone = ProcessGone(static_cast<unsigned long>(keeper));
    const bool programGone = ProcessGone(program);
    if (!keeperGone) ::kill(static_cast<pid_t>(keeper), SIGTERM);  // leave nothing behind
    EXPECT_TRUE(keeperGone) << "the keeper " << keeper << " outlived its host";
    EXPECT_TRUE(programGone) << "the program " << program << " outlived its host";
    if (!programGone) ::kill(static_cast<pid_t>(program), SIGKILL);
  }
}

// The keeper and the program run in a process group of their own, so that
// a terminal's Ctrl-C, sent to the foreground group, reaches the host
// alone; the host's own thread that started them may end meanwhile
// without ending them.
TEST_F(ProcessTreePosix, AChildRunsInAProcessGroupOfItsOwn) {
  Pipe output;
  ASSERT_TRUE(output.ok);
  ASSERT_TRUE(SetHandleInformation(output.read, HANDLE_FLAG_INHERIT, 0));
  StartOptions options;
  options.output = output.write;
  // Started on a thread that has ended by the time the child is looked at.
  std::unique_ptr<Child> child;
  std::thread([&] { child = std::make_unique<Child>(ChildCommand(u"print ready hang"), options); }).join();
  ASSERT_TRUE(child->started);
  ReadResult ready = ReadOnce(output.read);
  ASSERT_TRUE(ready.ok);
  EXPECT_EQ(ready.bytes, "ready");
  const auto program = static_cast<pid_t>(child->info.dwProcessId);
  const pid_t keeper = static_cast<pid_t>(ParentOf(child->info.dwProcessId));
  EXPECT_NE(::getpgid(program), ::getpgrp()) << "the child is in the host's process group";
  EXPECT_EQ(::getpgid(program), keeper) << "the child is not in its keeper's group";
  EXPECT_EQ(::getpgid(keeper), keeper);
  // The ended starter thread ended nothing: the child still runs.
  EXPECT_EQ(WaitForSingleObject(child->info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(TerminateProcess(child->info.hProcess, 5));
  EXPECT_EQ(child->Finish(), 5u);
}

}  // namespace
}  // namespace platform_tests
