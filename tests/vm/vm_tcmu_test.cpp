// The project's own drive (tools/tcmu_drive) behind the guest kernel's
// SCSI stack: sd, SG_IO and the TCM user backend over the loopback fabric
// are real; the drive's self-test runs over real time, fails, hangs, is
// aborted and goes away as each scenario file says. storagediag runs as a
// user runs it, and the drive's command log shows what reached the drive
// and when. (make test-vm runs these in the tcmu scenario, a guest per
// group; by hand: docs/real-hardware.md.)
//
// Durations are scaled down to what each assertion needs: the engine polls
// a drive that recommends 1 minute every 6 s (after pauses of 1, 2 and 4 s
// from the start), so a countdown whose steps last 5 to 6 s shows every
// step at a poll of its own, and a 23 s run is the shortest that shows
// four values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/drive.h"
#include "platform/sim/machine.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "tests/support/sim_devices.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ProgramFolder() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/'));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildOutcome {
  int exitCode = -1;
  std::string out, err;
  std::vector<std::pair<long long, int>> progress;  // when the CLI wrote each value, and the value
  long long startMs = 0, endMs = 0;
};

// A program beside the test, its standard output to a file and its
// standard error read line by line as it comes, each progress line
// (--progress=json) stamped with the time it arrived. `onProgress` may act
// on the running child (a SIGINT). Killed after `limitS` seconds.
ChildOutcome Start(const std::vector<std::string>& args, const std::function<void(pid_t, int)>& onProgress = {},
          int limitS = 240) {
  ChildOutcome run;
  const std::string outPath = "out-" + std::to_string(::getpid()) + ".txt";
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return run;
  run.startMs = NowMs();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(errPipe[1], 2);
    std::vector<char*> argv;
    const std::string program = ProgramFolder() + "/" + args[0];
    argv.push_back(const_cast<char*>(program.c_str()));
    // The program works in the test's folder, where the test reads the
    // engine's result file afterwards.
    static char workDir[] = "--work-dir", here[] = ".";
    if (args[0] == "storagediag.exe") {
      argv.push_back(workDir);
      argv.push_back(here);
    }
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::_Exit(127);
  }
  ::close(errPipe[1]);
  std::string pending;
  const long long deadline = run.startMs + limitS * 1000LL;
  for (;;) {
    pollfd p{errPipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (NowMs() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << args[0] << " still running after " << limitS << " s: killed";
      break;
    }
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      run.err += line + "\n";
      if (line.rfind("{\"progress\"", 0) != 0) continue;
      const int value = json::parse(line).value("progress", -1);
      run.progress.emplace_back(NowMs(), value);
      if (onProgress) onProgress(pid, value);
    }
  }
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.endMs = NowMs();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  ::unlink(outPath.c_str());
  return run;
}

std::vector<json> CommandLog(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
  return lines;
}

// The first line of the log whose "what" is `what` (answered or not).
std::optional<json> Find(const std::vector<json>& log, const std::string& what) {
  for (const json& line : log)
    if (line.value("what", "") == what) return line;
  return std::nullopt;
}

// Processes of this name still there (the engine's tree).
int Running(const std::string& name) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string comm = ReadFile(std::string("/proc/") + e->d_name + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string state = ReadFile(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t close = state.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z';
    if (comm == name && !zombie) ++count;
  }
  ::closedir(proc);
  return count;
}

// The newest descriptor of the drive's SMART self-test log, through the
// system's own drive service (SG_IO).
std::optional<std::pair<int, int>> NewestSelfTest(int disk) {
  using namespace platform;
  const std::u16string path = ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(disk));
  HANDLE drive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) return std::nullopt;
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs = {SMART_READ_LOG, 1, SMART_SELF_TEST_LOG, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER,
                    SMART_CMD, 0};
  in.bDriveNumber = static_cast<BYTE>(disk);
  std::array<BYTE, 531> reply{};
  platform::DWORD returned = 0;
  const BOOL ok = DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(),
                                  static_cast<DWORD>(reply.size()), &returned, nullptr);
  CloseHandle(drive);
  if (!ok) return std::nullopt;
  const BYTE* log = reply.data() + 16;
  const int index = log[508];
  if (index < 1 || index > 21) return std::make_pair(0, 0);
  return std::make_pair(static_cast<int>(log[2 + (index - 1) * 24]), static_cast<int>(log[2 + (index - 1) * 24 + 1]));
}

