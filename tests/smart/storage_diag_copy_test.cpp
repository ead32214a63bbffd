// Copies of CStorageDiag carry the attribute records and their index, and
// the copy's index designates the copy's own records.
//
// The index is never cleared: a key of an earlier read that the current
// read does not meet still designates the position it was stored for. The
// tests use that to see the index from outside: after a read of ids 5 and
// 9, a read of id 9 alone puts 9 at position 0, where the old key of 5
// also points, so a threshold entry for 5 lands on the record of 9.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "tests/smart/smart_log_fixture.h"

namespace {

using smart_testing::Attribute;
using smart_testing::Disk;
using smart_testing::SmartLogTest;

static_assert(!std::is_polymorphic_v<CStorageDiag>, "no virtual operations");
static_assert(std::is_copy_constructible_v<CStorageDiag> && std::is_copy_assignable_v<CStorageDiag>);

constexpr char kFreshLine[] = "\r\nID[9] Power On hours count: 7, 30, 100, 100";
constexpr char kIndexedLine[] = "\r\nID[9] Power On hours count: 7, 77, 100, 100";

class StorageDiagCopy : public SmartLogTest {
 protected:
  void ReadFirst(CStorageDiag& diag) {
    sim::Device disk = Disk(0);
    disk.drive.attributes = {Attribute(5, 100, 100, 1, 10), Attribute(9, 100, 100, 2, 20)};
    Install({disk});
    ASSERT_NE(Run(diag, 0).result, 0);
  }

  // The second read; returns its last attribute line.
  std::string ReadSecond(CStorageDiag& diag) {
    sim::Device disk = Disk(0);
    disk.drive.attributes = {Attribute(9, 100, 100, 7, 30)};
    disk.drive.extraThresholds = {{5, 77}};
    Install({disk});
    auto run = Run(diag, 0);
    EXPECT_NE(run.result, 0);
    auto start = run.log.rfind("\r\nID[");
    return start == std::string::npos ? run.log : run.log.substr(start);
  }
};

TEST_F(StorageDiagCopy, AFreshObjectHasNoEarlierKeys) {
  CStorageDiag diag;
  EXPECT_EQ(ReadSecond(diag), kFreshLine);
}

TEST_F(StorageDiagCopy, TheSameObjectKeepsItsEarlierKeys) {
  CStorageDiag diag;
  ReadFirst(diag);
  EXPECT_EQ(ReadSecond(diag), kIndexedLine);
}

TEST_F(StorageDiagCopy, ACopyOutlivesItsOriginal) {
  auto original = std::make_unique<CStorageDiag>();
  ReadFirst(*original);
  CStorageDiag copy(*original);
  original.reset();
  EXPECT_EQ(ReadSecond(copy), kIndexedLine);
}

TEST_F(StorageDiagCopy, AnAssignedObjectOutlivesItsSource) {
  CStorageDiag target;
  {
    sim::Device other = Disk(1);
    other.drive.attributes = {Attribute(5, 100, 100, 1, 10)};
    Install({other});
    ASSERT_NE(Run(target, 1).result, 0);
  }
  auto source = std::make_unique<CStorageDiag>();
  ReadFirst(*source);
  CStorageDiag& result = (target = *source);
  EXPECT_EQ(&result, &target);
  source.reset();
  EXPECT_EQ(ReadSecond(target), kIndexedLine);
}

// The copy's read moves key 9 to position 0 in the copy only: in the
// original it still points at position 1, beyond its new single record,
// so a threshold entry for 9 there changes no line.
TEST_F(StorageDiagCopy, ACopyReadsOnItsOwn) {
  CStorageDiag original;
  ReadFirst(original);
  CStorageDiag copy(original);
  EXPECT_EQ(ReadSecond(copy), kIndexedLine);

  sim::Device disk = Disk(0);
  disk.drive.attributes = {Attribute(7, 100, 100, 8, 0)};
  disk.drive.extraThresholds = {{9, 55}};
  Install({disk});
  EXPECT_TRUE(Run(original, 0).log.ends_with("\r\nID[7] Seek Error Rate : 8, 0, 100, 100"));
}

TEST_F(StorageDiagCopy, SelfAssignmentChangesNothing) {
  CStorageDiag diag;
  ReadFirst(diag);
  CStorageDiag& alias = diag;
  diag = alias;
  EXPECT_EQ(ReadSecond(diag), kIndexedLine);
}

}  // namespace
