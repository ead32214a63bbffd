// Device discovery on simulated machines of 1, 8 and 64 disks (half of them
// found by serial number, half by drive number):
// - GetConfiguration end to end (the stand-in engine's configuration run,
//   the file, WMI), with the WMI queries per call as a counter;
// - the discovery alone on the parsed file, with the same counter;
// - for contrast, the lookups made one query per device and per lookup
//   (GetTagFromSerialNumber and GetModelAndPNPDeviceID of the host face).
// The wrapper's console lines go to console.txt in the bench's work folder;
// the results are written to the standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/census.h"
#include "platform/files.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "platform/xml.h"
#include "wrapper/device_discovery.h"
#include "wrapper/diag_wrapper.h"

namespace {

sim::Machine MachineOf(int disks) {
  sim::Machine machine;
  machine.name = "discovery bench";
  for (int i = 0; i < disks; ++i) {
    sim::Device device;
    device.name = "disk" + std::to_string(i);
    device.model = "Bench Disk " + std::to_string(i);
    device.serial = "BD" + std::to_string(100000 + i);
    device.pnpDeviceId = "SCSI\\DISK&VEN_BENCH&PROD_DISK\\4&1&0&" + std::to_string(i);
    device.mnemonic = "SATA:" + std::to_string(i);
    device.diskNumber = i;
    if (i % 2 == 1) device.configuration.omitElements = {"PhysicalDrive"};
    machine.devices.push_back(device);
  }
  return machine;
}

// A work folder of its own as the current directory, where the machine
// file, the configuration file and the console lines go.
class WorkFolder {
 public:
  WorkFolder()
      : previous_(platform::GetCurrentDirectoryW()), folder_(platform::CreateTemporaryDirectory(u"sddiscovery")) {
    platform::SetCurrentDirectoryW(folder_);
    const std::string console = platform::ToUtf8(platform::JoinPath(folder_, u"console.txt"));
    if (std::freopen(console.c_str(), "w", stdout) == nullptr) std::cerr << "console lines stay on stdout\n";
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

WorkFolder& Folder() {
  static WorkFolder folder;
  return folder;
}

void Install(int disks) { sim::InstallMachine(MachineOf(disks), Folder().path()); }

void GetConfiguration(benchmark::State& state) {
  Install(static_cast<int>(state.range(0)));
  StorageDiag::DiagWrapper wrapper;
  const std::uint64_t before = platform::WmiQueryCount();
  std::size_t listed = 0;
  for (auto _ : state) {
    std::u16string list = wrapper.GetConfiguration();
    listed = static_cast<std::size_t>(std::count(list.begin(), list.end(), u'\n'));
    benchmark::DoNotOptimize(list);
  }
  state.counters["devices_listed"] = static_cast<double>(listed);
  state.counters["wmi_queries_per_call"] =
      static_cast<double>(platform::WmiQueryCount() - before) / static_cast<double>(state.iterations());
}

void DiscoveryOnly(benchmark::State& state) {
  const int disks = static_cast<int>(state.range(0));
  Install(disks);
  const platform::XmlDocument configuration =
      platform::XmlDocument::Parse(MachineOf(disks).ConfigurationXml(), "disk_configuration.xml");
  const std::uint64_t before = platform::WmiQueryCount();
  for (auto _ : state) {
    StorageDiag::DiskInventory inventory;
    StorageDiag::DiskIdMap diskIds;
    std::u16string list = StorageDiag::ReadDeviceList(configuration, inventory, diskIds, [](std::u16string_view) {});
    benchmark::DoNotOptimize(list);
  }
  state.counters["wmi_queries_per_call"] =
      static_cast<double>(platform::WmiQueryCount() - before) / static_cast<double>(state.iterations());
}

void LookupsQueryingEachTime(benchmark::State& state) {
  const int disks = static_cast<int>(state.range(0));
  Install(disks);
  const sim::Machine machine = MachineOf(disks);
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

BENCHMARK(GetConfiguration)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(DiscoveryOnly)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupsQueryingEachTime)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Folder();  // the console lines leave stdout before any benchmark runs
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