struct Drive {
  int n = 0;
  std::string disk;      // sdX
  std::string log;       // the command log
  std::string deviceId;  // the host device id storagediag takes
  std::string engineId;  // the engine's name of it (SCSI:3)
  int diskNumber = -1;
  std::string wwn;       // the world-wide name it was given, "5000c5001234..."
};

// The engine's result file of a drive's test (its id's ":" as "_").
std::string ResultFile(const Drive& d) {
  std::string id = d.engineId;
  const std::size_t colon = id.find(':');
  if (colon != std::string::npos) id[colon] = '_';
  return "disk_results_" + id + ".xml";
}

class VmTcmu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Env("SDVM_SCENARIO"), "tcmu") << "runs only in the test bed's tcmu guest";
    ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";
  }
  void TearDown() override {
    for (const Drive& d : drives_) Shell("down " + std::to_string(d.n));
  }

  static int Shell(const std::string& arguments, std::string* output = nullptr) {
    const std::string command = "sh " + ProgramFolder() + "/tcmu-lun.sh " + arguments;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
    const int status = ::pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A drive of the scenario, up and listed by storagediag. With `again`,
  // that drive is unplugged first and plugged back with the new scenario
  // and its own identity (serial and WWN), as a drive whose values changed.
  Drive Up(json scenario, const Drive* again = nullptr) {
    static int next = 0;
    Drive d;
    d.n = again ? again->n : ++next;
    if (again) {
      EXPECT_EQ(Shell("down " + std::to_string(d.n)), 0);
      std::erase_if(drives_, [&](const Drive& up) { return up.n == d.n; });
    }
    const std::string serial = "TCMU-" + std::to_string(::getpid()) + "-" + std::to_string(d.n);
    scenario["identity"]["serial"] = serial;
    // A WWN of its own: the host device id is made from it.
    char wwn[32];
    std::snprintf(wwn, sizeof wwn, "0x5000c5001234%04x", d.n);
    scenario["identity"]["wwn"] = wwn;
    d.wwn = wwn + 2;
    const std::string file = "/host/work/tcmu-" + std::to_string(d.n) + ".json";
    std::ofstream(file) << scenario.dump(1);
    d.log = "/host/work/tcmu-" + std::to_string(d.n) + ".log";
    std::string disk;
    EXPECT_EQ(Shell("up " + std::to_string(d.n) + " " + file + " " + d.log, &disk), 0) << disk;
    d.disk = disk.substr(0, disk.find('\n'));
    drives_.push_back(d);
    const ChildOutcome list = Start({"storagediag.exe", "--json", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const json document = json::parse(list.out);
    for (const json& device : document["devices"]) {
      if (device.value("serial", "") != serial) continue;
      drives_.back().deviceId = device.value("deviceId", "");
      drives_.back().engineId = device.value("engineDeviceId", "");
      drives_.back().diskNumber = device.value("diskNumber", -1);
    }
    EXPECT_FALSE(drives_.back().deviceId.empty()) << "the drive " << serial << " is listed:\n" << list.out;
    return drives_.back();
  }

  std::vector<Drive> drives_;
};

// A countdown whose steps each span a poll of the engine (polls at 1, 3,
// 7, 13, 19 and 25 s): 10 % from the start, 30 % at 5 s, 60 % at 11 s,
// 90 % at 17 s, done at 23 s.
json StepScenario() {
  return {{"selfTest",
           {{"short",
             {{"seconds", 23},
              {"pollingMinutes", 1},
              {"countdown",
               {{{"atSeconds", 0}, {"remainingTenths", 9}},
                {{"atSeconds", 5}, {"remainingTenths", 7}},
                {{"atSeconds", 11}, {"remainingTenths", 4}},
                {{"atSeconds", 17}, {"remainingTenths", 1}}}}}}}}};
}

TEST_F(VmTcmu, EveryProgressValueOfTheDrivesCountdownReachesTheCliInTime) {
  const Drive d = Up(StepScenario());
  ASSERT_GE(d.diskNumber, 0);
  const ChildOutcome run = Start({"storagediag.exe", "--json", "--progress=json", "test", d.deviceId});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(json::parse(run.out).value("outcome", ""), "passed") << run.out;
  std::vector<int> values;
  for (const auto& [ms, v] : run.progress) values.push_back(v);
  EXPECT_EQ(values, (std::vector<int>{0, 10, 30, 60, 90, 100})) << "in order, none lost, none repeated";

  const std::vector<json> log = CommandLog(d.log);
  const std::optional<json> start = Find(log, "ATA PASS-THROUGH(16) SMART EXECUTE OFF-LINE IMMEDIATE 1");
  ASSERT_TRUE(start.has_value()) << "the self-test started on the drive";
  const long long startMs = (*start)["ms"].get<long long>();
  // When the drive's status changed to each value, and the poll interval
  // the engine keeps once its first pauses are over.
  const std::pair<int, double> changes[] = {{10, 0}, {30, 5}, {60, 11}, {90, 17}, {100, 23}};
  constexpr long long kPollMs = 6000;
  for (const auto& [value, atS] : changes) {
    for (const auto& [ms, v] : run.progress) {
      if (v != value) continue;
      const long long latency = ms - (startMs + static_cast<long long>(atS * 1000));
      std::printf("progress %3d%%: %lld ms after the drive's change\n", value, latency);
      EXPECT_GE(latency, 0) << value << " % shown before the drive showed it";
      EXPECT_LE(latency, kPollMs + 1000) << value << " % more than a poll interval late";
    }
  }
  const auto newest = NewestSelfTest(d.diskNumber);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->first, 1) << "a short self-test";
  EXPECT_EQ(newest->second >> 4, 0) << "completed without error";
  std::printf("wall time of the test: %lld ms\n", run.endMs - run.startMs);
}

TEST_F(VmTcmu, CtrlCAbortsTheDrivesSelfTest) {
  json scenario = {{"selfTest", {{"short", {{"seconds", 60}, {"pollingMinutes", 1}}}}}};
  const Drive d = Up(scenario);
  long long signalMs = 0;
  // Part way: once the drive's first value after 0 has reached the CLI.
  const ChildOutcome run = Start({"storagediag.exe", "--json", "--progress=json", "test", d.deviceId}, [&](pid_t pid, int v) {
    if (v > 0 && signalMs == 0) {
      signalMs = NowMs();
      ::kill(pid, SIGINT);
    }
  });
  ASSERT_NE(signalMs, 0) << "no progress value above 0 came: " << run.err;
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(json::parse(run.out).value("outcome", ""), "cancelled") << run.out;
  const std::optional<json> abort =
      Find(CommandLog(d.log), "ATA PASS-THROUGH(16) SMART EXECUTE OFF-LINE IMMEDIATE 127");
  ASSERT_TRUE(abort.has_value()) << "the abort reached the drive";
  const long long delay = (*abort)["ms"].get<long long>() - signalMs;
  std::printf("abort arrived %lld ms after SIGINT\n", delay);
  EXPECT_GE(delay, 0);
  EXPECT_LE(delay, 2000) << "the abort within 2 s of the signal";
  const auto newest = NewestSelfTest(d.diskNumber);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->second >> 4, 1) << "aborted by host";
  EXPECT_EQ(Running("Orvath.exe"), 0) << "nothing of the engine's tree is left";
}

