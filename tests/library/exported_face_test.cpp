// The shared library's native face, used as a native caller uses it:
// through the library's exports alone, not the static subsystem libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "engine/test_event.h"
#include "platform/version.h"

namespace {

static_assert(!std::is_polymorphic_v<Diagnostic::TestEvent>, "TestEvent has no virtual operations");
static_assert(std::is_copy_constructible_v<Diagnostic::TestEvent> && std::is_move_assignable_v<Diagnostic::TestEvent>);

TEST(ExportedFace, TestEventMembersAreReachable) {
  Diagnostic::TestEvent test;
  Diagnostic::TestEvent copy(test);
  Diagnostic::TestEvent moved(std::move(copy));
  copy = moved;
  moved = std::move(test);
  EXPECT_STREQ(Diagnostic::TestEvent::GetType(), "Storage Test");
  EXPECT_STREQ(Diagnostic::TestEvent::TYPE, "Storage Test");
  // A test number other than 0 and 1 starts nothing, nor touches the
  // monitor's flag (which an earlier monitored run of this process may have
  // left set).
  const bool testDone = Diagnostic::_testDone.load();
  EXPECT_EQ(moved.Run(7, u"SATA:0", nullptr, nullptr), 0u);
  Diagnostic::_cancel.store(true);
  moved.SetCancelFlag(false);
  EXPECT_FALSE(Diagnostic::_cancel.load());
  EXPECT_EQ(Diagnostic::_testDone.load(), testDone);
}

TEST(ExportedFace, VersionIsReported) { EXPECT_GT(std::strlen(storagediag_version()), 0u); }

}  // namespace
