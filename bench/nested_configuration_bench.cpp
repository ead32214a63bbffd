// Reading a configuration file whose devices are nested, each in the
// Commodity of the one before (the shape in which taking each element's
// text anew costs the square of the file's size), beside one whose devices
// stand side by side. Reading the device list must grow with the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/xml.h"
#include "wrapper/device_discovery.h"
#include "wrapper/disk_inventory.h"

namespace {

// Devices of a kind that is neither a disk nor a RAID member, so that no
// inventory lookup runs and only the file's reading is measured.
std::string SideDevices(int devices) {
  std::string text = "<Configuration>";
  for (int i = 0; i < devices; ++i) text += "<Device><Commodity>tape</Commodity></Device>";
  return text + "</Configuration>";
}

std::string NestedDevices(int devices) {
  std::string text = "<Configuration>";
  for (int i = 0; i < devices; ++i) text += "<Device><Commodity>tape";
  for (int i = 0; i < devices; ++i) text += "</Commodity></Device>";
  return text + "</Configuration>";
}

template <std::string (*Make)(int)>
void ReadList(benchmark::State& state) {
  const std::string text = Make(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A document of its own each time, as each call reads the file anew:
    // its text index is built in the measured time.
    const platform::XmlDocument document = platform::XmlDocument::Parse(text, "disk_configuration.xml");
    StorageDiag::DiskInventory inventory;
    StorageDiag::DiskIdMap ids;
    std::u16string list = StorageDiag::ReadDeviceList(document, inventory, ids, [](std::u16string_view) {});
    benchmark::DoNotOptimize(list);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(ReadList<SideDevices>)->RangeMultiplier(4)->Range(625, 40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(ReadList<NestedDevices>)->RangeMultiplier(4)->Range(625, 40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