TEST_F(VmTcmu, ASelfTestFailingAtSixtyPercentIsADiskFailureWithItsLba) {
  json scenario = StepScenario();
  scenario["selfTest"]["short"]["result"] = 7;
  scenario["selfTest"]["short"]["stopsAtPercent"] = 60;
  scenario["selfTest"]["short"]["lba"] = 0x123456;
  const Drive d = Up(scenario);
  const ChildOutcome run = Start({"storagediag.exe", "--json", "--progress=json", "test", d.deviceId});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document.value("outcome", ""), "failed") << run.out;
  std::vector<int> values;
  for (const auto& [ms, v] : run.progress) values.push_back(v);
  EXPECT_EQ(values, (std::vector<int>{0, 10, 30})) << "no value past where it stopped";
  const std::string resultFile = ResultFile(d);
  EXPECT_NE(ReadFile(resultFile).find("<ErrorCode>0x24</ErrorCode>"), std::string::npos) << "the read element failed";
  // The engine's own account of a second run: where it stopped, the
  // drive's result and the LBA.
  const ChildOutcome engine = Start({"Orvath.exe", "-d:" + d.engineId, "-f:1", "-o:" + resultFile});
  EXPECT_EQ(engine.exitCode, 0) << engine.err;
  EXPECT_NE(engine.out.find("the self-test ended at 60 %"), std::string::npos) << engine.out;
  EXPECT_NE(engine.out.find("(result 7), first failing LBA 0x123456"), std::string::npos) << engine.out;
  const auto newest = NewestSelfTest(d.diskNumber);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->second, 0x74) << "read failure, 40 % left";
}

