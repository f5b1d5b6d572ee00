// The render's speed against three anchors measured in the same run, in interleaved rounds
// (ratio_report.h): glibc's memset of the frame plus memcpy of the kept rows; an AVX2 fill and
// copy with streaming stores that writes each output byte once (the memory limit of Zoom off);
// libyuv's bilinear ARGBScale of the rounded kept region over the frame (Zoom on). The crop is
// 10 % on every side, which puts the scaler on a fractional region.
//
// Cold cache: every iteration takes the next frame of pools four times the last-level cache, as
// a real render streams from memory. Hot cache: the same frames every iteration. Shrinking:
// RM_Motion from 4K and 8K down to 1080p against libyuv's box filter (and its bilinear).
//
// Run: make bench, or build/release/bin/crop_bench_render [--rounds=N] [--benchmark_filter=RE]
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bare_host.h"
#include "effect_host.h"
#include "rastermill.h"
#include "ratio_report.h"
#include "render_frame.h"
#include "simd/cpu_features.h"

namespace {

constexpr size_t kPoolBytes = size_t{128} << 20;  // per pool: four times this machine's LLC
constexpr double kCropPercent = 10.0;             // on each of the four sides

enum class Content { kOpaque, kAlpha, kOutput };

// Frames of one size and content; pages faulted in before the first round.
struct Pool {
  Pool(int32_t w, int32_t h, Content content) : width(w), height(h) {
    const size_t frameBytes = static_cast<size_t>(w) * h * 4;
    const size_t count = std::max<size_t>(2, kPoolBytes / frameBytes);
    std::mt19937 rng(static_cast<uint32_t>(w * 3 + static_cast<int>(content)));
    for (size_t i = 0; i < count; ++i) {
      frames.emplace_back(frameBytes);
      uint8_t* f = frames.back().data();
      if (content == Content::kOutput) {
        std::memset(f, 1, frameBytes);
        continue;
      }
      for (size_t b = 0; b < frameBytes; b += 4) {
        uint32_t v = static_cast<uint32_t>(rng());
        if (content == Content::kOpaque) v |= 0xFF000000u;
        std::memcpy(f + b, &v, 4);
      }
    }
  }
  int32_t rowBytes() const { return 4 * width; }
  int32_t width, height;
  std::vector<std::vector<uint8_t>> frames;
};

Pool& poolFor(int32_t width, int32_t height, Content content) {
  static std::map<std::tuple<int32_t, int32_t, Content>, std::unique_ptr<Pool>> pools;
  auto& pool = pools[{width, height, content}];
  if (!pool) pool = std::make_unique<Pool>(width, height, content);
  return *pool;
}

// Hands out frames: the next of the pool each time (cold), or always the first (hot).
struct Rotation {
  Pool* pool;
  bool hot;
  size_t next = 0;
  uint8_t* take() {
    uint8_t* f = pool->frames[hot ? 0 : next % pool->frames.size()].data();
    ++next;
    return f;
  }
};

// The kept region in whole pixels, as the anchors use it.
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

struct RenderCall {
  HostInput in{};
  HostOutput out{};
  ParamRecord records[7]{};
  ParamRecord* params[7];
  RenderCall(int32_t width, int32_t height, bool zoom, int32_t feather) {
    in.basicSuite = &crop::bench::kBareBasicSuite;
    in.width = width;
    in.height = height;
    in.downsampleX = {1, 1};
    in.downsampleY = {1, 1};
    in.pixelAspect = {1, 1};
    for (int i = 0; i < 7; ++i) params[i] = &records[i];
    const Fixed crop = static_cast<Fixed>(kCropPercent * 65536.0);
    for (int i = 1; i <= 4; ++i) records[i].u.value = crop;
    records[5].u.value = zoom ? 1 : 0;
    records[6].u.value = feather;
  }
};

std::function<void()> render(Rotation sources, Rotation outputs, bool zoom, int32_t feather) {
  const int32_t w = sources.pool->width, h = sources.pool->height;
  auto call = std::make_shared<RenderCall>(w, h, zoom, feather);
  return [=]() mutable {
    call->records[0].u.layer = {sources.take(), 4 * w, w, h};
    PixelBuffer output{outputs.take(), 4 * w, w, h};
    benchmark::DoNotOptimize(crop::renderFrame(&call->in, &call->out, call->params, &output));
  };
}

std::function<void()> glibcFillCopy(Rotation sources, Rotation outputs) {
  const int32_t w = sources.pool->width, h = sources.pool->height;
  const Region r = keptRegion(w, h);
  return [=]() mutable {
    uint8_t* dst = outputs.take();
    const uint8_t* src = sources.take();
    const size_t stride = 4 * static_cast<size_t>(w);
    std::memset(dst, 0, stride * h);
    for (int32_t y = r.top; y < r.top + r.height; ++y) {
      std::memcpy(dst + y * stride + 4 * r.left, src + y * stride + 4 * r.left,
                  4 * static_cast<size_t>(r.width));
    }
  };
}

#define BENCH_AVX2 __attribute__((target("avx2")))

// Streaming stores of n bytes at p: plain stores up to a 32-byte boundary and for the tail.
BENCH_AVX2 void streamZero(uint8_t* p, size_t n) {
  const size_t head = std::min(n, (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32);
  std::memset(p, 0, head);
  size_t i = head;
  for (; i + 32 <= n; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p + i), _mm256_setzero_si256());
  }
  std::memset(p + i, 0, n - i);
}

