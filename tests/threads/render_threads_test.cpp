// The module keeps no state and the host keeps what it keeps per session, so several sessions of
// one loaded module may render at once. Every frame rendered on many threads must equal the frame
// rendered alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crop_params.h"
#include "effect_host.h"
#include "host_session.h"
#include "module_loader.h"
#include "render_call.h"

namespace fxhost {
namespace {

constexpr int32_t kWidth = 203;  // odd, so that no row is a whole number of vectors
constexpr int32_t kHeight = 61;

Fixed percent(double value) { return static_cast<Fixed>(value * 65536.0 + 0.5); }

struct Job {
  double left, top, right, bottom;
  bool zoom;
  int32_t feather;
  FieldOrder fields;
  PixelFormat format;
};

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = {
      {10, 5, 20, 15, false, 0, FieldOrder::kWholeFrame, PIXEL_FORMAT_BGRA},
      {12.5, 7.25, 3.75, 30, false, 9, FieldOrder::kWholeFrame, PIXEL_FORMAT_BGRA},
      {0, 40, 0, 0, false, -6, FieldOrder::kUpperFirst, PIXEL_FORMAT_VUYA},
      {25, 25, 25, 25, true, 0, FieldOrder::kWholeFrame, PIXEL_FORMAT_BGRA},
      {3.3, 17.9, 41.1, 0.4, true, 0, FieldOrder::kLowerFirst, PIXEL_FORMAT_VUYA},
      {33, 0, 0, 12, false, 40, FieldOrder::kLowerFirst, PIXEL_FORMAT_BGRA},
  };
  return all;
}

std::vector<uint8_t> pattern() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i * 37 + i / 811) & 0xff);
  }
  return pixels;
}

// One effect instance on the calling thread: set up, its parameters declared.
std::unique_ptr<HostSession> openSession(const LoadedModule& module) {
  auto session = std::make_unique<HostSession>(module.entryPoint());
  if (session->globalSetup() != kResultOk || session->paramSetup() != kResultOk) return nullptr;
  return session;
}

// The frame as the effect renders it, or empty when the render failed.
std::vector<uint8_t> render(HostSession& session, const Job& job) {
  session.setParamValue(kCropParamLeft, percent(job.left));
  session.setParamValue(kCropParamTop, percent(job.top));
  session.setParamValue(kCropParamRight, percent(job.right));
  session.setParamValue(kCropParamBottom, percent(job.bottom));
  session.setParamValue(kCropParamZoom, job.zoom ? 1 : 0);
  session.setParamValue(kCropParamEdgeFeather, job.feather);

  std::vector<uint8_t> input = pattern();
  std::vector<uint8_t> output(input.size(), 0x5a);
  FrameSetup setup;
  setup.layerWidth = kWidth;
  setup.layerHeight = kHeight;
  setup.fields = job.fields;
  setup.reportedFormat = job.format;
  FrameBuffers buffers;
  buffers.input = {input.data(), kWidth * 4, kWidth, kHeight};
  buffers.output = {output.data(), kWidth * 4, kWidth, kHeight};
  if (renderFrame(session, setup, buffers) != kResultOk) return {};
  return output;
}

TEST(RenderThreads, SessionsOfOneModuleRenderAtOnceAsTheyRenderAlone) {
  const std::unique_ptr<LoadedModule> module = LoadedModule::load(CROP_MODULE_PATH);

  std::vector<std::vector<uint8_t>> expected;
  {
    std::unique_ptr<HostSession> alone = openSession(*module);
    ASSERT_NE(alone, nullptr);
    for (const Job& job : jobs()) {
      expected.push_back(render(*alone, job));
      ASSERT_FALSE(expected.back().empty());
    }
    alone->globalTeardown();
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<HostSession> session = openSession(*module);
      if (session == nullptr) {
        mismatches[t] = "setup failed";
        return;
      }
      // Each thread walks the jobs from its own starting point, so different jobs overlap.
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < jobs().size(); ++k) {
          const size_t j = (k + static_cast<size_t>(t)) % jobs().size();
          if (render(*session, jobs()[j]) != expected[j] && mismatches[t].empty()) {
            mismatches[t] = "job " + std::to_string(j) + " in round " + std::to_string(round);
          }
        }
      }
      session->globalTeardown();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], "") << "thread " << t;
}

}  // namespace
}  // namespace fxhost