TEST_F(VmTcmu, ReturnStatusExceededIsAFailurePrediction) {
  json scenario = {{"smart",
                    {{"returnStatus", "exceeded"},
                     {"attributes",
                      {{{"id", 5}, {"flags", 0x33}, {"value", 5}, {"worst", 5}, {"raw", 0x1F0000002ull}, {"threshold", 10}},
                       {{"id", 9}, {"flags", 0x32}, {"value", 90}, {"worst", 90}, {"raw", 9000}, {"threshold", 0}}}}}}};
  const Drive d = Up(scenario);
  // The failure prediction and a pre-failure attribute at its threshold
  // each fail the drive's health; smart marks the attribute failing now.
  const ChildOutcome health = Start({"storagediag.exe", "--json", "health", d.deviceId});
  EXPECT_EQ(health.exitCode, 1) << health.out << health.err;
  const json document = json::parse(health.out);
  EXPECT_EQ(document.value("failurePredicted", false), true) << health.out;
  EXPECT_EQ(document.value("outcome", ""), "failed") << health.out;
  const ChildOutcome smart = Start({"storagediag.exe", "smart", d.deviceId});
  EXPECT_EQ(smart.exitCode, 12) << smart.err;
  EXPECT_NE(smart.out.find("FAILING_NOW"), std::string::npos) << smart.out;
}

// The drive's attribute table as a scenario gives it: the reallocated and
// pending counts, the temperature (35 + 20 * 2^16 + 48 * 2^32 is 35 C, min
// 20, max 48) and the power-on hours.
json CountersScenario(std::uint64_t reallocated, std::uint64_t pending, std::uint64_t celsius) {
  return {{"smart",
           {{"attributes",
             {{{"id", 5}, {"flags", 0x33}, {"value", 100}, {"worst", 100}, {"raw", reallocated}, {"threshold", 10}},
              {{"id", 9}, {"flags", 0x32}, {"value", 99}, {"worst", 99}, {"raw", 1000}, {"threshold", 0}},
              {{"id", 194}, {"flags", 0x22}, {"value", 100 - celsius}, {"worst", 52},
               {"raw", celsius + (20ull << 16) + (48ull << 32)}, {"threshold", 0}},
              {{"id", 197}, {"flags", 0x32}, {"value", 100}, {"worst", 100}, {"raw", pending}, {"threshold", 0}}}}}}};
}

