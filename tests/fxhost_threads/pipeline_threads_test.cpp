// The render pipeline itself on many threads: a sequence in and out (no codec library on the way),
// its frames handed between the reader, the workers and the writer. Same files for any count.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "animation.h"
#include "host_session.h"
#include "image_io.h"
#include "module_loader.h"
#include "scratch_folder.h"
#include "video_render.h"

namespace fxhost {
namespace {

using crop::test_support::ScratchFolder;

// Checks that the render pipeline writes the same pixels whether one thread or six do the work.
// Seeded noise frames go to a scratch folder as a numbered PNG sequence, which is rendered once
// per thread count into its own folder. The two results are then compared frame by frame. The
// parameter list has to be read from a host session first, because the animated settings are
// parsed against it.
RgbaImage pattern(int32_t width, int32_t height, uint32_t seed) {
  RgbaImage image = RgbaImage::blank(width, height);
  uint32_t state = seed * 2654435761u + 7;
  for (uint8_t& byte : image.pixels) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

TEST(PipelineThreads, ASequenceComesOutTheSameForAnyThreadCount) {
  const std::unique_ptr<LoadedModule> module = LoadedModule::load(CROP_MODULE_PATH);
  ScratchFolder folder;
  constexpr int kFrames = 16;
  for (int n = 0; n < kFrames; ++n) {
    writeImage(folder.file("in." + std::to_string(100 + n) + ".png"), pattern(48, 32, n));
  }
  std::vector<DeclaredParam> declared;
  {
    HostSession session(module->entryPoint());
    ASSERT_EQ(session.globalSetup(), kResultOk);
    ASSERT_EQ(session.paramSetup(), kResultOk);
    declared = session.declaredParams();
    session.globalTeardown();
  }
  for (const int threads : {1, 6}) {
    const std::filesystem::path out = folder.path() / ("out" + std::to_string(threads));
    std::filesystem::create_directory(out);
    VideoJob job;
    job.input = folder.file("in.%d.png");
    job.output = (out / "f.%03d.png").string();
    job.threads = threads;
    // The keys span frames 0 to 15, matching the 16 inputs, and keep the settings changing along
    // the clip: Left alone moves 40/15 a frame, so it is 8 at frame 3. A frame rendered with
    // another frame's settings would therefore tend to show up in the comparison.
    for (const char* text :
         {"Left=0@0,40@15", "Top=30@0,0@15", "Edge Feather=-5@0,12@8", "Zoom=off@0,on@5,off@11"}) {
      job.params.push_back(parseAnimatedParam(declared, text));
    }
    const VideoReport report = renderVideo(module->entryPoint(), job, {});
    EXPECT_EQ(report.frames, kFrames);
  }
  for (int n = 0; n < kFrames; ++n) {
    const std::string name = "f." + std::to_string(100 + n) + ".png";
    EXPECT_EQ(readImage((folder.path() / "out6" / name).string()),
              readImage((folder.path() / "out1" / name).string()))
        << name;
  }
}

}  // namespace
}  // namespace fxhost
