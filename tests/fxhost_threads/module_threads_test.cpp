// The module keeps no state of its own, so one loaded copy serves every render thread. Each
// thread has its own session and renders frames with its own values; every frame must come out
// exactly as the same frame rendered alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "host_session.h"
#include "module_loader.h"
#include "render_call.h"

namespace fxhost {
namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;

// The sequence depends on the seed alone, so a frame gets the same input whichever thread renders
// it. Unsigned arithmetic wraps by definition, and the top byte is used because the low bits of
// such a generator repeat quickly.
std::vector<uint8_t> patternFrame(uint32_t seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return pixels;
}

struct Frame {
  int32_t left, top, right, bottom;  // Fixed percent
  int32_t feather;
  bool zoom;
  FieldOrder fields;
  PixelFormat format;
};

// The differing divisors vary the settings independently of each other. Frame 6 gets left 18%, top
// 4%, right 0, bottom 4%, feather 6 - 4 = 2, zoom on, upper field first and BGRA.
Frame frameNumber(int n) {
  return {(n % 7) * 65536 * 3,
          (n % 5) * 65536 * 4,
          (n % 3) * 65536 * 5,
          (n % 4) * 65536 * 2,
          (n % 9) - 4,
          n % 6 == 0,
          n % 5 == 1   ? FieldOrder::kUpperFirst
          : n % 5 == 2 ? FieldOrder::kLowerFirst
                       : FieldOrder::kWholeFrame,
          n % 2 == 0 ? PIXEL_FORMAT_BGRA : PIXEL_FORMAT_VUYA};
}

// One session around the shared entry point, set up on construction and torn down on destruction.
class RenderThread {
 public:
  explicit RenderThread(EffectMainFunction entry) : session_(entry) {
    EXPECT_EQ(session_.globalSetup(), kResultOk);
    EXPECT_EQ(session_.paramSetup(), kResultOk);
  }
  ~RenderThread() { session_.globalTeardown(); }

  // Sets all six parameters each time, so nothing carries over from the frame this session
  // rendered before.
  std::vector<uint8_t> render(int n) {
    const Frame frame = frameNumber(n);
    session_.setParamValue("Left", frame.left);
    session_.setParamValue("Top", frame.top);
    session_.setParamValue("Right", frame.right);
    session_.setParamValue("Bottom", frame.bottom);
    session_.setParamValue("Edge Feather", frame.feather);
    session_.setParamValue("Zoom", frame.zoom ? 1 : 0);
    std::vector<uint8_t> input = patternFrame(static_cast<uint32_t>(n));
    // Zeroed so that bytes the module leaves unwritten compare equal between the two runs.
    std::vector<uint8_t> output(input.size(), 0);
    FrameSetup setup;
    setup.layerWidth = kWidth;
    setup.layerHeight = kHeight;
    setup.fields = frame.fields;
    setup.reportedFormat = frame.format;
    FrameBuffers buffers;
    buffers.input = {input.data(), kWidth * 4, kWidth, kHeight};
    buffers.output = {output.data(), kWidth * 4, kWidth, kHeight};
    EXPECT_EQ(renderFrame(session_, setup, buffers), kResultOk) << "frame " << n;
    return output;
  }

 private:
  HostSession session_;
};

TEST(ModuleThreads, FramesRenderedOnManyThreadsMatchThoseRenderedAlone) {
  const std::unique_ptr<LoadedModule> module = LoadedModule::load(CROP_MODULE_PATH);
  constexpr int kFrames = 48;
  std::vector<std::vector<uint8_t>> alone(kFrames);
  {
    // The inner scope tears this session down before the threads start.
    RenderThread thread(module->entryPoint());
    for (int n = 0; n < kFrames; ++n) alone[static_cast<size_t>(n)] = thread.render(n);
  }

  // hardware_concurrency may return 0 when the count is unknown; at least four threads run
  // regardless.
  const int threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  // Sized up front so threads write to separate elements without a lock or a reallocation.
  std::vector<std::vector<uint8_t>> together(kFrames);
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      RenderThread thread(module->entryPoint());
      // The atomic increment gives each frame number to one thread. Which thread gets it varies
      // between runs.
      for (int n = next++; n < kFrames; n = next++) {
        together[static_cast<size_t>(n)] = thread.render(n);
      }
    });
  }
  // Joining makes the results visible here and ends the threads before the locals they reference
  // go away.
  for (std::thread& thread : pool) thread.join();
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(together[static_cast<size_t>(n)], alone[static_cast<size_t>(n)]) << "frame " << n;
  }
}

}  // namespace
}  // namespace fxhost