// The value of the metrics sample of `name` whose labels hold every one of
// `labels`; none when there is no such sample.
std::optional<std::string> Sample(const std::string& metrics, const std::string& name,
                                  const std::vector<std::string>& labels) {
  std::istringstream in(metrics);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "{", 0) != 0) continue;
    const std::size_t close = line.find("} ");
    if (close == std::string::npos) continue;
    const std::string set = line.substr(name.size() + 1, close - name.size() - 1);
    if (std::all_of(labels.begin(), labels.end(), [&](const std::string& l) { return set.find(l) != std::string::npos; }))
      return line.substr(close + 2);
  }
  return std::nullopt;
}

// Two snapshots of a drive behind the kernel's SCSI stack, the second after
// the drive came back with more reallocated and pending sectors and warmer
// (unplugged and plugged again, so its port and kernel name may change):
// history, metrics and the report show the growth under the drive's one
// identity.
TEST_F(VmTcmu, CountersThatGrowBetweenTwoSnapshotsShowInHistoryMetricsAndReport) {
  // The store in the guest's own memory: SQLite's WAL index is a shared
  // mapping, which the 9p share does not give.
  const std::string store = "/tmp/history-" + std::to_string(::getpid()) + ".db";
  ::unlink(store.c_str());
  const Drive before = Up(CountersScenario(0, 0, 35));
  ASSERT_GE(before.diskNumber, 0);
  const ChildOutcome first = Start({"storagediag.exe", "--history", store, "--json", "health", before.deviceId});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(first.err.find("no snapshot recorded"), std::string::npos) << first.err;

  const Drive after = Up(CountersScenario(24, 6, 41), &before);
  ASSERT_GE(after.diskNumber, 0);
  const ChildOutcome second = Start({"storagediag.exe", "--history", store, "--json", "health", after.deviceId});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;

  const ChildOutcome history = Start({"storagediag.exe", "--history", store, "--json", "history", after.deviceId});
  ASSERT_EQ(history.exitCode, 0) << history.out << history.err;
  const json document = json::parse(history.out);
  ASSERT_EQ(document["snapshots"].size(), 2u) << history.out;
  // Kept under the world-wide name of its IDENTIFY data, which it kept.
  EXPECT_EQ(document["identity"], "wwn:" + after.wwn);
  std::map<std::string, json> changes;
  for (const json& c : document["changes"]) changes[c.value("what", "")] = c;
  ASSERT_TRUE(changes.count("ata.5")) << history.out;
  EXPECT_EQ(changes["ata.5"]["from"], "0");
  EXPECT_EQ(changes["ata.5"]["to"], "24");
  EXPECT_EQ(changes["ata.5"]["growth"], 24);
  EXPECT_EQ(changes["ata.5"]["matters"], true);
  ASSERT_TRUE(changes.count("ata.197")) << history.out;
  EXPECT_EQ(changes["ata.197"]["growth"], 6);
  ASSERT_TRUE(changes.count("temperature")) << history.out;
  EXPECT_EQ(changes["temperature"]["to"], "41");
  EXPECT_EQ(document["snapshots"][0].value("temperatureCelsius", 0), 35);

  // The growth from the first snapshot to the drive as it is now.
  const ChildOutcome metrics = Start({"storagediag.exe", "--history", store, "metrics"});
  ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
  const std::string drive = "drive=\"" + std::to_string(after.diskNumber) + "\"";
  const std::string identity = "identity=\"wwn:" + after.wwn + "\"";
  EXPECT_EQ(Sample(metrics.out, "storagediag_history_raw_growth", {drive, identity, "counter=\"ata.5\""}), "24")
      << metrics.out;
  EXPECT_EQ(Sample(metrics.out, "storagediag_history_raw_growth", {drive, "counter=\"ata.197\""}), "6") << metrics.out;
  EXPECT_EQ(Sample(metrics.out, "storagediag_ata_attribute_raw", {drive, "id=\"5\""}), "24") << metrics.out;
  EXPECT_EQ(Sample(metrics.out, "storagediag_drive_temperature_celsius", {drive}), "41") << metrics.out;
  EXPECT_EQ(Sample(metrics.out, "storagediag_drive_power_on_seconds", {drive}), "3600000") << metrics.out;
  EXPECT_EQ(Sample(metrics.out, "storagediag_history_snapshots", {drive}), "2") << metrics.out;

  // Kept in the share as the run's artefact (SDVM_KEEP=1).
  const std::string page = "/host/work/tcmu-history-report.html";
  const ChildOutcome report = Start({"storagediag.exe", "--history", store, "report", "--html", page});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("Reallocated sectors grew from 0 to 24 (+24)"), std::string::npos);
  EXPECT_NE(html.find("Sectors pending reallocation grew from 0 to 6 (+6)"), std::string::npos);
  EXPECT_NE(html.find("History (3 snapshots)"), std::string::npos) << "the two and the metrics run's";
  std::printf("history of the drive: %s\n", history.out.c_str());
  ::unlink(store.c_str());
}