BENCH_AVX2 void streamCopy(uint8_t* d, const uint8_t* s, size_t n) {
  const size_t head = std::min(n, (32 - reinterpret_cast<uintptr_t>(d) % 32) % 32);
  std::memcpy(d, s, head);
  size_t i = head;
  for (; i + 32 <= n; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  }
  std::memcpy(d + i, s + i, n - i);
}

// Each output byte written once: rows outside the region zeroed, rows inside zero-copy-zero.
std::function<void()> streamingFillCopy(Rotation sources, Rotation outputs) {
  const int32_t w = sources.pool->width, h = sources.pool->height;
  const Region r = keptRegion(w, h);
  return [=]() mutable BENCH_AVX2 {
    uint8_t* dst = outputs.take();
    const uint8_t* src = sources.take();
    const size_t stride = 4 * static_cast<size_t>(w);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = dst + y * stride;
      if (y < r.top || y >= r.top + r.height) {
        streamZero(row, stride);
        continue;
      }
      const size_t left = 4 * static_cast<size_t>(r.left), kept = 4 * static_cast<size_t>(r.width);
      streamZero(row, left);
      streamCopy(row + left, src + y * stride + left, kept);
      streamZero(row + left + kept, stride - left - kept);
    }
    _mm_sfence();
  };
}

std::function<void()> libyuvScale(Rotation sources, Rotation outputs, int32_t srcLeft,
                                  int32_t srcTop, int32_t srcWidth, int32_t srcHeight,
                                  int32_t dstWidth, int32_t dstHeight, libyuv::FilterMode mode) {
  const int32_t srcStride = sources.pool->rowBytes();
  const int32_t dstStride = outputs.pool->rowBytes();
  return [=]() mutable {
    const uint8_t* src = sources.take() + static_cast<ptrdiff_t>(srcTop) * srcStride + 4 * srcLeft;
    libyuv::ARGBScale(src, srcStride, srcWidth, srcHeight, outputs.take(), dstStride, dstWidth,
                      dstHeight, mode);
  };
}

// The whole source over the whole destination, as a general scaler is called.
std::function<void()> motionWhole(Rotation sources, Rotation outputs) {
  const int32_t sw = sources.pool->width, sh = sources.pool->height;
  const int32_t dw = outputs.pool->width, dh = outputs.pool->height;
  const RM_FloatPair origin{0.0f, 1.0f};
  const RM_FloatPair scale{static_cast<float>(dw) / static_cast<float>(sw),
                           static_cast<float>(dh) / static_cast<float>(sh)};
  return [=]() mutable {
    const int32_t ss = 4 * sw, ds = 4 * dw;
    uint8_t* src = sources.take() + static_cast<ptrdiff_t>(sh - 1) * ss;
    uint8_t* dst = outputs.take() + static_cast<ptrdiff_t>(dh - 1) * ds;
    const int32_t result =
        RM_Motion(src, -ss, sw, sh, RM_FORMAT_BGRA, 0, nullptr, dst, -ds, dw, dh, RM_FORMAT_BGRA, 0,
                  1, 1, origin, origin, scale, 0, 1.0f, false, 0, false, 0, 4, true);
    if (result != RM_OK) std::abort();
  };
}

