// RM_Motion alone against libyuv's bilinear ARGBScale of the same region, measured in the same
// run: the Crop effect's typical zoom and a mild one, on opaque frames and on frames whose alpha
// varies from pixel to pixel. Frames rotate through pools larger than the last-level cache, so
// every iteration streams from memory as a real render does.
//
// Run: build/<dir>/bin/crop_bench_rastermill [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "rastermill.h"
#include "ratio_report.h"

namespace {

constexpr size_t kPoolBytes = size_t{96} << 20;  // per pool, three times the LLC

struct Pool {
  Pool(int32_t frameWidth, int32_t frameHeight, bool opaque) : width(frameWidth) {
    const size_t frameBytes = static_cast<size_t>(frameWidth) * frameHeight * 4;
    const size_t count = std::max<size_t>(3, kPoolBytes / frameBytes);
    std::mt19937 rng(static_cast<uint32_t>(frameWidth) + (opaque ? 1u : 0u));
    for (size_t i = 0; i < count; ++i) {
      frames.emplace_back(frameBytes);
      std::vector<uint8_t>& f = frames.back();
      for (size_t b = 0; b < frameBytes; b += 4) {
        const uint32_t r = static_cast<uint32_t>(rng());
        std::memcpy(&f[b], &r, 4);
        if (opaque) f[b + 3] = 255;
      }
    }
  }
  int32_t width;
  std::vector<std::vector<uint8_t>> frames;
};

Pool& poolFor(int32_t width, int32_t height, int kind) {  // kind: 0 opaque, 1 mixed, 2 output
  static std::map<std::tuple<int32_t, int32_t, int>, std::unique_ptr<Pool>> pools;
  auto& pool = pools[{width, height, kind}];
  if (!pool) pool = std::make_unique<Pool>(width, height, kind != 1);
  return *pool;
}

// Crop percentages of the four sides.
struct Zoom {
  const char* name;
  double left, top, right, bottom;
};

constexpr Zoom kZooms[] = {{"Typical", 10, 0, 20, 50}, {"Mild", 5, 5, 5, 5}};

// The kept region in whole pixels (every zoom above has whole-pixel edges at both sizes).
struct Region {
  int32_t left, top, right, bottom;
};

Region keptRegion(const Zoom& z, int32_t width, int32_t height) {
  return {static_cast<int32_t>(width * z.left / 100), static_cast<int32_t>(height * z.top / 100),
          static_cast<int32_t>(width * (100 - z.right) / 100),
          static_cast<int32_t>(height * (100 - z.bottom) / 100)};
}

void motion(benchmark::State& state, int32_t width, int32_t height, Zoom zoom, bool opaque) {
  Pool& sources = poolFor(width, height, opaque ? 0 : 1);
  Pool& outputs = poolFor(width, height, 2);
  const Region r = keptRegion(zoom, width, height);
  // The Crop effect's arguments: both images bottom row first, the region's top-left corner
  // on the destination's.
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const RM_FloatPair dstOrigin{0.0f, 1.0f};
  const RM_FloatPair srcOrigin{static_cast<float>(r.left) / w,
                               1.0f - static_cast<float>(r.top) / h};
  const RM_FloatPair scale{w / static_cast<float>(r.right - r.left),
                           h / static_cast<float>(r.bottom - r.top)};
  const int32_t stride = 4 * width;
  const ptrdiff_t last = static_cast<ptrdiff_t>(height - 1) * stride;
  size_t next = 0;
  for (auto _ : state) {
    const int32_t result = RM_Motion(sources.frames[next % sources.frames.size()].data() + last,
                                     -stride, width, height, RM_FORMAT_BGRA, 0, nullptr,
                                     outputs.frames[next % outputs.frames.size()].data() + last,
                                     -stride, width, height, RM_FORMAT_BGRA, 0, 1, 1, dstOrigin,
                                     srcOrigin, scale, 0, 1.0f, false, 0, false, 0, 4, true);
    if (result != RM_OK) state.SkipWithError("RM_Motion failed");
    benchmark::ClobberMemory();
    ++next;
  }
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

void libyuvScale(benchmark::State& state, int32_t width, int32_t height, Zoom zoom, bool opaque) {
  Pool& sources = poolFor(width, height, opaque ? 0 : 1);
  Pool& outputs = poolFor(width, height, 2);
  const Region r = keptRegion(zoom, width, height);
  const int32_t stride = 4 * width;
  size_t next = 0;
  for (auto _ : state) {
    const uint8_t* src = sources.frames[next % sources.frames.size()].data() +
                         static_cast<ptrdiff_t>(r.top) * stride + 4 * r.left;
    libyuv::ARGBScale(src, stride, r.right - r.left, r.bottom - r.top,
                      outputs.frames[next % outputs.frames.size()].data(), stride, width, height,
                      libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
    ++next;
  }
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::pair<std::string, std::string>> pairs;
  const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    for (const Zoom& zoom : kZooms) {
      for (const bool opaque : {true, false}) {
        const std::string tail = std::string(zoom.name) + (opaque ? "/Opaque/" : "/Alpha/") +
                                 std::to_string(w) + "x" + std::to_string(h);
        const std::string base = "LibyuvARGBScale/" + tail;
        const std::string name = "Motion/" + tail;
        benchmark::RegisterBenchmark(base.c_str(), libyuvScale, w, h, zoom, opaque)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name.c_str(), motion, w, h, zoom, opaque)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        pairs.emplace_back(name, base);
      }
    }
  }

  crop::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(pairs, {"RM_Motion", 36, 38, "ms", 9});
  benchmark::Shutdown();
  return 0;
}
