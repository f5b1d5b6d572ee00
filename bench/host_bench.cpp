// What the host costs around a render, measured in the same run: the module driven by a bare host
// of a few lines (its records and two stub suites, nothing else) is the baseline; beside it the
// same frame through fxhost's core (no monitor: the production path), through a checked session
// (the strict host's monitor hearing every call), and through the strict host's whole still render
// (guard-paged buffers, canaries, the frame copied in and out). Frames rotate through a pool larger
// than the last-level cache.
//
// Run: build/release/bin/crop_bench_host [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crop_params.h"
#include "effect_host.h"
#include "host_session.h"
#include "module_loader.h"
#include "ratio_report.h"
#include "render_call.h"
#include "render_job.h"
#include "strict_host.h"

namespace {

constexpr size_t kPoolBytesPerSide = size_t{192} << 20;
constexpr Fixed kCrop = 10 << 16;  // 10 % on each side

int32_t acquireSuite(const char* name, int32_t, const void** suite);
int32_t releaseSuite(const char*, int32_t) { return 0; }
int32_t getPixelFormat(const PixelBuffer*, PixelFormat* format) {
  *format = PIXEL_FORMAT_BGRA;
  return 0;
}
int32_t getBackgroundFrame(EffectRef, PixelBuffer** frame, uint32_t* mode) {
  *frame = nullptr;
  *mode = 0;
  return 0;
}
const BasicSuite kBasicSuite = {&acquireSuite, &releaseSuite};
const PixelFormatSuite1 kPixelFormatSuite = {nullptr, nullptr, nullptr, nullptr, &getPixelFormat};
const BackgroundFrameSuite1 kBackgroundSuite = {nullptr, &getBackgroundFrame};
int32_t acquireSuite(const char* name, int32_t, const void** suite) {
  if (std::strcmp(name, PIXEL_FORMAT_SUITE_NAME) == 0) {
    *suite = &kPixelFormatSuite;
  } else if (std::strcmp(name, BACKGROUND_FRAME_SUITE_NAME) == 0) {
    *suite = &kBackgroundSuite;
  } else {
    *suite = nullptr;
  }
  return 0;
}

const fxhost::LoadedModule& module() {
  static const std::unique_ptr<fxhost::LoadedModule> loaded =
      fxhost::LoadedModule::load(fxhost::executableDirectory() / ".." / "lib" / "Crop.so");
  return *loaded;
}

struct Pool {
  Pool(int32_t w, int32_t h) : width(w), height(h) {
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    const size_t count = std::max<size_t>(2, kPoolBytesPerSide / bytes);
    for (size_t i = 0; i < count; ++i) {
      sources.emplace_back(bytes);
      outputs.emplace_back(bytes, 1);
      for (size_t b = 0; b < bytes; ++b) sources.back()[b] = static_cast<uint8_t>(b * 7 + i);
    }
  }
  PixelBuffer source(size_t i) { return {sources[i].data(), 4 * width, width, height}; }
  PixelBuffer output(size_t i) { return {outputs[i].data(), 4 * width, width, height}; }
  int32_t width, height;
  std::vector<std::vector<uint8_t>> sources, outputs;
};

void setValues(fxhost::HostSession& session, bool zoom) {
  for (int p = kCropParamLeft; p <= kCropParamBottom; ++p) session.setParamValue(p, kCrop);
  session.setParamValue(kCropParamZoom, zoom ? 1 : 0);
}

void bareHost(benchmark::State& state, int32_t width, int32_t height, bool zoom) {
  Pool pool(width, height);
  HostInput in{};
  HostOutput out{};
  in.basicSuite = &kBasicSuite;
  in.width = width;
  in.height = height;
  in.downsampleX = in.downsampleY = in.pixelAspect = {1, 1};
  ParamRecord records[kCropParamCount]{};
  ParamRecord* params[kCropParamCount];
  for (int i = 0; i < kCropParamCount; ++i) params[i] = &records[i];
  for (int i = kCropParamLeft; i <= kCropParamBottom; ++i) records[i].u.value = kCrop;
  records[kCropParamZoom].u.value = zoom ? 1 : 0;
  const EffectMainFunction entry = module().entryPoint();
  size_t next = 0;
  for (auto _ : state) {
    records[0].u.layer = pool.source(next);
    PixelBuffer output = pool.output(next);
    benchmark::DoNotOptimize(entry(kCmdRender, &in, &out, params, &output, nullptr));
    benchmark::ClobberMemory();
    next = (next + 1) % pool.sources.size();
  }
}

template <typename Session>
void sessionRender(benchmark::State& state, int32_t width, int32_t height, bool zoom) {
  Pool pool(width, height);
  Session session(module().entryPoint());
  session.globalSetup();
  session.paramSetup();
  setValues(session, zoom);
  fxhost::FrameSetup setup;
  setup.layerWidth = width;
  setup.layerHeight = height;
  size_t next = 0;
  for (auto _ : state) {
    fxhost::FrameBuffers buffers;
    buffers.input = pool.source(next);
    buffers.output = pool.output(next);
    benchmark::DoNotOptimize(fxhost::renderFrame(session, setup, buffers));
    benchmark::ClobberMemory();
    next = (next + 1) % pool.sources.size();
  }
  session.globalTeardown();
}

void strictStillRender(benchmark::State& state, int32_t width, int32_t height, bool zoom) {
  fxhost::CheckedSession session(module().entryPoint());
  session.globalSetup();
  session.paramSetup();
  setValues(session, zoom);
  fxhost::RgbaImage layer = fxhost::RgbaImage::blank(width, height);
  for (size_t b = 0; b < layer.pixels.size(); ++b) layer.pixels[b] = static_cast<uint8_t>(b * 7);
  const fxhost::RenderSettings settings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fxhost::runRender(session, layer, settings));
  }
  session.globalTeardown();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const bool zoom : {false, true}) {
    const int32_t w = 1920, h = 1080;
    const std::string suffix = std::string(zoom ? "ZoomOn" : "ZoomOff") + "/1920x1080";
    const std::string base = "Baseline/BareHost/" + suffix;
    benchmark::RegisterBenchmark(base.c_str(), bareHost, w, h, zoom)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string core = "Host/Core/" + suffix;
    benchmark::RegisterBenchmark(core.c_str(), sessionRender<fxhost::HostSession>, w, h, zoom)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string checked = "Host/CheckedSession/" + suffix;
    benchmark::RegisterBenchmark(checked.c_str(), sessionRender<fxhost::CheckedSession>, w, h, zoom)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string strict = "Host/StrictStillRender/" + suffix;
    benchmark::RegisterBenchmark(strict.c_str(), strictStillRender, w, h, zoom)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const std::string& measured : {core, checked, strict}) pairs.emplace_back(measured, base);
  }

  crop::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(pairs, {"host", 41, 36, "host ms", 9});
  benchmark::Shutdown();
  return 0;
}
