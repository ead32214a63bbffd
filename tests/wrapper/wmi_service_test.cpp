// The WMI service: what every backend must do, what the simulated machine
// answers, and the real query (under wine on the Windows build).
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/wmi.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

using wrapper_testing::SimDisk;
using wrapper_testing::WrapperTest;

// Either instances or a clean error of kind Wmi.
template <class Check>
void QueryOrWmiError(std::u16string_view space, std::u16string_view query, Check&& check) {
  // The check runs inside the try block, so a PlatformError it throws itself is judged like one
  // from the query. Any other exception type leaves the helper and fails the test.
  try {
    check(platform::QueryWmi(space, query));
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi) << error.message();
    EXPECT_NE(error.message(), "");
  }
}

// An empty answer passes too, since the loop then has nothing to check. A failing ASSERT ends only
// the lambda it stands in, so the two queries after it still run.
TEST(WmiService, DiskDrivesHaveStringDeviceIds) {
  QueryOrWmiError(platform::kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive", [](const auto& instances) {
    for (const platform::WmiInstance& instance : instances) {
      const platform::WmiValue* id = instance.Find("DeviceID");
      ASSERT_NE(id, nullptr);
      EXPECT_TRUE(std::holds_alternative<std::u16string>(*id));
      // This compares pointers: both spellings must find the very same stored value, not just an
      // equal one.
      EXPECT_EQ(instance.Find("deviceid"), id);  // names as WMI matches them
    }
  });
  // The empty checks ignore the contents. These two queries need only answer or fail with a Wmi
  // error.
  QueryOrWmiError(platform::kWmiDefaultNamespace, u"SELECT * FROM  Win32_PhysicalMedia", [](const auto&) {});
  QueryOrWmiError(platform::kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus",
                  [](const auto&) {});
}

TEST(WmiService, ABadNamespaceIsAWmiError) {
  // Only the difference is tested, so queries made earlier in the process do not matter.
  const std::uint64_t before = platform::WmiQueryCount();
  try {
    platform::QueryWmi(u"root\\nosuchspace", u"SELECT * FROM  Win32_DiskDrive");
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
  }
  EXPECT_EQ(platform::WmiQueryCount() - before, 1u);  // a failing query counts
}

TEST_F(WrapperTest, SimulatedInstancesComeFromTheMachine) {
  sim::Machine machine;
  machine.devices = {SimDisk("a", "SATA:0", 0), SimDisk("b", "SATA:1", 1)};
  // Each value uses another type: signed integer, double, null and unsigned integer. The checks
  // below show that such overrides reach the caller with type and value unchanged.
  machine.devices[1].diskDrive.properties = {
      {"Model", std::int64_t{-5}}, {"Size", 2.5}, {"Status", nullptr}, {"Index", std::uint64_t{9}}};
  // A removed property differs from a null one. Below, Find returns a null pointer for "Caption",
  // but for "Status" a pointer to a value that holds null.
  machine.devices[1].diskDrive.removeProperties = {"Caption"};
  machine.extraWmiInstances["Win32_DiskDrive"] = {sim::WmiInstance{{{"DeviceID", std::string("\\\\.\\X")}}}};
  Install(machine);

  // The namespace has the local machine prefix and the keywords are in lower case; both must be
  // accepted.
  const auto drives = platform::QueryWmi(u"\\\\.\\root\\CIMV2", u"select * from Win32_DiskDrive");
  // Two disks plus the extra instance make three, with the extra one last. The ASSERT stops the
  // test here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(*drives[0].Find("DeviceID"), platform::WmiValue(std::u16string(u"\\\\.\\PHYSICALDRIVE0")));
  EXPECT_EQ(*drives[0].Find("Index"), platform::WmiValue(std::uint64_t{0}));
  EXPECT_EQ(*drives[1].Find("Model"), platform::WmiValue(std::int64_t{-5}));
  EXPECT_EQ(*drives[1].Find("Size"), platform::WmiValue(2.5));
  EXPECT_EQ(*drives[1].Find("Status"), platform::WmiValue(nullptr));
  EXPECT_EQ(drives[1].Find("Caption"), nullptr);
  // The extra instance was given a narrow string, yet the query hands it out as UTF-16.
  EXPECT_EQ(*drives[2].Find("DeviceID"), platform::WmiValue(std::u16string(u"\\\\.\\X")));

  const auto predictions = platform::QueryWmi(platform::kWmiStorageNamespace,
                                              u"SELECT * FROM MSStorageDriver_FailurePredictStatus");
  // Each of the two disks brings one prediction instance. The extra instance was filed under
  // Win32_DiskDrive, so it adds none here.
  ASSERT_EQ(predictions.size(), 2u);
  EXPECT_EQ(*predictions[0].Find("PredictFailure"), platform::WmiValue(false));
}

