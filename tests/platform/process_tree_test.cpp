// A child's whole tree ends with it: a grandchild that holds the child's
// output is gone once the child has ended by itself or has been ended.
#include <gtest/gtest.h>

#include "tests/platform/process_tree.h"

namespace platform_tests {
namespace {

class ProcessTree : public PlatformTest {
 protected:
  ProcessTree() : PlatformTest({}) {}
};

TEST_F(ProcessTree, AGrandchildHoldingTheOutputEndsWithTheChild) {
  for (TreeEnd end : {TreeEnd::ByItself, TreeEnd::Terminated}) {
    ExpectTreeEnds(nullptr, ChildCommand(u"grandchild grandchild.pid print ready await exit 0"), u"grandchild.pid",
                   end);
  }
}

}  // namespace
}  // namespace platform_tests
