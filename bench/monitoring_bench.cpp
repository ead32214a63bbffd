// The monitoring commands' costs: the Prometheus exposition of 256 drives
// (half ATA with 30 attributes, half NVMe, each with a history), its time
// and size; and a history of 10,000 snapshots of one drive in a real
// SQLite file: reading it whole, reading its newest snapshot, and the
// changes drawn from it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/history/history_store.h"
#include "cli/history_changes.h"
#include "cli/metrics_text.h"
#include "platform/files.h"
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
    m.state.selfTests->entries.push_back({.kind = 1, .result = 0, .remainingPercent = 0, .powerOnHours = 5210});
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
        m.state.attributes.push_back({a.id, a.flags, a.value, a.worst, a.threshold, a.raw});
    }
    m.history = {AtaSnapshot(m.state.identity, 0), AtaSnapshot(m.state.identity, 1)};
    fleet.push_back(std::move(m));
  }
  return fleet;
}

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
  std::string identity = "ms:Kaldra KS870 SATA SSD 512GB/BENCH";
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

void RecordOneSnapshot(benchmark::State& state) {
  History& history = TheHistory();
  HistoryStore store(history.file);
  int i = 20'000;
  for (auto _ : state) store.Record(AtaSnapshot("ms:recorded/1", i++));
}
BENCHMARK(RecordOneSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
