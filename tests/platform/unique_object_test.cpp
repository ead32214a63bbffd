// The owners of the platform's objects: each object is released exactly
// once, by the owner that holds it last, and a failure value never is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/unique_handle.h"
#include "platform/unique_object.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

// Objects are positive numbers; a negative one is the kind's failure value.
std::vector<int> released;

// The owner under test reads these rules to tell an object from a failure. Zero and negative
// numbers both fail Valid, and Release appends to the shared list, so a test sees how often and in
// which order objects were given back.
struct NumberTraits {
  using Value = int;
  static int Empty() noexcept { return 0; }
  static bool Valid(int value) noexcept { return value > 0; }
  static void Release(int value) noexcept { released.push_back(value); }
};
using Owner = UniqueObject<NumberTraits>;

struct OwnershipCase {
  const char* name;
  // Its owners are locals, so the last releases happen when this function returns. Expectations
  // inside it see only the releases made so far.
  std::function<void()> steps;
  std::vector<int> releasedInOrder;  // once all the case's owners are gone
};

// GoogleTest finds this through the type's namespace and prints the name in place of the object's
// raw bytes.
void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

const OwnershipCase kOwnershipCases[] = {
    {"ScopeEndReleases", [] { Owner owner(1); }, {1}},
    {"MoveHandsOver",
     [] {
       Owner first(1);
       Owner second(std::move(first));
       EXPECT_FALSE(first);
       EXPECT_EQ(second.get(), 1);
     },
     {1}},
    {"MoveAssignmentReleasesTheTargetsOwnFirst",
     [] {
       Owner first(1);
       Owner second(2);
       // The target's 2 is released here and the moved 1 at the end of the scope, which gives {2,
       // 1}.
       second = std::move(first);
       EXPECT_EQ(released, std::vector<int>{2});
     },
     {2, 1}},
    {"SelfMoveKeepsTheObject",
     [] {
       Owner owner(1);
       // The reference makes this a self-move that compilers do not warn about as they would for
       // the plain variable.
       Owner& same = owner;
       owner = std::move(same);
       EXPECT_EQ(owner.get(), 1);
       EXPECT_TRUE(released.empty());
     },
     {1}},
    {"ReleaseGivesUpWithoutReleasing",
     [] {
       Owner owner(1);
       EXPECT_EQ(owner.release(), 1);
       EXPECT_FALSE(owner);
     },
     {}},
    {"ResetReleasesTheOldAndKeepsTheNew",
     [] {
       Owner owner(1);
       owner.reset(2);
       EXPECT_EQ(released, std::vector<int>{1});
       EXPECT_EQ(owner.get(), 2);
     },
     {1, 2}},
    {"FailureValueIsNoObject",
     [] {
       Owner failed(-1);
       EXPECT_FALSE(failed);
       Owner other(-2);
       // A reset must not hand -2 to Release either, just as the end of the scope must not for -1.
       other.reset();
     },
     {}},
};

class Ownership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, ReleasesEachObjectOnce) {
  // The list outlives a case, so what the previous one released would otherwise count here.
  released.clear();
  GetParam().steps();
  EXPECT_EQ(released, GetParam().releasedInOrder);
}

INSTANTIATE_TEST_SUITE_P(UniqueObject, Ownership, ::testing::ValuesIn(kOwnershipCases),
                         [](const auto& info) { return std::string(info.param.name); });

class UniqueHandleTest : public PlatformTest {};

TEST_F(UniqueHandleTest, ClosesTheHandleWhenTheLastOwnerGoes) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueHandle first(event);
    UniqueHandle last(std::move(first));
    first.reset();
    // SetEvent succeeds only on an open handle, so it shows that resetting the emptied owner
    // closed nothing.
    EXPECT_TRUE(SetEvent(event)) << "closed by an owner that had handed it over";
  }
  // The raw copy of the handle now names a closed object. No handle may be opened between the
  // block and this call, since the system can hand out the same value again.
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UniqueHandleTest, FailureResultsAreNoHandle) {
  EXPECT_FALSE(UniqueHandle());
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
}

}  // namespace
}  // namespace platform_tests
