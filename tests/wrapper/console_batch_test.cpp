// Console lines written in batches: every line kept, in order, each as a
// single write would give it, and the batch written when it reaches its
// limit, on Flush and at its end; discovery's lines leave the library so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/console.h"
#include "wrapper/diag_wrapper.h"

namespace {

using StorageDiag::ConsoleBatch;

struct BatchCase {
  const char* name;
  std::size_t limit;
  std::vector<std::u16string> lines;
  std::string text;  // all the lines as the console shows them
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batch, KeepsEveryLineAndWritesAtTheLimit) {
  const BatchCase& c = GetParam();
  std::vector<std::string> writes;
  {
    ConsoleBatch batch([&](std::string_view text) { writes.emplace_back(text); }, c.limit);
    const StorageDiag::ConsoleSink sink = batch.Sink();
    for (const std::u16string& line : c.lines) sink(line);
  }
  std::string all;
  for (const std::string& write : writes) all += write;
  EXPECT_EQ(all, c.text);
  // Where each line ends in the text (the lines may hold line feeds).
  std::vector<std::size_t> lineEnds;
  std::size_t offset = 0;
  for (const std::u16string& line : c.lines) lineEnds.push_back(offset += platform::ToUtf8(line).size() + 1);
  std::size_t written = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::size_t start = written;
    written += writes[i].size();
    const auto end = std::find(lineEnds.begin(), lineEnds.end(), written);
    ASSERT_NE(end, lineEnds.end()) << "write " << i << " ends inside a line";
    // Written as soon as it reached the limit: without its last line it
    // was below it. Only the last write may be below the limit itself.
    const std::size_t lastLineStart = end == lineEnds.begin() ? 0 : *(end - 1);
    EXPECT_LT(lastLineStart - std::min(lastLineStart, start), c.limit) << "write " << i << " was held past the limit";
    if (i + 1 < writes.size()) {
      EXPECT_GE(writes[i].size(), c.limit) << "write " << i << " came early";
    }
  }
}

std::vector<std::u16string> Numbered(int count) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(u"line " + std::u16string(static_cast<std::size_t>(i % 7), u'x'));
  return lines;
}

std::string NumberedText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::string(static_cast<std::size_t>(i % 7), 'x') + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Console, Batch,
    ::testing::Values(
        BatchCase{.name = "nothing", .limit = 16, .lines = {}, .text = ""},
        BatchCase{.name = "empty_lines", .limit = 16, .lines = {u"", u"", u""}, .text = "\n\n\n"},
        BatchCase{.name = "one_write_per_line_at_limit_one", .limit = 1, .lines = {u"a", u"", u"bc"},
                  .text = "a\n\nbc\n"},
        BatchCase{.name = "line_longer_than_the_limit",
                  .limit = 8,
                  .lines = {u"ab", std::u16string(40, u'z'), u"c"},
                  .text = "ab\n" + std::string(40, 'z') + "\nc\n"},
        BatchCase{.name = "line_feeds_inside_a_line",
                  .limit = 16,
                  .lines = {u"deviceList = a\nb\n", u"next"},
                  .text = "deviceList = a\nb\n\nnext\n"},
        BatchCase{.name = "utf8", .limit = 4, .lines = {u"\u00e9t\u00e9", u"\u6d4b\u8bd5", u"\U0001F4BE"},
                  .text = "\xc3\xa9t\xc3\xa9\n\xe6\xb5\x8b\xe8\xaf\x95\n\xf0\x9f\x92\xbe\n"},
        BatchCase{.name = "many_lines", .limit = 64, .lines = Numbered(500), .text = NumberedText(500)},
        BatchCase{.name = "many_lines_default_limit",
                  .limit = ConsoleBatch::kDefaultLimit,
                  .lines = Numbered(20000),
                  .text = NumberedText(20000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleBatch, WritesOnlyWhenAskedOrAtItsEnd) {
  std::vector<std::string> writes;
  {
    ConsoleBatch batch([&](std::string_view text) { writes.emplace_back(text); }, 1024);
    batch.Add(u"first");
    batch.Add(u"second");
    EXPECT_TRUE(writes.empty()) << "written before the limit";
    batch.Flush();
    EXPECT_EQ(writes, std::vector<std::string>{"first\nsecond\n"});
    batch.Flush();
    EXPECT_EQ(writes.size(), 1u) << "an empty batch was written";
    batch.Add(u"third");
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"first\nsecond\n", "third\n"}));
}

class ConsoleOfDiscovery : public wrapper_testing::WrapperTest {};

TEST_F(ConsoleOfDiscovery, LeavesInBatchesWithEveryLine) {
  // Half the disks are found by serial number: two lines per medium
  // compared, far more lines than one batch holds.
  std::vector<sim::Device> disks;
  for (int i = 0; i < 64; ++i) {
    disks.push_back(wrapper_testing::SimDisk("d" + std::to_string(i), "SATA:" + std::to_string(i), i));
    if (i % 2 == 1) disks.back().configuration.omitElements = {"PhysicalDrive"};
  }
  Install(disks);
  StorageDiag::DiagWrapper wrapper;
  const std::uint64_t before = StorageDiag::ConsoleWriteCount();
  std::u16string list;
  const std::string console = wrapper_testing::Captured([&] { list = wrapper.GetConfiguration(); });
  const std::uint64_t writes = StorageDiag::ConsoleWriteCount() - before;

  EXPECT_EQ(std::count(list.begin(), list.end(), u'\n'), 64);
  // Every line: the four of each disk and two per medium compared for the
  // ones by serial (disk i compares media 0 to i).
  std::size_t mediaCompared = 0;
  for (int i = 1; i < 64; i += 2) mediaCompared += static_cast<std::size_t>(i) + 1;
  const std::size_t lines = 4 * 64 + 2 * mediaCompared + 32;  // and one "TagFromWMI =" each
  const std::size_t shown = static_cast<std::size_t>(std::count(console.begin(), console.end(), '\n'));
  EXPECT_EQ(shown, lines);  // the runner's "Executing ..." has no line end of its own
  EXPECT_LE(writes, console.size() / ConsoleBatch::kDefaultLimit + 1);
}

}  // namespace
