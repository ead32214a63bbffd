// The HTML report as a browser renders it: Debian's headless Chromium
// takes a screenshot of the report of each drive kind (a healthy ATA
// drive, an NVMe drive, a failing ATA drive whose reallocated sectors
// grew), which must be a page of the right size with the report drawn on
// it (the verdict badge's colour among its pixels), and reads back the
// page's DOM, which must hold the values of the history store. The
// screenshots stay in the build tree (report-screenshots/) to be looked at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <sstream>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "tests/cli/cli_fixture.h"

extern char** environ;

namespace {

using cli_testing::CliRun;
using cli_testing::CliTest;
using cli_testing::Disk;
using cli_testing::RunCli;

constexpr char16_t kChromium[] = u"/usr/bin/chromium";

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                    static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                    static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 3]));
}

// An 8-bit RGB or RGBA PNG, as Chromium writes its screenshots; empty
// pixels for anything else.
Image DecodePng(const std::string& png) {
  Image image;
  if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return image;
  std::string data;
  int channels = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) return image;
    if (type == "IHDR") {
      image.width = BigEndian(png, at + 8);
      image.height = BigEndian(png, at + 12);
      const int depth = static_cast<unsigned char>(png[at + 16]);
      const int colour = static_cast<unsigned char>(png[at + 17]);
      channels = depth != 8 ? 0 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
    } else if (type == "IDAT") {
      data += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (channels == 0 || image.width == 0 || image.height == 0 || image.width > 10000 || image.height > 20000) return image;
  const std::size_t stride = image.width * channels;
  std::vector<unsigned char> raw((stride + 1) * image.height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK ||
      size != raw.size())
    return image;
  std::vector<unsigned char> previous(stride, 0), row(stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const unsigned char* line = &raw[y * (stride + 1)];
    const int filter = line[0];
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
      const int b = previous[x];
      const int c = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      else if (filter == 2) predictor = b;
      else if (filter == 3) predictor = (a + b) / 2;
      else if (filter == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[x] = static_cast<unsigned char>(line[1 + x] + predictor);
    }
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const unsigned char* p = &row[x * channels];
      image.pixels.push_back(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
    }
    previous = row;
  }
  return image;
}

sim::Counter128 Counter(std::uint8_t low) {
  sim::Counter128 bytes{};
  bytes[0] = low;
  return bytes;
}

sim::Device Ata(std::uint64_t reallocated, int value) {
  sim::Device disk = Disk("render", 0);
  disk.serial = "RENDERATA01";
  disk.drive.attributes = {{5, value, value, reallocated, 10}, {9, 98, 98, 5210, 0},
                           {177, 95, 95, 40, 5},               {194, 67, 55, 36, 0},
                           {197, 100, 100, reallocated / 4, 0}};
  return disk;
}

sim::Device Nvme(std::uint8_t mediaErrors) {
  sim::Device nvme = sim::Machine::Default().devices[1];
  nvme.diskNumber = 0;
  nvme.mnemonic = "NVME:0";
  nvme.nvme.healthInfo.values["MediaAndDataIntegrityErrors"] = Counter(mediaErrors);
  return nvme;
}

class ReportRender : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!platform::FileExists(kChromium)) GTEST_SKIP() << "chromium is not installed";
  }

  // Chromium on the page, with a profile folder of its own and nothing
  // fetched from the network; its standard output. (The platform layer
  // starts programs by Windows names; Chromium is started as it is.)
  std::string Chromium(const std::string& what, const std::u16string& page) {
    const std::string work = platform::ToUtf8(WorkFolder());
    const std::string profile = work + "/profile-" + std::to_string(runs_++);
    const std::string out = profile + ".out";
    const std::string err = profile + ".err";
    platform::CreateDirectories(platform::ToUtf16(profile));
    std::vector<std::string> arguments = {platform::ToUtf8(kChromium), "--headless", "--disable-gpu", "--no-first-run",
                                          "--disable-background-networking", "--disable-component-update",
                                          "--disable-sync", "--user-data-dir=" + profile};
    if (platform::RunningAsAdministrator()) arguments.push_back("--no-sandbox");
    std::istringstream words(what);
    for (std::string word; words >> word;) arguments.push_back(word);
    arguments.push_back("file://" + platform::ToUtf8(page));
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    if (started != 0) return {};
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n" << platform::ReadWholeFile(platform::ToUtf16(err));
    return platform::ReadWholeFile(platform::ToUtf16(out));
  }

  // Kept in the build tree, where copies of this test may run side by
  // side: each takes its screenshot in its own work folder and puts it
  // there whole (a temporary file of its process renamed into place).
  static void KeepArtefact(const std::u16string& name, const std::string& bytes) {
    const std::u16string folder = testing_support::ProgramDir() + u"/../report-screenshots";
    try {
      platform::CreateDirectories(folder);
    } catch (const platform::PlatformError&) {
      if (!platform::DirectoryExists(folder)) throw;  // another copy made it meanwhile
    }
    platform::ReplaceFileAtomically(folder + u"/" + name, bytes);
  }

  int runs_ = 0;
};

