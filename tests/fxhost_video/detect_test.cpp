// fxhost detect on clips with bars of known size, padded by ffmpeg around a real photograph and
// encoded lossily, so the bars carry an encoder's noise and ringing at their edges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "video_support.h"

namespace fxhost::test {
namespace {

// The built-in photograph, scaled into `picture` and padded to 320 x 240 at (x, y), as H.264.
std::string barredClip(const ScratchFolder& folder, const std::string& name,
                       const std::string& picture, int x, int y) {
  const std::string clip = folder.file(name + ".mp4");
  // The noise filter comes after pad, so the bars get noise as well as the picture, and allf=t
  // makes it differ from frame to frame. The looped still gives 25 frames, one second at 25 per
  // second.
  ffmpeg({"-loop", "1", "-i", FXHOST_DEFAULT_PICTURE, "-vf",
          "scale=" + picture + ",pad=320:240:" + std::to_string(x) + ":" + std::to_string(y) +
              ":black,noise=alls=6:allf=t",
          "-t", "1", "-r", "25", "-c:v", "libx264", "-crf", "30", "-pix_fmt", "yuv420p", clip});
  return clip;
}

TEST(Detect, FindsLetterboxAndPillarboxBars) {
  ScratchFolder folder;
  struct Case {
    const char* name;
    const char* picture;
    int x, y;
    const char* expected;
  };
  // Left and Right are percentages of the width 320, Top and Bottom of the height 240: 40 / 320
  // and 30 / 240 both give 12.5. The unpadded picture must give plain zeros, though its edges
  // carry the same noise.
  const Case cases[] = {
      {"letterbox", "320:180", 0, 30,
       "--set Left=0 --set Top=12.5 --set Right=0 --set Bottom=12.5"},
      {"pillarbox", "240:240", 40, 0,
       "--set Left=12.5 --set Top=0 --set Right=12.5 --set Bottom=0"},
      // Uneven: 24 rows above, 36 below (15 %), 16 columns left (5 %), 48 right (15 %).
      {"uneven", "256:180", 16, 24, "--set Left=5 --set Top=10 --set Right=15 --set Bottom=15"},
      {"none", "320:240", 0, 0, "--set Left=0 --set Top=0 --set Right=0 --set Bottom=0"},
  };
  for (const Case& c : cases) {
    const std::string clip = barredClip(folder, c.name, c.picture, c.x, c.y);
    const Outcome outcome = run(FXHOST_PROGRAM, {"detect", "-i", clip, "--samples", "4"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    // All of stdout is compared, newline included, so one extra word printed there fails the case.
    EXPECT_EQ(outcome.out, std::string(c.expected) + "\n") << c.name;
  }
}

TEST(Detect, JsonAndRenderSetAuto) {
  ScratchFolder folder;
  const std::string clip = barredClip(folder, "letterbox", "320:180", 0, 30);
  const Outcome json = run(FXHOST_PROGRAM, {"detect", "-i", clip, "--json", "--samples", "3"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["samples"], 3);
  EXPECT_EQ(report["pixels"]["top"], 30);
  EXPECT_EQ(report["pixels"]["bottom"], 30);
  EXPECT_EQ(report["percent"]["Top"], 12.5);
  // Index 1 is Top, the second in the order Left, Top, Right, Bottom that the text form uses too.
  EXPECT_EQ(report["set"][1], "Top=12.5");

  const std::string out = folder.file("out.mkv");
  const Outcome rendered = fxhost({"render", "-i", clip, "-o", out, "--set", "auto"});
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_TRUE(contains(rendered.err, "--set auto: Left=0 Top=12.5 Right=0 Bottom=12.5"))
      << rendered.err;
  const RgbaImage frame = decodedFrame(folder, out, 10);
  // 12.5 % of 240 takes 30 rows at the top and at the bottom, so rows 30 to 209 stay opaque. Both
  // sides of each edge are probed, which catches a crop one row off.
  EXPECT_EQ(frame.pixel(160, 29)[3], 0);
  EXPECT_EQ(frame.pixel(160, 30)[3], 255);
  EXPECT_EQ(frame.pixel(160, 209)[3], 255);
  EXPECT_EQ(frame.pixel(160, 210)[3], 0);
}

TEST(Detect, AFileWithoutVideoIsRefused) {
  ScratchFolder folder;
  // A valid file with sound only, so the refusal is for the lack of video and not for an
  // unreadable file.
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", folder.file("a.wav")});
  const Outcome outcome = run(FXHOST_PROGRAM, {"detect", "-i", folder.file("a.wav")});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(contains(outcome.err, "has no video stream")) << outcome.err;
}

}  // namespace
}  // namespace fxhost::test
