// The PCIe link check over a scripted sibling wrapper: which devices it
// tests, how it reads each results file, and what leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "smart/storage_diag.h"
#include "tests/raid/raid_fixture.h"

namespace {

using platform::PlatformError;
using raid_testing::kDegraded;
using raid_testing::kHealthy;
using raid_testing::ResultsWith;

class PcieLinkCheck : public raid_testing::RaidTest {
 protected:
  void SetUp() override {
    RaidTest::SetUp();
    script_ = UseScriptedSibling();
  }

  std::int32_t Check() {
    std::int32_t result = -1;
    printed_ = Printed([&] { result = CStorageDiag().StorageControllerPcieStatusCheck(); });
    return result;
  }

  // The kind of the platform error that leaves the check, and what the
  // check printed before it.
  std::optional<PlatformError::Kind> ErrorOfCheck() {
    try {
      Check();
    } catch (const PlatformError& error) {
      printed_ = printedBeforeError_;
      return error.kind();
    }
    return std::nullopt;
  }

  std::shared_ptr<raid_testing::SiblingScript> script_;
  std::string printed_;
};

TEST_F(PcieLinkCheck, RunsTestTwoOnEveryListedDeviceWithoutCallback) {
  script_->configuration = "Controller A,PCI\\A,PCIe\nController B,PCI\\B,PCIe\n";
  script_->results = {{"PCI\\A", ResultsWith({kHealthy})}, {"PCI\\B", ResultsWith({kHealthy, "fine"})}};
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(printed_, "");
  ASSERT_EQ(script_->runs.size(), 2u);
  for (const auto& run : script_->runs) {
    EXPECT_EQ(run.testNumber, 2);
    EXPECT_FALSE(run.withCallback);
  }
  EXPECT_EQ(script_->RunIds(), (std::vector<std::string>{"PCI\\A", "PCI\\B"}));
  EXPECT_EQ(script_->constructed, 1);
}

TEST_F(PcieLinkCheck, CutsTheDeviceIdOutOfEachNonEmptyLine) {
  // Second field; up to the end without a second comma; a line without a
  // comma whole; nothing trimmed; empty lines skipped; a last line without
  // a line feed counts.
  script_->configuration = "first,second,third\nonly,one\nnocomma\n\n, spaced ,\nx,crlf\r\n\r\n,\nlast,line";
  const std::vector<std::string> ids = {"second", "one", "nocomma", " spaced ", "crlf\r", "\r", "", "line"};
  for (const std::string& id : ids) script_->results[id] = ResultsWith({kHealthy});
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(script_->RunIds(), ids);
}

TEST_F(PcieLinkCheck, WithoutAResultsFileForTheFirstDeviceItPassesAndTestsNoFurther) {
  script_->configuration = "A,PCI\\A\nB,PCI\\B\n";
  script_->results = {{"PCI\\A", std::nullopt}, {"PCI\\B", ResultsWith({kDegraded})}};
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(script_->RunIds(), std::vector<std::string>{"PCI\\A"});
  // The reason the file could not be opened, then the check's own line.
  const std::string last = "PCIe RunTest failed\n";
  ASSERT_GT(printed_.size(), last.size());
  EXPECT_EQ(printed_.substr(printed_.size() - last.size()), last) << printed_;
  const std::string reason = printed_.substr(0, printed_.size() - last.size());
  EXPECT_NE(reason.find("pcie_results.xml"), std::string::npos) << reason;
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line: " << reason;
}

// What is not a regular file under the results file's name is a file that
// cannot be opened: not followed (a link to a degraded file does not fail
// the check), not waited on (a FIFO), and the reason is the first line.
TEST_F(PcieLinkCheck, AResultsFileThatIsNoRegularFileCannotBeOpened) {
  struct Case {
    const char* name;
    bool (*make)();
    const char* says;
  };
  const Case cases[] = {
      {"link to a degraded file",
       [] {
         platform::WriteWholeFile(u"degraded.xml", ResultsWith({kDegraded}));
         return platform::MakeSymbolicLink(u"pcie_results.xml",
                                           platform::JoinPath(platform::GetCurrentDirectoryW(), u"degraded.xml"));
       },
       "symbolic link"},
      {"FIFO", [] { return platform::MakeFifo(u"pcie_results.xml"); }, "FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedWorkDir folder;
    if (!c.make()) continue;  // the system cannot make it
    script_->runs.clear();
    script_->configuration = "A,PCI\\A\n";
    script_->results = {{"PCI\\A", std::nullopt}};
    EXPECT_EQ(Check(), 1);
    EXPECT_NE(printed_.find(c.says), std::string::npos) << printed_;
    EXPECT_NE(printed_.find("PCIe RunTest failed\n"), std::string::npos) << printed_;
  }
}

TEST_F(PcieLinkCheck, ADegradedLinkOfTheSecondDeviceFailsItThere) {
  script_->configuration = "A,PCI\\A\nB,PCI\\B\nC,PCI\\C\n";
  script_->results = {{"PCI\\A", ResultsWith({kHealthy})},
                      {"PCI\\B", ResultsWith({kHealthy, kDegraded})},
                      {"PCI\\C", ResultsWith({kHealthy})}};
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(printed_, "PCIe Link in Error State\n");
  EXPECT_EQ(script_->RunIds(), (std::vector<std::string>{"PCI\\A", "PCI\\B"}));
}

TEST_F(PcieLinkCheck, ARunThatWritesNoFileHasTheEarlierFileReadAgain) {
  script_->configuration = "A,PCI\\A\nB,PCI\\B\nC,PCI\\C\n";
  script_->results = {{"PCI\\A", ResultsWith({kHealthy})}, {"PCI\\B", std::nullopt}, {"PCI\\C", std::nullopt}};
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(script_->RunIds().size(), 3u);
  EXPECT_EQ(printed_, "");

  // A degraded file left from before the check counts for a run that
  // writes none.
  platform::WriteWholeFile(u"pcie_results.xml", ResultsWith({kDegraded}));
  script_->runs.clear();
  script_->results = {{"PCI\\A", std::nullopt}};
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(script_->RunIds(), std::vector<std::string>{"PCI\\A"});
}

TEST_F(PcieLinkCheck, AConfigurationWithoutLinesTestsNothingAndPasses) {
  for (const char* configuration : {"", "\n", "\n\n\n"}) {
    script_->configuration = configuration;
    EXPECT_EQ(Check(), 1);
    EXPECT_TRUE(script_->runs.empty());
  }
  EXPECT_EQ(script_->constructed, 3) << "a new wrapper for each check";
}

TEST_F(PcieLinkCheck, ErrorsOfTheWrapperLeaveTheCheck) {
  script_->configuration = "A,PCI\\A\n";
  script_->results = {{"PCI\\A", ResultsWith({kHealthy})}};
  for (const char* operation : {"construct", "GetConfiguration", "RunTest"}) {
    script_->throwFrom = operation;
    EXPECT_EQ(ErrorOfCheck(), PlatformError::Kind::Library) << operation;
    EXPECT_EQ(printed_, "");
  }
  EXPECT_FALSE(platform::FileExists(u"pcie_results.xml"));
}

// A results file that is not well-formed says nothing about the link: the
// check reports the XML error to its caller and tests no further device.
TEST_F(PcieLinkCheck, AResultsFileThatIsNotWellFormedIsAnErrorOfTheCheck) {
  script_->configuration = "A,PCI\\A\nB,PCI\\B\n";
  script_->results = {{"PCI\\A", "<PcieTestResults><Msg>" + kDegraded}, {"PCI\\B", ResultsWith({kHealthy})}};
  EXPECT_EQ(ErrorOfCheck(), PlatformError::Kind::Xml);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(script_->RunIds(), std::vector<std::string>{"PCI\\A"});
}

}  // namespace
