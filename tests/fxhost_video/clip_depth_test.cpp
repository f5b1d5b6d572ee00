// A clip deeper than 8 bits: the effect gets it dithered to 8 bits, with a note, and the output
// keeps the clip's depth where its codec has one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "dither.h"
#include "video_support.h"

namespace fxhost::test {
namespace {

// How far each 8 × 8 block's average is from the deep values', in 8-bit levels, averaged over
// the blocks: what the eye sees from a little way off. Rounding leaves bands: runs of blocks of
// one level, each up to half a level off.
double blockError(const std::vector<uint8_t>& pixels, int width, int height,
                  const std::vector<double>& ideal) {
  double total = 0;
  int blocks = 0;
  for (int by = 0; by + 8 <= height; by += 8) {
    for (int bx = 0; bx + 8 <= width; bx += 8, ++blocks) {
      double sum = 0;
      double wanted = 0;
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) {
          sum += pixels[(static_cast<size_t>(y) * width + x) * 4 + 1];
          wanted += ideal[static_cast<size_t>(x)];
        }
      }
      total += std::fabs(sum - wanted) / 64;
    }
  }
  return total / blocks;
}

// Distinct averages of the blocks along the top row of blocks.
size_t distinctBlockMeans(const std::vector<uint8_t>& pixels, int width) {
  std::set<long> means;
  for (int bx = 0; bx + 8 <= width; bx += 8) {
    long sum = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = bx; x < bx + 8; ++x) sum += pixels[(static_cast<size_t>(y) * width + x) * 4 + 1];
    }
    means.insert(sum);
  }
  return means.size();
}

// A 10-bit ramp (16 columns a level, 64 levels: 16 of 8 bits) in 16 bits, as swscale hands it
// over.
TEST(ClipDepth, DitherKeepsAGradientSmoothWhereRoundingBandsIt) {
  const int width = 1024;
  const int height = 64;
  // One plane a channel, as swscale hands them over: blue, green, red, alpha.
  std::vector<uint16_t> colour(static_cast<size_t>(width) * height);
  const std::vector<uint16_t> opaque(colour.size(), 65535);
  std::vector<double> ideal(width);
  for (int x = 0; x < width; ++x) {
    const int level10 = 200 + x / 16;
    const uint16_t v = static_cast<uint16_t>(level10 * 65535 / 1023);
    ideal[static_cast<size_t>(x)] = v * 255.0 / 65535.0;
    for (int y = 0; y < height; ++y) colour[static_cast<size_t>(y) * width + x] = v;
  }
  DeepPlanes deep;
  for (int c = 0; c < 4; ++c) {
    deep.plane[c] = c == 3 ? opaque.data() : colour.data();
    deep.rowSamples[c] = width;
  }
  std::vector<uint8_t> dithered(colour.size() * 4);
  std::vector<uint8_t> rounded(colour.size() * 4);
  ditherTo8Bits(deep, dithered.data(), width * 4, width, height, 3);
  roundTo8Bits(deep, rounded.data(), width * 4, width, height);

  const double ditherError = blockError(dithered, width, height, ideal);
  const double roundError = blockError(rounded, width, height, ideal);
  // Rounding is off by a quarter level on average; the dither's blocks average to within a
  // few thousandths of the deep value.
  EXPECT_GT(roundError, 0.2);
  EXPECT_LT(ditherError, roundError / 8) << ditherError << " vs " << roundError;
  RecordProperty("block_error_dithered", std::to_string(ditherError));
  RecordProperty("block_error_rounded", std::to_string(roundError));
  EXPECT_EQ(distinctBlockMeans(rounded, width), 17u);   // the bands
  EXPECT_EQ(distinctBlockMeans(dithered, width), 64u);  // each 10-bit level its own
  // Opaque stays opaque; the same input gives the same bytes.
  for (size_t i = 3; i < dithered.size(); i += 4) ASSERT_EQ(dithered[i], 255);
  std::vector<uint8_t> again(dithered.size());
  ditherTo8Bits(deep, again.data(), width * 4, width, height, 3);
  EXPECT_EQ(again, dithered);
}

TEST(ClipDepth, ATenBitClipIsDitheredWithANoteAndKeepsItsDepth) {
  ScratchFolder folder;
  const std::string in = folder.file("ramp.mkv");
  ffmpeg({"-f", "lavfi", "-i",
          "nullsrc=s=1024x32:d=0.08,format=yuv444p10le,geq=lum='200+X/16':cb=512:cr=512", "-c:v",
          "ffv1", in});
  // The deep values, as swscale makes them: green of ffmpeg's 16-bit RGBA, in 8-bit levels.
  const std::string deepFile = folder.file("deep.raw");
  ffmpeg({"-i", in, "-frames:v", "1", "-pix_fmt", "rgba64le", "-f", "rawvideo", deepFile});
  std::ifstream deepIn(deepFile, std::ios::binary);
  const std::string deep{std::istreambuf_iterator<char>(deepIn), std::istreambuf_iterator<char>()};
  ASSERT_EQ(deep.size(), 1024u * 32 * 8);
  std::vector<double> ideal(1024);
  for (size_t x = 0; x < 1024; ++x) {
    const auto low = static_cast<uint8_t>(deep[x * 8 + 2]);
    const auto high = static_cast<uint8_t>(deep[x * 8 + 3]);
    ideal[x] = (high * 256 + low) / 257.0;
  }
  // The frames the effect gave back, exactly: a PNG sequence of its 8 bits.
  const std::string frames = folder.file("ramp.%02d.png");
  const Outcome outcome = fxhost({"render", "-i", in, "-o", frames});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "10 bits per sample and the effect works in 8")) << outcome.err;
  const RgbaImage image = readImage(folder.file("ramp.00.png"));
  const std::vector<uint8_t> pixels(image.pixel(0, 0), image.pixel(0, 0) + 1024 * 32 * 4);
  EXPECT_LT(blockError(pixels, 1024, 32, ideal), 0.05);
  EXPECT_GE(distinctBlockMeans(pixels, 1024), 60u);

  struct Case {
    const char* extension;
    const char* pixelFormat;
  };
  for (const Case& c : {Case{"mkv", "gbrap10le"}, Case{"mp4", "yuv444p10le"}}) {
    const std::string out = folder.file(std::string("out.") + c.extension);
    const Outcome clip = fxhost({"render", "-i", in, "-o", out});
    ASSERT_EQ(clip.exitCode, 0) << clip.err;
    EXPECT_EQ(probe(out, "v:0", "stream=pix_fmt"), std::vector<std::string>{c.pixelFormat});
  }
}

}  // namespace
}  // namespace fxhost::test