// The last row's drive fails SMART READ DATA with a medium error: the
// engine's line names the sense and the ATA registers SG_IO brought back.
TEST_F(VmTcmu, ADriveWithSmartOffOrWithoutSelfTestIsATestErrorWithTheReason) {
  const struct {
    const char* name;
    json scenario;
    const char* reason;
    const char* code;
    bool cliToo;
  } cases[] = {
      {"SMART disabled", {{"smart", {{"enabled", false}}}}, "SMART is turned off", "0x104", true},
      {"no self-test", {{"smart", {{"selfTestSupported", false}}}}, "the drive has no self-test", "0x103", true},
      {"SMART READ DATA fails with its sense", {{"senseAnswer", {{"smartFeature", 0xD0}}}},
       "SMART READ DATA failed: error 1117 (sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read "
       "error); ATA status 51h, error 40h (UNC))",
       "0x108", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drive d = Up(c.scenario);
    const ChildOutcome engine = Start({"Orvath.exe", "-d:" + d.engineId, "-f:1", "-o:disk_results.xml"});
    EXPECT_EQ(engine.exitCode, 0) << engine.err;
    const std::string engineSaid = engine.out + engine.err;
    std::printf("%s: %s", c.name, engineSaid.c_str());
    EXPECT_NE(engineSaid.find(c.reason), std::string::npos) << engineSaid;
    EXPECT_NE(ReadFile("disk_results.xml").find(std::string("<ErrorCode>") + c.code), std::string::npos);
    if (!c.cliToo) continue;
    const ChildOutcome run = Start({"storagediag.exe", "--json", "test", d.deviceId});
    EXPECT_EQ(run.exitCode, 4) << "the test itself went wrong: " << run.out;
    EXPECT_NE(run.out.find("Storage Test Internal Error"), std::string::npos) << run.out;
  }
}

// The drive stops answering 4 s into its self-test, just before the
// engine's poll at 7 s: the poll's SG_IO ends at the system's time-out.
TEST_F(VmTcmu, ADriveThatStopsAnsweringEndsTheTestInBoundedTime) {
  json scenario = StepScenario();
  scenario["hang"] = {{"afterSelfTestSeconds", 4}};
  const Drive d = Up(scenario);
  const ChildOutcome run = Start({"storagediag.exe", "--json", "--verbose", "test", d.deviceId}, {}, 200);
  const long long seconds = (run.endMs - run.startMs) / 1000;
  std::printf("test on a hung drive: exit code %d after %lld s\n", run.exitCode, seconds);
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_NE(run.out.find("Storage Test Internal Error"), std::string::npos) << run.out;
  EXPECT_NE(ReadFile(ResultFile(d)).find("<ErrorCode>0x108</ErrorCode>"), std::string::npos)
      << "the engine's \"stopped answering\"";
  EXPECT_EQ(Running("Orvath.exe"), 0);
  const ChildOutcome smart = Start({"storagediag.exe", "smart", d.deviceId}, {}, 200);
  std::printf("smart on the hung drive: exit code %d after %lld s: %s\n", smart.exitCode,
              (smart.endMs - smart.startMs) / 1000, smart.err.c_str());
  EXPECT_EQ(smart.exitCode, 1) << "the log could not be written";
  EXPECT_NE(smart.err.find("could not be written"), std::string::npos) << smart.err;
  const ChildOutcome list = Start({"storagediag.exe", "list"}, {}, 200);
  std::printf("list with the hung drive: exit code %d after %lld s\n", list.exitCode, (list.endMs - list.startMs) / 1000);
  EXPECT_EQ(list.exitCode, 0) << list.err;
}

TEST_F(VmTcmu, ADriveRemovedMidTestIsAClearFailure) {
  json scenario = StepScenario();
  scenario["removal"] = {{"afterSelfTestSeconds", 4}};
  const Drive d = Up(scenario);
  const ChildOutcome run = Start({"storagediag.exe", "--json", "--verbose", "test", d.deviceId}, {}, 200);
  std::printf("test on a removed drive: exit code %d after %lld s\n", run.exitCode, (run.endMs - run.startMs) / 1000);
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_TRUE(Find(CommandLog(d.log), "removal").has_value());
  EXPECT_NE(run.out.find("Storage Test Internal Error"), std::string::npos) << run.out;
  EXPECT_NE(ReadFile(ResultFile(d)).find("<ErrorCode>0x108</ErrorCode>"), std::string::npos)
      << "the engine's \"stopped answering\"";
  EXPECT_EQ(Running("Orvath.exe"), 0);
  EXPECT_FALSE(std::ifstream("/sys/block/" + d.disk + "/dev").good()) << "the disk is gone";
}

// The self-test's requests and the failure prediction answer the drive
// behind the kernel's SCSI stack and a simulated drive of the same number
// alike: success or the same error, the same byte count, the same layout
// (what passes on the simulated machine passes on a real drive for the
// same reasons). Values differ; shapes may not.
struct Shape {
  bool ok = false;
  platform::DWORD error = 0;
  platform::DWORD returned = 0;
  std::string layout;
  std::string Text() const {
    return std::string(ok ? "ok" : "failed") + " error=" + std::to_string(error) +
           " returned=" + std::to_string(returned) + " " + layout;
  }
};

std::vector<std::pair<std::string, Shape>> SelfTestShapes(int disk, const std::string& instancePrefix) {
  using namespace platform;
  std::vector<std::pair<std::string, Shape>> shapes;
  const std::u16string path = ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(disk));
  UniqueHandle drive(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (!drive) return {{"open", Shape{false, GetLastError(), 0, "open failed"}}};
  const auto record = [disk](BYTE features, BYTE lbaLow, DWORD size) {
    SENDCMDINPARAMS in{};
    in.cBufferSize = size;
    in.irDriveRegs = {features, 1, lbaLow, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER, SMART_CMD, 0};
    in.bDriveNumber = static_cast<BYTE>(disk);
    return in;
  };
  const auto send = [&](const char* name, BYTE subcommand) {
    SENDCMDINPARAMS in = record(EXECUTE_OFFLINE_DIAGS, subcommand, 0);
    std::vector<BYTE> reply(16);
    Shape shape;
    shape.ok = DeviceIoControl(drive.get(), SMART_SEND_DRIVE_COMMAND, &in, sizeof in, reply.data(), 16,
                               &shape.returned, nullptr) != 0;
    if (!shape.ok) shape.error = GetLastError();
    shape.layout = "driver-error=" + std::to_string(reply[4]) + " ide-error=" + std::to_string(reply[5]);
    shapes.emplace_back(name, shape);
  };
  const auto receive = [&](const char* name, BYTE features, BYTE lbaLow, bool log) {
    SENDCMDINPARAMS in = record(features, lbaLow, 512);
    std::vector<BYTE> reply(16 + 512 + 3);
    Shape shape;
    shape.ok = DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(),
                               static_cast<DWORD>(reply.size()), &shape.returned, nullptr) != 0;
    if (!shape.ok) {
      shape.error = GetLastError();
      shapes.emplace_back(name, shape);
      return;
    }
    const BYTE* sector = reply.data() + 16;
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += sector[i];
    shape.layout = "checksum-holds:" + std::to_string((sum & 0xFF) == 0);
    if (log) {
      const int newest = sector[508];
      shape.layout += " newest-set:" + std::to_string(newest >= 1 && newest <= 21);
      if (newest >= 1 && newest <= 21)
        shape.layout += " newest-result=" + std::to_string(sector[2 + (newest - 1) * 24 + 1] >> 4);
    } else {
      shape.layout += " status-result=" + std::to_string(sector[363] >> 4);

    }
    shapes.emplace_back(name, shape);
  };
  send("self-test start", SMART_SHORT_SELFTEST_OFFLINE);
  receive("status poll, running", READ_ATTRIBUTES, 1, false);
  send("abort", SMART_ABORT_OFFLINE_SELFTEST);
  receive("status poll, aborted", READ_ATTRIBUTES, 1, false);
  receive("READ LOG 06h", SMART_READ_LOG, SMART_SELF_TEST_LOG, true);
  // RETURN STATUS exceeded: the failure prediction of the drive's host id.
  Shape predict{true, 0, 0, "none"};
  for (const WmiInstance& i : QueryWmi(kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus")) {
    const WmiValue* name = nullptr;
    const WmiValue* value = nullptr;
    for (const auto& [key, v] : i.properties) {
      if (key == "InstanceName") name = &v;
      if (key == "PredictFailure") value = &v;
    }
    if (!name || !std::holds_alternative<std::u16string>(*name)) continue;
    if (ToUtf8(std::get<std::u16string>(*name)).rfind(instancePrefix, 0) != 0) continue;
    predict.layout = value && std::holds_alternative<bool>(*value) ? "predicts=" + std::to_string(std::get<bool>(*value))
                                                                   : "no PredictFailure";
  }
  shapes.emplace_back("failure prediction", predict);
  return shapes;
}

TEST_F(VmTcmu, TheSelfTestRequestsAnswerAsASimulatedDrivesDo) {
  const Drive d = Up({{"smart", {{"returnStatus", "exceeded"}}}, {"selfTest", {{"short", {{"seconds", 120}}}}}});
  ASSERT_GE(d.diskNumber, 0);
  const auto real = SelfTestShapes(d.diskNumber, d.deviceId);

  testing_support::ScopedWorkDir work;
  sim::Device disk = testing_support::SimDisk("shape", d.engineId, d.diskNumber);
  disk.failurePredict.properties["PredictFailure"] = true;
  sim::InstallMachine(testing_support::MachineOf("self-test shapes", {disk}), work.path());
  const auto simulated = SelfTestShapes(d.diskNumber, disk.pnpDeviceId);
  sim::ResetMachine();

  ASSERT_EQ(real.size(), simulated.size());
  for (std::size_t n = 0; n < real.size(); ++n) {
    SCOPED_TRACE(real[n].first);
    EXPECT_EQ(real[n].second.Text(), simulated[n].second.Text());
  }
  // Answers, not only refusals: the run went, was aborted and is in the log; the prediction is there.
  for (std::size_t n = 0; n < real.size(); ++n) EXPECT_TRUE(real[n].second.ok) << real[n].first;
  EXPECT_EQ(real.at(1).second.layout, "checksum-holds:1 status-result=15");
  EXPECT_EQ(real.at(3).second.layout, "checksum-holds:1 status-result=1");
  EXPECT_EQ(real.at(4).second.layout, "checksum-holds:1 newest-set:1 newest-result=1");
  EXPECT_EQ(real.at(5).second.layout, "predicts=1");
}

}  // namespace
