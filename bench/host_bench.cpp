// What the host costs around a render, in interleaved rounds (ratio_report.h): the module driven
// by a bare host (bare_host.h: its records and two stub suites, nothing else) is the baseline;
// beside it the same frame through fxhost's core (no monitor: the production path), through a
// checked session (the strict host's monitor hearing every call), and through the strict host's
// whole still render (guard-paged buffers, canaries, the frame converted and copied in and out).
// Frames rotate through pools larger than the last-level cache.
//
// Run: make bench, or build/release/bin/crop_bench_host [--rounds=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bare_host.h"
#include "crop_params.h"
#include "effect_host.h"
#include "host_session.h"
#include "module_loader.h"
#include "pixel_buffers.h"
#include "ratio_report.h"
#include "render_call.h"
#include "render_job.h"
#include "strict_host.h"

namespace {

// At 1920x1080 a frame takes 8,294,400 bytes, so 128 MiB holds 16 frames of sources and as many
// outputs.
constexpr size_t kPoolBytes = size_t{128} << 20;  // per side
constexpr Fixed kCrop = 10 << 16;                 // 10 % on each side
constexpr int kIterations = 8;

// Loaded on the first call and kept until the process exits, so the entry points that the
// benchmark closures hold stay valid through every round. The path is resolved from the
// executable's directory, not the working directory.
const fxhost::LoadedModule& module() {
  static const std::unique_ptr<fxhost::LoadedModule> loaded =
      fxhost::LoadedModule::load(fxhost::executableDirectory() / ".." / "lib" / "Crop.so");
  return *loaded;
}

// One index serves both sides, so source i is always rendered into output i. The views that
// source() and output() return point into the pool's vectors, so a closure using them must keep
// the pool alive.
struct Pool {
  Pool(int32_t w, int32_t h) : width(w), height(h) {
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    // The floor of two keeps frames rotating even when a single frame exceeds half of kPoolBytes.
    const size_t count = std::max<size_t>(2, kPoolBytes / bytes);
    for (size_t i = 0; i < count; ++i) {
      sources.emplace_back(bytes);
      outputs.emplace_back(bytes, 1);
      // The index i shifts the pattern so that neighbouring frames differ. Pixel 0 of frame 0 is
      // 0, 7, 14, 21, and its fourth byte goes on changing from pixel to pixel, so the frames are
      // not opaque.
      for (size_t b = 0; b < bytes; ++b) sources.back()[b] = static_cast<uint8_t>(b * 7 + i);
    }
  }
  PixelBuffer source() { return {sources[next].data(), 4 * width, width, height}; }
  PixelBuffer output() { return {outputs[next].data(), 4 * width, width, height}; }
  void advance() { next = (next + 1) % sources.size(); }
  int32_t width, height;
  size_t next = 0;
  std::vector<std::vector<uint8_t>> sources, outputs;
};

std::function<void()> bareHost(std::shared_ptr<Pool> pool, bool zoom) {
  // params points into this object's own records, so a copy would still point at the original's.
  // Holding it by shared_ptr lets the std::function be copied without moving them.
  struct Bare {
    HostInput in{};
    HostOutput out{};
    ParamRecord records[kCropParamCount]{};
    ParamRecord* params[kCropParamCount];
  };
  auto bare = std::make_shared<Bare>();
  bare->in.basicSuite = &crop::bench::kBareBasicSuite;
  bare->in.width = pool->width;
  bare->in.height = pool->height;
  bare->in.downsampleX = bare->in.downsampleY = bare->in.pixelAspect = {1, 1};
  for (int i = 0; i < kCropParamCount; ++i) bare->params[i] = &bare->records[i];
  // Relies on the four edge parameters having consecutive indices from left to bottom. Records not
  // set here stay zero from the value-initialisation.
  for (int i = kCropParamLeft; i <= kCropParamBottom; ++i) bare->records[i].u.value = kCrop;
  bare->records[kCropParamZoom].u.value = zoom ? 1 : 0;
  const EffectMainFunction entry = module().entryPoint();
  return [pool, bare, entry] {
    // Record 0 carries the input layer and is refreshed per iteration because the pool moves on.
    // Everything else was filled in before timing began.
    bare->records[0].u.layer = pool->source();
    PixelBuffer output = pool->output();
    benchmark::DoNotOptimize(
        entry(kCmdRender, &bare->in, &bare->out, bare->params, &output, nullptr));
    pool->advance();
  };
}

// Setup runs in a fixed order: global, then parameters, then values. The values match those in
// bareHost, so the cases compare the same crop.
template <typename Session>
std::shared_ptr<Session> openSession(bool zoom) {
  auto session = std::make_shared<Session>(module().entryPoint());
  session->globalSetup();
  session->paramSetup();
  for (int p = kCropParamLeft; p <= kCropParamBottom; ++p) session->setParamValue(p, kCrop);
  session->setParamValue(kCropParamZoom, zoom ? 1 : 0);
  return session;
}

template <typename Session>
std::function<void()> sessionRender(std::shared_ptr<Pool> pool, bool zoom) {
  std::shared_ptr<Session> session = openSession<Session>(zoom);
  fxhost::FrameSetup setup;
  setup.layerWidth = pool->width;
  setup.layerHeight = pool->height;
  return [pool, session, setup] {
    // Only a CheckedSession's log is touched; for HostSession the branch is discarded at compile
    // time. Clearing it each time keeps entries from piling up over the iterations.
    if constexpr (std::is_same_v<Session, fxhost::CheckedSession>) session->log().clear();
    fxhost::FrameBuffers buffers;
    buffers.input = pool->source();
    buffers.output = pool->output();
    benchmark::DoNotOptimize(fxhost::renderFrame(*session, setup, buffers));
    pool->advance();
  };
}

// Renders one layer over and over instead of rotating through the pool, so its input can be warmer
// in cache than the other cases' frames.
std::function<void()> strictStillRender(int32_t width, int32_t height, bool zoom) {
  std::shared_ptr<fxhost::CheckedSession> session = openSession<fxhost::CheckedSession>(zoom);
  auto layer = std::make_shared<fxhost::RgbaImage>(fxhost::RgbaImage::blank(width, height));
  for (size_t b = 0; b < layer->pixels.size(); ++b) layer->pixels[b] = static_cast<uint8_t>(b * 7);
  return [session, layer] {
    session->log().clear();
    benchmark::DoNotOptimize(
        fxhost::runRender(*session, *layer, fxhost::RenderSettings{}, fxhost::CheckedFrames()));
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the library's parsing: a --rounds argument left in argv would be reported as
  // unrecognized and end the run.
  const int rounds = crop::bench::takeRounds(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  crop::bench::Rounds all;
  std::vector<crop::bench::Table> tables;
  const int32_t w = 1920, h = 1080;
  // Both zoom settings share one pool, and its index carries on from case to case.
  auto pool = std::make_shared<Pool>(w, h);
  for (const bool zoom : {false, true}) {
    const std::string title = std::string("Host ") + (zoom ? "ZoomOn" : "ZoomOff") + " 1920x1080";
    // Ratios are looked up by table title and case name, so this baseline has to match the name
    // given to add below, or its column prints n/a.
    crop::bench::Table t{title, {"bare"}, {}};
    // Captures t by reference, so t may be moved into tables only after the last add.
    const auto add = [&](const std::string& name, std::function<void()> body) {
      all.add(title, name, kIterations, std::move(body));
      t.cases.push_back(name);
    };
    add("bare", bareHost(pool, zoom));
    add("core", sessionRender<fxhost::HostSession>(pool, zoom));
    add("checked", sessionRender<fxhost::CheckedSession>(pool, zoom));
    add("strictStill", strictStillRender(w, h, zoom));
    tables.push_back(std::move(t));
  }

  // The registered benchmarks keep pointers to the bodies inside all, so it must stay alive and
  // gain no entries until this returns.
  crop::bench::runRounds(all, tables, rounds, "bare host");
  benchmark::Shutdown();
  return 0;
}
