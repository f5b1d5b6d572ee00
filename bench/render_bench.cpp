// Render throughput against plain baselines measured in the same run: Zoom off against a memset
// of the frame plus a memcpy of the kept rows, Zoom on against libyuv's bilinear ARGBScale of the
// same region. The frames rotate through a pool larger than the last-level cache, so every
// iteration streams from memory as a real render does.
//
// Run: build/<dir>/bin/crop_bench_render [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effect_host.h"
#include "ratio_report.h"
#include "render_frame.h"

namespace {

constexpr size_t kPoolBytesPerSide = size_t{256} << 20;
constexpr double kCropPercent = 10.0;  // on each of the four sides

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

struct FramePool {
  FramePool(int32_t frameWidth, int32_t frameHeight) : width(frameWidth), height(frameHeight) {
    const size_t frameBytes = static_cast<size_t>(width) * height * 4;
    count = std::max<size_t>(2, kPoolBytesPerSide / frameBytes);
    for (size_t i = 0; i < count; ++i) {
      sources.emplace_back(frameBytes);
      destinations.emplace_back(frameBytes);
      for (size_t b = 0; b < frameBytes; ++b) sources.back()[b] = static_cast<uint8_t>(b * 7 + i);
      std::memset(destinations.back().data(), 1, frameBytes);  // fault the pages in
    }
  }
  int32_t rowBytes() const { return 4 * width; }
  int32_t width;
  int32_t height;
  size_t count;
  std::vector<std::vector<uint8_t>> sources;
  std::vector<std::vector<uint8_t>> destinations;
};

FramePool& poolFor(int32_t width, int32_t height) {
  static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<FramePool>> pools;
  auto& pool = pools[{width, height}];
  if (!pool) pool = std::make_unique<FramePool>(width, height);
  return *pool;
}

// The kept region in whole pixels, as the baselines use it.
struct Region {
  int32_t left, top, width, height;
};

Region keptRegion(int32_t width, int32_t height) {
  const auto edge = [](int32_t size, double percent) {
    return static_cast<int32_t>(std::lround(size * percent / 100.0));
  };
  const int32_t left = edge(width, kCropPercent), top = edge(height, kCropPercent);
  return {left, top, edge(width, 100.0 - kCropPercent) - left,
          edge(height, 100.0 - kCropPercent) - top};
}

void renderThroughEffect(benchmark::State& state, int32_t width, int32_t height, bool zoom,
                         int32_t feather) {
  FramePool& pool = poolFor(width, height);
  HostInput in{};
  HostOutput out{};
  in.basicSuite = &kBasicSuite;
  in.width = width;
  in.height = height;
  in.downsampleX = {1, 1};
  in.downsampleY = {1, 1};
  in.pixelAspect = {1, 1};
  ParamRecord records[7]{};
  ParamRecord* params[7];
  for (int i = 0; i < 7; ++i) params[i] = &records[i];
  const Fixed crop = static_cast<Fixed>(kCropPercent * 65536.0);
  for (int i = 1; i <= 4; ++i) records[i].u.value = crop;
  records[5].u.value = zoom ? 1 : 0;
  records[6].u.value = feather;

  size_t next = 0;
  for (auto _ : state) {
    records[0].u.layer = {pool.sources[next].data(), pool.rowBytes(), width, height};
    PixelBuffer output{pool.destinations[next].data(), pool.rowBytes(), width, height};
    benchmark::DoNotOptimize(crop::renderFrame(&in, &out, params, &output));
    benchmark::ClobberMemory();
    next = (next + 1) % pool.count;
  }
  state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void memsetMemcpyBaseline(benchmark::State& state, int32_t width, int32_t height) {
  FramePool& pool = poolFor(width, height);
  const Region r = keptRegion(width, height);
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  const size_t stride = static_cast<size_t>(pool.rowBytes());
  size_t next = 0;
  for (auto _ : state) {
    uint8_t* dst = pool.destinations[next].data();
    const uint8_t* src = pool.sources[next].data();
    std::memset(dst, 0, frameBytes);
    for (int32_t y = r.top; y < r.top + r.height; ++y) {
      std::memcpy(dst + y * stride + 4 * r.left, src + y * stride + 4 * r.left,
                  4 * static_cast<size_t>(r.width));
    }
    benchmark::ClobberMemory();
    next = (next + 1) % pool.count;
  }
  state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void libyuvScaleBaseline(benchmark::State& state, int32_t width, int32_t height) {
  FramePool& pool = poolFor(width, height);
  const Region r = keptRegion(width, height);
  const int32_t stride = pool.rowBytes();
  size_t next = 0;
  for (auto _ : state) {
    const uint8_t* src =
        pool.sources[next].data() + static_cast<ptrdiff_t>(r.top) * stride + 4 * r.left;
    libyuv::ARGBScale(src, stride, r.width, r.height, pool.destinations[next].data(), stride, width,
                      height, libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
    next = (next + 1) % pool.count;
  }
  state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::pair<std::string, std::string>> pairs;
  const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string memBase = "Baseline/MemsetMemcpy/" + size;
    const std::string yuvBase = "Baseline/LibyuvARGBScale/" + size;
    benchmark::RegisterBenchmark(memBase.c_str(), memsetMemcpyBaseline, w, h)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const int32_t feather : {0, 4, -4, 100}) {
      const std::string name = "Render/ZoomOff/Feather" + std::to_string(feather) + "/" + size;
      benchmark::RegisterBenchmark(name.c_str(), renderThroughEffect, w, h, false, feather)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      pairs.emplace_back(name, memBase);
    }
    benchmark::RegisterBenchmark(yuvBase.c_str(), libyuvScaleBaseline, w, h)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string zoomName = "Render/ZoomOn/" + size;
    benchmark::RegisterBenchmark(zoomName.c_str(), renderThroughEffect, w, h, true, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    pairs.emplace_back(zoomName, yuvBase);
  }

  crop::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(pairs, {"render", 34, 28, "render ms", 10});
  benchmark::Shutdown();
  return 0;
}
