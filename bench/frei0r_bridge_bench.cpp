// What the frei0r bridge adds to a frame: f0r_update's path (parameter mapping, records, the
// render call) against the host core rendering the same frame on the same buffers, and the one
// copy a host pays when it hands over its output on top of its input.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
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

// Each case keeps its session or instance and its frames for the whole run.
std::function<void()> coreRender(int width, int height) {
  struct Core {
    std::unique_ptr<fxhost::LoadedModule> module = fxhost::LoadedModule::load(CROP_MODULE_PATH);
    fxhost::HostSession session{module->entryPoint()};
    Frames frames;
    fxhost::FrameSetup setup;
    fxhost::FrameBuffers buffers;
    Core(int w, int h) : frames(w, h) {}
    ~Core() { session.globalTeardown(); }
  };
  auto core = std::make_shared<Core>(width, height);
  core->session.globalSetup();
  core->session.paramSetup();
  for (int i = 0; i < 6; ++i) core->session.setParamValue(i + 1, kModuleValues[i]);
  core->setup.layerWidth = width;
  core->setup.layerHeight = height;
  core->buffers.input = {core->frames.input.data(), width * 4, width, height};
  core->buffers.output = {core->frames.output.data(), width * 4, width, height};
  return [core] { fxhost::renderFrame(core->session, core->setup, core->buffers); };
}

std::function<void()> bridgeUpdate(int width, int height, bool inPlace) {
  struct Bridge {
    frei0r_bridge::BridgeInstance instance;
    Frames frames;
    Bridge(int w, int h)
        : instance(sharedModule(), static_cast<uint32_t>(w), static_cast<uint32_t>(h)),
          frames(w, h) {}
  };
  auto bridge = std::make_shared<Bridge>(width, height);
  for (int i = 0; i < 6; ++i) bridge->instance.setValue(i, &kValues[i]);
  const auto* in = reinterpret_cast<const uint32_t*>(bridge->frames.input.data());
  auto* out = reinterpret_cast<uint32_t*>(inPlace ? bridge->frames.input.data()
                                                  : bridge->frames.output.data());
  return [bridge, in, out] { bridge->instance.update(0.0, in, out); };
}

}  // namespace

// Run: make bench, or build/release/bin/crop_bench_frei0r [--rounds=N]
int main(int argc, char** argv) {
  const int rounds = crop::bench::takeRounds(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  crop::bench::Rounds all;
  std::vector<crop::bench::Table> tables;
  const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    const std::string title = "Bridge " + std::to_string(w) + "x" + std::to_string(h);
    const int n = w * h <= 1920 * 1080 ? 8 : 3;
    crop::bench::Table t{title, {"core"}, {"core", "update", "updateInPlace"}};
    all.add(title, "core", n, coreRender(w, h));
    all.add(title, "update", n, bridgeUpdate(w, h, false));
    all.add(title, "updateInPlace", n, bridgeUpdate(w, h, true));
    tables.push_back(std::move(t));
  }
  crop::bench::runRounds(all, tables, rounds, "core");
  benchmark::Shutdown();
  return 0;
}
