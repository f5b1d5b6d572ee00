// A clip deeper than 8 bits: the effect gets it dithered to 8 bits, with a note, and the output
// keeps the clip's depth where its codec has one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "dither.h"
#include "video_colour.h"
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

// Every 16-bit value against every threshold (the 8 rows of the matrix, each plane's values
// shifted so that each meets all eight columns), in the vector loop and in the tail, and a band
// that starts on a frame row other than 0: the bytes are the division the dither stands for,
// floor((v × 255 × 128 + t) / (65535 × 128)) with t = (2b + 1) × 65535, or 64 × 65535 for alpha.
TEST(ClipDepth, DitherIsExactlyItsDivisionForEveryValue) {
  constexpr int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
  };
  const int width = 65536 + 13;  // the last 5 pixels in the tail
  const int height = 8;
  std::vector<uint16_t> planes[4];
  DeepPlanes deep;
  for (int c = 0; c < 4; ++c) {
    planes[c].resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        planes[c][static_cast<size_t>(y) * width + x] =
            static_cast<uint16_t>((x + 8191 * c + 3 * y) & 0xFFFF);
      }
    }
    deep.plane[c] = planes[c].data();
    deep.rowSamples[c] = width;
  }
  // An opaque source's alpha comes as no plane: full.
  DeepPlanes opaque = deep;
  opaque.plane[3] = nullptr;
  for (const int firstRow : {0, 5}) {
    for (const int alpha : {3, 0, -1, 4}) {
      std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
      ditherTo8Bits(alpha == 4 ? opaque : deep, out.data(), width * 4, width, height,
                    alpha == 4 ? 3 : alpha, firstRow);
      size_t wrong = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          for (int c = 0; c < 4; ++c) {
            const uint64_t v =
                alpha == 4 && c == 3 ? 65535 : planes[c][static_cast<size_t>(y) * width + x];
            const uint64_t t = c == alpha
                                   ? 64 * 65535
                                   : (2 * uint64_t(kBayer[(firstRow + y) & 7][x & 7]) + 1) * 65535;
            const uint64_t wanted = (v * 255 * 128 + t) / (65535 * 128);
            const size_t at = (static_cast<size_t>(y) * width + x) * 4 + c;
            if (out[at] != wanted && wrong++ < 5) {
              ADD_FAILURE() << "v " << v << " at " << x << "," << y << " plane " << c << ": "
                            << int(out[at]) << " for " << wanted;
            }
          }
        }
      }
      EXPECT_EQ(wrong, 0u) << "first row " << firstRow << ", alpha " << alpha;
    }
  }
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

// The host's pixels from a deep frame, as the converter makes them (a band of rows at a time
// where it can), against the whole frame converted in one call with the same settings and then
// dithered: the same bytes, at heights that are and are not a number of bands (and an odd 4:2:0
// height, converted whole).
TEST(ClipDepth, BandsOfRowsConvertAsTheWholeFrameWould) {
  struct Case {
    AVPixelFormat format;
    int height;
  };
  for (const Case& c : {Case{AV_PIX_FMT_YUV422P10LE, 45}, Case{AV_PIX_FMT_YUVA444P12LE, 137},
                        Case{AV_PIX_FMT_YUV422P10LE, 150}, Case{AV_PIX_FMT_YUV422P10LE, 129},
                        Case{AV_PIX_FMT_YUV420P10LE, 38}, Case{AV_PIX_FMT_YUV420P10LE, 200},
                        Case{AV_PIX_FMT_YUV420P10LE, 130}, Case{AV_PIX_FMT_YUV422P10LE, 16},
                        Case{AV_PIX_FMT_YUV420P10LE, 6}, Case{AV_PIX_FMT_YUV420P12LE, 77}}) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format) + std::string(" x ") + std::to_string(c.height));
    const int width = 70;
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = c.format;
    frame->width = width;
    frame->height = c.height;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(c.format);
    const int depth = descriptor->comp[0].depth;
    uint32_t state = 12345;
    for (int p = 0; p < av_pix_fmt_count_planes(c.format); ++p) {
      const bool chroma = p == 1 || p == 2;
      const int rows = chroma ? -((-c.height) >> descriptor->log2_chroma_h) : c.height;
      const int columns = chroma ? -((-width) >> descriptor->log2_chroma_w) : width;
      for (int y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(frame->data[p] + y * frame->linesize[p]);
        for (int x = 0; x < columns; ++x) {
          state = state * 1664525u + 1013904223u;
          row[x] = static_cast<uint16_t>((state >> 8) % (1u << depth));
        }
      }
    }
    const ColourPlan plan =
        planColour(c.format, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, c.height, std::nullopt, true);
    ASSERT_TRUE(plan.dithered);
    std::vector<uint8_t> banded(static_cast<size_t>(width) * c.height * 4);
    FrameConverter converter(plan, width, c.height, AV_PIX_FMT_NONE, plan.matrix);
    converter.toHost(*frame, banded.data(), width * 4);

    const bool alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const AVPixelFormat deepFormat = alpha ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_GBRP16LE;
    SwsContext* whole = sws_getContext(width, c.height, c.format, width, c.height, deepFormat,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_NE(whole, nullptr);
    const int* matrix = sws_getCoefficients(AVCOL_SPC_BT709);
    sws_setColorspaceDetails(whole, matrix, 0, matrix, 1, 0, 1 << 16, 1 << 16);
    AVFrame* deep = av_frame_alloc();
    deep->format = deepFormat;
    deep->width = width;
    deep->height = c.height;
    ASSERT_GE(av_frame_get_buffer(deep, 0), 0);
    sws_scale(whole, frame->data, frame->linesize, 0, c.height, deep->data, deep->linesize);
    DeepPlanes planes;
    const int order[4] = {1, 0, 2, 3};  // blue, green, red, alpha of gbra's planes
    for (int channel = 0; channel < 4; ++channel) {
      if (channel == 3 && !alpha) break;
      planes.plane[channel] = reinterpret_cast<const uint16_t*>(deep->data[order[channel]]);
      planes.rowSamples[channel] = deep->linesize[order[channel]] / 2;
    }
    std::vector<uint8_t> wanted(banded.size());
    ditherTo8Bits(planes, wanted.data(), width * 4, width, c.height, 3);
    size_t firstDifference = wanted.size();
    for (size_t i = 0; i < wanted.size() && firstDifference == wanted.size(); ++i) {
      if (banded[i] != wanted[i]) firstDifference = i;
    }
    EXPECT_EQ(firstDifference, wanted.size())
        << "first difference in row " << firstDifference / (width * 4u);
    sws_freeContext(whole);
    av_frame_free(&deep);
    av_frame_free(&frame);
  }
}

