// A child's whole tree ends with it on Linux, also for descendants that
// leave the child's session or daemonise: the child is a shell script, so
// that nothing between it and its descendants is started by this library.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/process_tree.h"

namespace platform_tests {
namespace {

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

}  // namespace
}  // namespace platform_tests