TEST_F(WrapperTest, SimulatedQueriesRefuseWhatWindowsRefuses) {
  sim::Machine machine;
  machine.devices = {SimDisk("a", "SATA:0", 0)};
  // The key is the class name alone, and the text comes back as the whole message. The other
  // refusals below name the query and the namespace exactly as the caller spelled them.
  machine.failingWmiQueries["Win32_PhysicalMedia"] = "Quota violation";
  Install(machine);
  struct Refused {
    std::u16string space;
    std::u16string query;
    std::string message;
  };
  // The rows cover, in order: a failure set by the test, a property list instead of "*", a WHERE
  // clause, a class asked in the wrong namespace (both ways round), and a namespace without these
  // classes.
  for (const Refused& r : {
           Refused{u"root\\cimv2", u"SELECT * FROM  Win32_PhysicalMedia", "Quota violation"},
           Refused{u"root\\cimv2", u"SELECT Model FROM Win32_DiskDrive",
                   "WMI query \"SELECT Model FROM Win32_DiskDrive\" in root\\cimv2: Invalid query"},
           Refused{u"root\\cimv2", u"SELECT * FROM Win32_DiskDrive WHERE Index = 0",
                   "WMI query \"SELECT * FROM Win32_DiskDrive WHERE Index = 0\" in root\\cimv2: Invalid query"},
           Refused{u"root\\cimv2", u"SELECT * FROM MSStorageDriver_FailurePredictStatus",
                   "WMI query \"SELECT * FROM MSStorageDriver_FailurePredictStatus\" in root\\cimv2: Invalid class"},
           Refused{u"\\\\.\\ROOT\\WMI", u"SELECT * FROM  Win32_DiskDrive",
                   "WMI query \"SELECT * FROM  Win32_DiskDrive\" in \\\\.\\ROOT\\WMI: Invalid class"},
           Refused{u"root", u"SELECT * FROM  Win32_DiskDrive",
                   "WMI query \"SELECT * FROM  Win32_DiskDrive\" in root: Invalid namespace"},
       }) {
    // Each row has its own try block, so a query that is wrongly answered is reported and the
    // remaining rows still run.
    try {
      platform::QueryWmi(r.space, r.query);
      ADD_FAILURE() << platform::ToUtf8(r.query);
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
      EXPECT_EQ(error.message(), r.message);
    }
  }
}

// The services answer from the simulated machine while one is named, and
// go back to what answered before (the system's own, or on a system
// without them the built-in machine) once it is no longer named.
TEST_F(WrapperTest, TheMachineNamedAnswersWhileItIsNamed) {
  // Every call queries afresh, so the list shows who answers at that moment. A missing or
  // non-string model becomes "?", which keeps one entry per drive.
  const auto models = [] {
    std::vector<std::u16string> found;
    for (const platform::WmiInstance& drive : platform::QueryWmi(platform::kWmiDefaultNamespace,
                                                                 u"SELECT * FROM Win32_DiskDrive")) {
      const platform::WmiValue* model = drive.Find("Model");
      found.push_back(model && std::holds_alternative<std::u16string>(*model) ? std::get<std::u16string>(*model)
                                                                              : u"?");
    }
    return found;
  };
  // What answers before Install depends on where the test runs, so it is recorded here and
  // compared after the reset instead of being assumed.
  const bool simulatedBefore = platform::ServicesAreSimulated();
  const std::vector<std::u16string> before = models();

  sim::Machine machine;
  machine.devices = {SimDisk("named", "SATA:0", 0)};
  Install(machine);
  EXPECT_TRUE(platform::ServicesAreSimulated());
  // The list must match exactly: the named machine replaces the earlier drives and does not add to
  // them.
  EXPECT_EQ(models(), std::vector<std::u16string>{u"Model named"});

  sim::ResetMachine();
  EXPECT_EQ(platform::ServicesAreSimulated(), simulatedBefore);
  EXPECT_EQ(models(), before);

  std::u16string previous;
  // The variable is read after ResetMachine and before it is overwritten, so the value saved is
  // the one to put back at the end.
  const bool hadOne = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  platform::SetEnvironmentVariableW(sim::kMachineVariable, platform::kBuiltinMachine);
  EXPECT_TRUE(platform::ServicesAreSimulated());
  EXPECT_EQ(models(), (std::vector<std::u16string>{u"Kaldra KS870 SATA SSD 512GB", u"Kaldra KN980 NVMe SSD 1TB",
                                                   u"Ruvex Portable SSD 1TB USB Device", u"Vesk RAID 1 Volume"}));
  // Null stands for "there was no variable before". The checks above are EXPECTs, so a mismatch
  // there does not keep this line from running.
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadOne ? previous.c_str() : nullptr);
}

TEST(WmiService, RealQueryAnswersWithTheSystemsOwnDisks) {
  if (platform::ServicesAreSimulated())
    GTEST_SKIP() << "the simulated machine answers here; the system's inventory answers with no machine named";
  // The census is taken before the first query, so whatever the queries leave open counts as a
  // leftover.
  testing_support::ResourceCensus census;
  // Wine's WMI serves its own disk drive and medium; a Linux machine may
  // have no disk the inventory lists (a virtio disk is none).
  const auto drives = platform::QueryWmi(platform::kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive");
  for (const platform::WmiInstance& drive : drives) {
    const platform::WmiValue* id = drive.Find("DeviceID");
    // The pointer is dereferenced next, hence ASSERT. A DeviceID that is not a string makes
    // std::get throw, which fails the test as well.
    ASSERT_NE(id, nullptr);
    EXPECT_NE(std::get<std::u16string>(*id).find(u"PHYSICALDRIVE"), std::u16string::npos);
  }
  const auto media = platform::QueryWmi(platform::kWmiDefaultNamespace, u"SELECT * FROM  Win32_PhysicalMedia");
  for (const platform::WmiInstance& medium : media) EXPECT_NE(medium.Find("Tag"), nullptr);
  // Both result lists are still alive here, so holding them must not keep any counted resource
  // open.
  EXPECT_EQ(census.Leftovers(), "");
}

}  // namespace