// Rows that differ from each other, in layouts converted a band of rows at a time (4:2:2, 4:4:4
// with alpha; heights that leave a short band at the bottom) and as a whole frame (4:2:0): every
// sample the effect gets is the deep value taken down or up to a neighbouring 8-bit level.
TEST(ClipDepth, EveryRowOfADeepClipIsItsOwnDitheredRow) {
  struct Case {
    const char* pixelFormat;
    int height;
  };
  for (const Case& c : {Case{"yuv422p10le", 150}, Case{"yuva444p12le", 77},
                        Case{"yuv420p10le", 138}, Case{"yuv422p10le", 16}}) {
    SCOPED_TRACE(c.pixelFormat + std::string(" x ") + std::to_string(c.height));
    ScratchFolder folder;
    const std::string in = folder.file("rows.mkv");
    const std::string size = "72x" + std::to_string(c.height);
    ffmpeg({"-f", "lavfi", "-i",
            "nullsrc=s=" + size + ":d=0.04,format=" + c.pixelFormat +
                ",geq=lum='64+mod(X*37+Y*101\\,877)':cb=512:cr=512:a='mod(Y*97\\,1024)'",
            "-c:v", "ffv1", in});
    const std::string deepFile = folder.file("deep.raw");
    ffmpeg({"-i", in, "-frames:v", "1", "-pix_fmt", "rgba64le", "-f", "rawvideo", deepFile});
    std::ifstream deepIn(deepFile, std::ios::binary);
    const std::string deep{std::istreambuf_iterator<char>(deepIn),
                           std::istreambuf_iterator<char>()};
    const size_t pixels = 72u * static_cast<size_t>(c.height);
    ASSERT_EQ(deep.size(), pixels * 8);
    const Outcome outcome = fxhost({"render", "-i", in, "-o", folder.file("rows.%02d.png")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const RgbaImage image = readImage(folder.file("rows.00.png"));
    ASSERT_EQ(image.height, c.height);
    size_t far = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < 72; ++x) {
        const size_t at = static_cast<size_t>(y) * 72 + static_cast<size_t>(x);
        for (int channel = 0; channel < 3; ++channel) {  // red, green, blue
          const auto low = static_cast<uint8_t>(deep[at * 8 + channel * 2]);
          const auto high = static_cast<uint8_t>(deep[at * 8 + channel * 2 + 1]);
          const double ideal = (high * 256 + low) / 257.0;
          const double got = image.pixel(x, y)[channel];
          if (std::fabs(got - ideal) >= 1.02 && far++ < 3) {
            ADD_FAILURE() << "at " << x << "," << y << " channel " << channel << ": " << got
                          << " for " << ideal;
          }
        }
      }
    }
    EXPECT_EQ(far, 0u);
  }
}

}  // namespace
}  // namespace fxhost::test
