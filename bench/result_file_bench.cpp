// Judging an engine result file of many packets, in the two shapes a file
// can take: packets side by side, and each packet nested in the status of
// the one before (the shape in which rebuilding every packet's text costs
// the square of the file's size). The judging must grow with the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "wrapper/result_evaluation.h"

namespace {

constexpr char16_t kStart[] = u"2020-01-01 00:00:00";

std::string SidePacketsFile(int packets) {
  std::string text = "<DiskTestResults><DiskTestAlgorithm><StartTime>2030-01-01 00:00:00</StartTime>";
  for (int i = 0; i < packets; ++i) text += "<ResultsPacket><DeviceStatus>Pass</DeviceStatus></ResultsPacket>";
  return text + "</DiskTestAlgorithm></DiskTestResults>";
}

std::string NestedPacketsFile(int packets) {
  std::string text = "<DiskTestResults>";
  for (int i = 0; i < packets; ++i) text += "<ResultsPacket><DeviceStatus>Pass";
  for (int i = 0; i < packets; ++i) text += "</DeviceStatus></ResultsPacket>";
  return text + "</DiskTestResults>";
}

template <std::string (*Make)(int)>
void Judge(benchmark::State& state) {
  const std::string file = Make(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int32_t code = StorageDiag::JudgeDiskTestResultText(file, kStart, "disk_results_SATA_0.xml");
    benchmark::DoNotOptimize(code);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(Judge<SidePacketsFile>)->RangeMultiplier(4)->Range(625, 40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(Judge<NestedPacketsFile>)->RangeMultiplier(4)->Range(625, 40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