int iterationsFor(int32_t width, int32_t height) {
  const int64_t pixels = int64_t{width} * height;
  return pixels <= 1920 * 1080 ? 8 : pixels <= 3840 * 2160 ? 3 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = crop::bench::takeRounds(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  namespace simd = rastermill::simd;
  const bool avx2 = simd::has(simd::processorFeatures(), simd::kAvx2);

  crop::bench::Rounds all;
  std::vector<crop::bench::Table> tables;
  const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const bool hot : {false, true}) {
    for (const auto& [w, h] : sizes) {
      const std::string title =
          "Render " + std::to_string(w) + "x" + std::to_string(h) + (hot ? " hot" : " cold");
      const int n = iterationsFor(w, h);
      const Rotation opaque{&poolFor(w, h, Content::kOpaque), hot};
      const Rotation alpha{&poolFor(w, h, Content::kAlpha), hot};
      const Rotation outputs{&poolFor(w, h, Content::kOutput), hot};
      const Region r = keptRegion(w, h);
      // Zoom off: each output byte written once, as the streaming limit does (the feather's alpha
      // scaling within 5 % of it); Zoom on: faster than libyuv's bilinear scaler.
      crop::bench::Table t{title,
                           {"glibc", "stream", "libyuv"},
                           {},
                           {{"ZoomOff/Feather0", "stream", 1.0},
                            {"ZoomOff/Feather100", "stream", 1.05},
                            {"ZoomOn/Opaque", "libyuv", 0.7},
                            {"ZoomOn/Alpha", "libyuv", 0.9}}};
      const auto add = [&](const std::string& name, std::function<void()> body) {
        all.add(title, name, n, std::move(body));
        t.cases.push_back(name);
      };
      add("glibc", glibcFillCopy(opaque, outputs));
      if (avx2) add("stream", streamingFillCopy(opaque, outputs));
      add("libyuv", libyuvScale(opaque, outputs, r.left, r.top, r.width, r.height, w, h,
                                libyuv::kFilterBilinear));
      add("ZoomOff/Feather0", render(opaque, outputs, false, 0));
      add("ZoomOff/Feather100", render(opaque, outputs, false, 100));
      add("ZoomOn/Opaque", render(opaque, outputs, true, 0));
      add("ZoomOn/Alpha", render(alpha, outputs, true, 0));
      tables.push_back(std::move(t));
    }
    const std::pair<int32_t, int32_t> shrinkFrom[] = {{3840, 2160}, {7680, 4320}};
    for (const auto& [w, h] : shrinkFrom) {
      const std::string title = "Shrink " + std::to_string(w) + "x" + std::to_string(h) +
                                " to 1920x1080" + (hot ? " hot" : " cold");
      const int n = iterationsFor(w, h);
      const Rotation opaque{&poolFor(w, h, Content::kOpaque), hot};
      const Rotation alpha{&poolFor(w, h, Content::kAlpha), hot};
      const Rotation outputs{&poolFor(1920, 1080, Content::kOutput), hot};
      crop::bench::Table t{title, {"libyuvBox", "libyuvBilinear"}, {}};
      // From 4K: within a small factor of libyuv's box filter, whose averages are coarser.
      if (w == 3840)
        t.goals = {{"Motion/Opaque", "libyuvBox", 1.5}, {"Motion/Alpha", "libyuvBox", 2.5}};
      const auto add = [&](const std::string& name, std::function<void()> body) {
        all.add(title, name, n, std::move(body));
        t.cases.push_back(name);
      };
      add("libyuvBox", libyuvScale(opaque, outputs, 0, 0, w, h, 1920, 1080, libyuv::kFilterBox));
      add("libyuvBilinear",
          libyuvScale(opaque, outputs, 0, 0, w, h, 1920, 1080, libyuv::kFilterBilinear));
      add("Motion/Opaque", motionWhole(opaque, outputs));
      add("Motion/Alpha", motionWhole(alpha, outputs));
      tables.push_back(std::move(t));
    }
  }

  crop::bench::runRounds(all, tables, rounds, "anchor time; one thread");
  benchmark::Shutdown();
  return 0;
}
