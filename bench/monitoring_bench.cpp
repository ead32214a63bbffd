// The monitoring commands' costs: the whole metrics command, the program
// started as the daily timer starts it, over a simulated machine of 256
// drives (half ATA with 30 attributes, half NVMe), with and without a
// history of each; the Prometheus exposition of 256 drives alone, its time
// and size; and a history of 10,000 snapshots of one drive in a real
// SQLite file: reading it whole, reading its newest snapshot, the changes
// drawn from it, and the history command over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/piped_child.h"
#include "cli/history/history_store.h"
#include "cli/history_changes.h"
#include "cli/metrics_text.h"
#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"

namespace {

using storagediag_history::HistoryStore;
using storagediag_history::Snapshot;

Snapshot AtaSnapshot(const std::string& identity, int index) {
  Snapshot s;
  s.identity = identity;
  s.model = "Kaldra KS870 SATA SSD 512GB";
  s.serial = identity;
  s.takenAt = 1'700'000'000 + static_cast<std::int64_t>(index) * 86'400;
  s.command = "health";
  s.bus = "ata";
  s.verdict = "passed";
  for (int a = 1; a <= 30; ++a)
    s.attributes.push_back({.id = a == 1 ? 5 : a == 2 ? 194 : a == 3 ? 197 : 200 + a, .flags = 0x33, .value = 100,
                            .worst = 99, .threshold = 10, .raw = static_cast<std::uint64_t>(index / 100 + a)});
  return s;
}

std::vector<storagediag_cli::DriveMetrics> Fleet(int drives) {
  std::vector<storagediag_cli::DriveMetrics> fleet;
  for (int d = 0; d < drives; ++d) {
    storagediag_cli::DriveMetrics m;
    m.state.diskNumber = d;
    m.state.model = d % 2 ? "Kaldra KN980 NVMe SSD 1TB" : "Kaldra KS870 SATA SSD 512GB";
    m.state.serial = "SERIAL" + std::to_string(d);
    m.state.identity = "ms:" + m.state.model + "/" + m.state.serial;
    m.deviceId = "SCSI\\DISK&VEN_KALDRA&PROD_BENCH\\4&" + std::to_string(d);
    m.state.failurePredicted = false;
    m.state.selfTests = platform::SelfTestLog{};
    m.state.selfTests->entries.push_back({.kind = 1, .result = 0, .remainingPercent = 0, .powerOnHours = 5210,
                                          .failingLba = std::nullopt, .failingSegment = std::nullopt});
    if (d % 2) {
      m.state.bus = "nvme";
      storagediag_cli::NvmeHealth n;
      n.compositeTemperatureCelsius = 38;
      n.availableSparePercent = 100;
      n.availableSpareThresholdPercent = 10;
      n.percentageUsed = 3;
      n.dataUnitsRead = n.dataUnitsWritten = "2780956";
      n.bytesRead = n.bytesWritten = "1423849472000";
      n.hostReadCommands = n.hostWriteCommands = "1000000000";
      n.controllerBusyMinutes = "756";
      n.powerCycles = "456";
      n.powerOnHours = "1234";
      n.unsafeShutdowns = "17";
      n.mediaErrors = "0";
      n.errorLogEntries = "0";
      m.state.nvme = n;
    } else {
      m.state.bus = "ata";
      for (const auto& a : AtaSnapshot(m.state.identity, 0).attributes)
        m.state.attributes.push_back({.id = a.id, .name = "Bench_Attribute", .flags = a.flags, .value = a.value,
                                      .worst = a.worst, .threshold = a.threshold, .raw = a.raw,
                                      .rawString = std::to_string(a.raw)});
    }
    m.history = {AtaSnapshot(m.state.identity, 0), AtaSnapshot(m.state.identity, 1)};
    fleet.push_back(std::move(m));
  }
  return fleet;
}

// Runs storagediag (beside this program) with the arguments, its output
// drained from a pipe (its size into `bytes`); its exit code, or -1 when it
// did not start.
int RunStoragediag(const std::vector<std::u16string>& arguments, std::uint64_t* bytes = nullptr) {
  std::u16string line = platform::QuoteArgument(platform::ProgramBesideModule(u"storagediag.exe"));
  for (const std::u16string& argument : arguments) {
    line += u' ';
    line += platform::QuoteArgument(argument);
  }
  const bench_support::PipedRun run = bench_support::RunOnPipe(std::move(line), true);
  if (bytes) *bytes = run.bytes;
  return run.started ? run.exitCode : -1;
}

// A simulated machine of `drives` drives in a folder of its own: the
// built-in machine's SATA SSD with 30 attributes and its NVMe drive, by turns.
struct ManyDrives {
  std::u16string folder = platform::CreateTemporaryDirectory(u"sdbench");
  std::u16string file = platform::JoinPath(folder, u"machine.json");
  explicit ManyDrives(int drives) {
    const sim::Machine builtin = sim::Machine::Default();
    sim::Machine machine;
    machine.name = std::to_string(drives) + " drives";
    for (int d = 0; d < drives; ++d) {
      sim::Device device = builtin.devices[d % 2];
      const std::string n = std::to_string(d);
      device.name = "drive" + n;
      device.serial = "BENCH" + n;
      device.pnpDeviceId = (d % 2 ? "SCSI\\DISK&VEN_NVME&PROD_BENCH\\5&" : "SCSI\\DISK&VEN_KALDRA&PROD_BENCH\\4&") + n;
      device.mnemonic = (d % 2 ? "NVME:" : "SATA:") + n;
      device.diskNumber = d;
      if (d % 2 == 0)
        while (device.drive.attributes.size() < 30)
          device.drive.attributes.push_back({static_cast<int>(200 + device.drive.attributes.size()), 100, 100, 7, 0});
      machine.devices.push_back(std::move(device));
    }
    platform::WriteWholeFile(file, machine.ToJson());
  }
  ~ManyDrives() { platform::RemoveDirectoryTree(folder); }
};

// The whole command as the daily timer runs it: the program started, the
// device list, every drive read as health reads it, the file replaced; with
// a history (range 1: two snapshots of each drive before, restored before
// each run, and the run's own snapshot of every drive recorded) or without
// (range 0); of 256 drives, and of 64 to show how it grows.
void MetricsCommand(benchmark::State& state) {
  const ManyDrives machine(static_cast<int>(state.range(1)));
  const bool history = state.range(0) != 0;
  const std::u16string output = platform::JoinPath(machine.folder, u"storagediag.prom");
  const std::u16string store = platform::JoinPath(machine.folder, u"history.db");
  const std::u16string kept = platform::JoinPath(machine.folder, u"history.kept");
  std::vector<std::u16string> arguments = {u"--machine", machine.file, u"--work-dir", platform::JoinPath(machine.folder, u"work")};
  if (history) {
    arguments.insert(arguments.end(), {u"--history", store});
    std::vector<std::u16string> snapshot = arguments;
    snapshot.insert(snapshot.end(), {u"metrics", u"--output", output});
    if (RunStoragediag(snapshot) != 0 || RunStoragediag(snapshot) != 0) state.SkipWithError("the history was not made");
    platform::WriteWholeFile(kept, platform::ReadWholeFile(store));
  } else {
    arguments.push_back(u"--no-history");
  }
  arguments.insert(arguments.end(), {u"metrics", u"--output", output});
  for (auto _ : state) {
    if (history) {
      state.PauseTiming();
      platform::WriteWholeFile(store, platform::ReadWholeFile(kept));
      state.ResumeTiming();
    }
    if (const int code = RunStoragediag(arguments); code != 0) {
      state.SkipWithError(("storagediag metrics ended with " + std::to_string(code)).c_str());
      break;
    }
  }
  const std::string text = platform::ReadWholeFile(output);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["drives"] = static_cast<double>(state.range(1));
}
BENCHMARK(MetricsCommand)
    ->Args({0, 256})
    ->Args({1, 256})
    ->Args({0, 64})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void MetricsOf256Drives(benchmark::State& state) {
  const std::vector<storagediag_cli::DriveMetrics> fleet = Fleet(256);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = storagediag_cli::MetricsText(fleet);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["drives"] = 256;
}
BENCHMARK(MetricsOf256Drives)->Unit(benchmark::kMillisecond);

// One store of 10,000 snapshots of 30 attributes, made once.
struct History {
  std::u16string folder = platform::CreateTemporaryDirectory(u"sdbench");
  std::string file = platform::ToUtf8(folder) + "/history.db";
  // The built-in machine's SATA drive, which the history command finds.
  std::string identity = "ms:Kaldra KS870 SATA SSD 512GB/KS87A0512G4471";
  History() {
    HistoryStore store(file);
    for (int i = 0; i < 10'000; ++i) store.Record(AtaSnapshot(identity, i));
    // A second drive's snapshots beside them, which the queries must skip.
    for (int i = 0; i < 1'000; ++i) store.Record(AtaSnapshot("ms:other/1", i));
  }
  ~History() { platform::RemoveDirectoryTree(folder); }
};
History& TheHistory() {
  static History history;
  return history;
}

void HistoryOf10000Snapshots(benchmark::State& state) {
  History& history = TheHistory();
  HistoryStore store(history.file);
  const std::size_t limit = static_cast<std::size_t>(state.range(0));
  std::size_t read = 0;
  for (auto _ : state) {
    const std::vector<Snapshot> snapshots = store.Snapshots(history.identity, limit);
    read = snapshots.size();
    benchmark::DoNotOptimize(snapshots.data());
  }
  state.counters["snapshots"] = static_cast<double>(read);
}
BENCHMARK(HistoryOf10000Snapshots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ChangesOf10000Snapshots(benchmark::State& state) {
  History& history = TheHistory();
  const std::vector<Snapshot> snapshots = HistoryStore(history.file).Snapshots(history.identity);
  for (auto _ : state) {
    const auto changes = storagediag_cli::HistoryChanges(snapshots);
    benchmark::DoNotOptimize(changes.data());
  }
}
BENCHMARK(ChangesOf10000Snapshots)->Unit(benchmark::kMillisecond);

// The history command over them, the program started: the drive found
// on the built-in machine, its 10,000 snapshots read and their changes
// drawn, the table or the JSON written.
void HistoryCommandOf10000Snapshots(benchmark::State& state) {
  History& history = TheHistory();
  const std::u16string work = platform::JoinPath(history.folder, u"work");
  std::vector<std::u16string> arguments = {u"--machine", u"builtin", u"--work-dir", work,
                                           u"--history", platform::ToUtf16(history.file)};
  if (state.range(0) != 0) arguments.push_back(u"--json");
  arguments.insert(arguments.end(), {u"history", u"--drive", u"0"});
  std::uint64_t bytes = 0;
  for (auto _ : state)
    if (const int code = RunStoragediag(arguments, &bytes); code != 0) {
      state.SkipWithError(("storagediag history ended with " + std::to_string(code)).c_str());
      break;
    }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(HistoryCommandOf10000Snapshots)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordOneSnapshot(benchmark::State& state) {
  History& history = TheHistory();
  HistoryStore store(history.file);
  int i = 20'000;
  for (auto _ : state) store.Record(AtaSnapshot("ms:recorded/1", i++));
}
BENCHMARK(RecordOneSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
