// What the frei0r bridge adds to a frame: f0r_update's path (parameter mapping, records, the
// render call) against the host core rendering the same frame on the same buffers, and the one
// copy a host pays when it hands over its output on top of its input.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge_instance.h"
#include "bridge_module.h"
#include "host_session.h"
#include "module_loader.h"
#include "ratio_report.h"
#include "render_call.h"

namespace {

constexpr double kValues[] = {0.1, 0.1, 0.1, 0.1, 0, 0.5};  // 10 % off each edge
constexpr int32_t kModuleValues[] = {655360, 655360, 655360, 655360, 0, 0};

struct Frames {
  Frames(int width, int height)
      : input(static_cast<size_t>(width) * height * 4, 0x80), output(input.size()) {}
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

std::shared_ptr<const frei0r_bridge::BridgeModule> sharedModule() {
  ::setenv(frei0r_bridge::kModuleVariable, CROP_MODULE_PATH, 1);
  static const auto module = frei0r_bridge::BridgeModule::open();
  return module;
}

void coreRender(benchmark::State& state, int width, int height) {
  const auto module = fxhost::LoadedModule::load(CROP_MODULE_PATH);
  fxhost::HostSession session(module->entryPoint());
  session.globalSetup();
  session.paramSetup();
  for (int i = 0; i < 6; ++i) session.setParamValue(i + 1, kModuleValues[i]);
  Frames frames(width, height);
  fxhost::FrameSetup setup;
  setup.layerWidth = width;
  setup.layerHeight = height;
  fxhost::FrameBuffers buffers;
  buffers.input = {frames.input.data(), width * 4, width, height};
  buffers.output = {frames.output.data(), width * 4, width, height};
  for (auto _ : state) {
    fxhost::renderFrame(session, setup, buffers);
    benchmark::ClobberMemory();
  }
  session.globalTeardown();
}

void bridgeUpdate(benchmark::State& state, int width, int height, bool inPlace) {
  frei0r_bridge::BridgeInstance instance(sharedModule(), static_cast<uint32_t>(width),
                                         static_cast<uint32_t>(height));
  for (int i = 0; i < 6; ++i) instance.setValue(i, &kValues[i]);
  Frames frames(width, height);
  const auto* in = reinterpret_cast<const uint32_t*>(frames.input.data());
  auto* out = reinterpret_cast<uint32_t*>(inPlace ? frames.input.data() : frames.output.data());
  for (auto _ : state) {
    instance.update(0.0, in, out);
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string base = "Baseline/CoreRender/" + size;
    const std::string bridge = "Bridge/Update/" + size;
    const std::string inPlace = "Bridge/UpdateInPlace/" + size;
    benchmark::RegisterBenchmark(base.c_str(), coreRender, w, h)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(bridge.c_str(), bridgeUpdate, w, h, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(inPlace.c_str(), bridgeUpdate, w, h, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    pairs.emplace_back(bridge, base);
    pairs.emplace_back(inPlace, base);
  }
  crop::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(pairs, {"bridge", 30, 30, "bridge ms", 10});
  benchmark::Shutdown();
  return 0;
}
