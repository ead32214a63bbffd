// Device discovery on simulated machines of 1 to 1024 disks, in two shapes:
// every disk found by its drive number, and half of them (every other one)
// found by serial number, whose lookups write two console lines per
// physical medium compared and so grow with the square by their nature.
// - GetConfiguration end to end (the stand-in engine's configuration run,
//   the file, WMI), with the WMI queries per call as a counter;
// - the discovery alone on the parsed file, into the standard console;
// - for contrast, the lookups made one query per device and per lookup
//   (GetTagFromSerialNumber and GetModelAndPNPDeviceID of the host face).
//
// The console lines go to a pipe, as a host's do: the program starts itself
// again as a child whose standard output is a pipe that this process drains
// (and counts). The results are written to the standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/piped_child.h"
#include "platform/census.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "wrapper/console.h"
#include "wrapper/device_discovery.h"
#include "wrapper/diag_wrapper.h"

namespace {

constexpr char16_t kChildVariable[] = u"STORAGEDIAG_DISCOVERY_BENCH_CHILD";

constexpr int kLastSimulatedDiskNumber = 255;

enum class Shape { ByDriveNumber, HalfBySerial };

sim::Machine MachineOf(int disks, Shape shape) {
  sim::Machine machine;
  machine.name = "discovery bench";
  for (int i = 0; i < disks; ++i) {
    sim::Device device;
    device.name = "disk" + std::to_string(i);
    device.model = "Bench Disk " + std::to_string(i);
    device.serial = "BD" + std::to_string(100000 + i);
    device.pnpDeviceId = "SCSI\\DISK&VEN_BENCH&PROD_DISK\\4&1&0&" + std::to_string(i);
    device.mnemonic = "SATA:" + std::to_string(i);
    if (i <= kLastSimulatedDiskNumber) {
      device.diskNumber = i;
    } else {
      // Beyond the simulated machine's disk numbers: the same views, set by
      // hand.
      const std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(i);
      device.configuration.physicalDrive = std::to_string(i);
      device.diskDrive.properties["DeviceID"] = path;
      device.physicalMedia.properties["Tag"] = path;
    }
    if (shape == Shape::HalfBySerial && i % 2 == 1) device.configuration.omitElements = {"PhysicalDrive"};
    machine.devices.push_back(device);
  }
  return machine;
}

// A work folder of its own as the current directory, where the machine
// file and the configuration file go.
class WorkFolder {
 public:
  WorkFolder()
      : previous_(platform::GetCurrentDirectoryW()), folder_(platform::CreateTemporaryDirectory(u"sddiscovery")) {
    platform::SetCurrentDirectoryW(folder_);
  }
  ~WorkFolder() {
    sim::ResetMachine();
    platform::SetCurrentDirectoryW(previous_);
    platform::RemoveDirectoryTree(folder_);
  }
  const std::u16string& path() const { return folder_; }

 private:
  std::u16string previous_;
  std::u16string folder_;
};

// The folder of the run, made by RunBenchmarks and removed before the
// process ends (not by a static's destructor: the machine's lock may be
// gone by then).
WorkFolder* g_folder = nullptr;
WorkFolder& Folder() { return *g_folder; }

void Install(int disks, Shape shape) { sim::InstallMachine(MachineOf(disks, shape), Folder().path()); }

void GetConfiguration(benchmark::State& state, Shape shape) {
  Install(static_cast<int>(state.range(0)), shape);
  StorageDiag::DiagWrapper wrapper;
  const std::uint64_t before = platform::WmiQueryCount();
  const std::uint64_t writesBefore = StorageDiag::ConsoleWriteCount();
  std::size_t listed = 0;
  for (auto _ : state) {
    std::u16string list = wrapper.GetConfiguration();
    listed = static_cast<std::size_t>(std::count(list.begin(), list.end(), u'\n'));
    benchmark::DoNotOptimize(list);
  }
  state.counters["devices_listed"] = static_cast<double>(listed);
  state.counters["console_writes_per_call"] =
      static_cast<double>(StorageDiag::ConsoleWriteCount() - writesBefore) / static_cast<double>(state.iterations());
  state.counters["wmi_queries_per_call"] =
      static_cast<double>(platform::WmiQueryCount() - before) / static_cast<double>(state.iterations());
}

// ReadDeviceList with the console that GetConfiguration gives it.
void DiscoveryOnly(benchmark::State& state, Shape shape) {
  const int disks = static_cast<int>(state.range(0));
  Install(disks, shape);
  const platform::XmlDocument configuration =
      platform::XmlDocument::Parse(MachineOf(disks, shape).ConfigurationXml(), "disk_configuration.xml");
  for (auto _ : state) {
    StorageDiag::DiskInventory inventory;
    StorageDiag::DiskIdMap diskIds;
    StorageDiag::ConsoleBatch console;
    std::u16string list = StorageDiag::ReadDeviceList(configuration, inventory, diskIds, console.Sink());
    benchmark::DoNotOptimize(list);
  }
  state.SetComplexityN(disks);
}

void LookupsQueryingEachTime(benchmark::State& state) {
  const int disks = static_cast<int>(state.range(0));
  Install(disks, Shape::HalfBySerial);
  const sim::Machine machine = MachineOf(disks, Shape::HalfBySerial);
  StorageDiag::DiagWrapper wrapper;
  const std::uint64_t before = platform::WmiQueryCount();
  for (auto _ : state) {
    for (const sim::Device& device : machine.devices) {
      std::u16string tag = wrapper.GetTagFromSerialNumber(platform::ToUtf16(device.serial));
      benchmark::DoNotOptimize(wrapper.GetModelAndPNPDeviceID(tag));
    }
  }
  state.counters["wmi_queries_per_call"] =
      static_cast<double>(platform::WmiQueryCount() - before) / static_cast<double>(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int disks : {1, 8, 64, 256, 1024}) bench->Arg(disks);
}

BENCHMARK_CAPTURE(GetConfiguration, by_drive_number, Shape::ByDriveNumber)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GetConfiguration, half_by_serial, Shape::HalfBySerial)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DiscoveryOnly, by_drive_number, Shape::ByDriveNumber)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DiscoveryOnly, half_by_serial, Shape::HalfBySerial)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupsQueryingEachTime)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  WorkFolder folder;
  g_folder = &folder;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  g_folder = nullptr;
  return 0;
}

// Starts this program again with the same arguments and its standard output
// on a pipe, drains the pipe until the child is done and tells how much the
// console received.
int RunChildOnPipe(int argc, char** argv) {
  std::u16string line = platform::QuoteArgument(platform::GetModuleFileNameW() + u".exe");
  const std::vector<std::u16string> arguments = platform::ProgramArguments(argc, argv);
  for (const std::u16string& argument : arguments) {
    line += u' ';
    line += platform::QuoteArgument(argument);
  }
  platform::SetEnvironmentVariableW(kChildVariable, u"1");
  const bench_support::PipedRun run = bench_support::RunOnPipe(std::move(line), false);
  if (!run.started) {
    std::cerr << "the benchmark child did not start\n";
    return 1;
  }
  std::cerr << "console (a pipe): " << run.lines << " line feeds, " << run.bytes << " bytes\n";
  return run.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string child;
  if (platform::GetEnvironmentVariableW(kChildVariable, &child) && child == u"1") return RunBenchmarks(argc, argv);
  return RunChildOnPipe(argc, argv);
}