TEST_F(ReportRender, EachDriveKindRendersWithTheStoresValues) {
  struct Case {
    const char* name;
    std::vector<sim::Device> before;
    std::vector<sim::Device> after;
    std::uint32_t badge;  // the verdict's colour
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {.name = "ata", .before = {Ata(0, 100)}, .after = {Ata(0, 100)}, .badge = 0x1f9d55,
       .texts = {"RENDERATA01", "Reallocated_Sector_Ct", "5210", "History (2 snapshots)", "passed"}},
      {.name = "nvme", .before = {Nvme(0)}, .after = {Nvme(0)}, .badge = 0x1f9d55,
       .texts = {"KN98B1T0002318", "compositeTemperatureCelsius", "1423849472000", "History (2 snapshots)"}},
      {.name = "failing", .before = {Ata(0, 100)}, .after = {Ata(24, 9)}, .badge = 0xcc1f1a,
       .texts = {"RENDERATA01", "failed", "Reallocated sectors grew from 0 to 24 (+24)",
                 "Sectors pending reallocation grew from 0 to 6 (+6)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string history = u"--history " + WorkFolder() + u"/" + platform::ToUtf16(c.name) + u".db ";
    Install(c.before);
    ASSERT_EQ(RunCli(history + u"smart --drive 0").exitCode, 0u);
    Install(c.after);
    // The failing drive's attributes are failing now: smart says so (12).
    const unsigned smartExit = RunCli(history + u"smart --drive 0").exitCode;
    ASSERT_TRUE(smartExit == 0u || smartExit == 12u) << smartExit;
    const std::u16string page = WorkFolder() + u"/" + platform::ToUtf16(c.name) + u".html";
    const CliRun report = RunCli(history + u"--no-history report --html " + page);
    // --no-history and --history exclude each other: the report reads the named store.
    EXPECT_EQ(report.exitCode, 64u);
    ASSERT_EQ(RunCli(history + u"report --html " + page).exitCode, 0u);

    const std::u16string shot = WorkFolder() + u"/" + platform::ToUtf16(c.name) + u".png";
    Chromium("--window-size=1280,1400 --screenshot=" + platform::ToUtf8(shot), page);
    ASSERT_TRUE(platform::FileExists(shot)) << "no screenshot";
    const std::string png = platform::ReadWholeFile(shot);
    KeepArtefact(platform::ToUtf16(c.name) + u".png", png);
    const Image image = DecodePng(png);
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 1400u);
    ASSERT_EQ(image.pixels.size(), std::size_t{1280} * 1400);
    std::set<std::uint32_t> colours(image.pixels.begin(), image.pixels.end());
    std::size_t drawn = 0;
    for (std::uint32_t p : image.pixels) drawn += p != 0xf4f6f9 && p != 0xffffff ? 1 : 0;
    EXPECT_GT(colours.size(), 50u) << "a blank or nearly blank page";
    EXPECT_GT(drawn, image.pixels.size() / 50) << "too little drawn";
    std::size_t badge = 0;
    for (std::uint32_t p : image.pixels) badge += p == c.badge ? 1 : 0;
    EXPECT_GT(badge, 200u) << "the verdict badge's colour is missing";

    const std::string dom = Chromium("--dump-dom", page);
    for (const std::string& text : c.texts) EXPECT_NE(dom.find(text), std::string::npos) << text;
  }
}

}  // namespace
