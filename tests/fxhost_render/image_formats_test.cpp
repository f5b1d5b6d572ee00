// Still formats through OpenImageIO: what comes back from each format fxhost writes, the deeper
// depths, alpha where a format has none, metadata passed on, and what fxhost makes of files that
// other programs wrote (16-bit TIFF, float OpenEXR with associated alpha).
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "composite.h"
#include "image_io.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

// Every alpha from 0 to 255 over a pattern: straight alpha must come back unchanged where the
// format keeps it.
RgbaImage alphaRamp(int32_t width, int32_t height) {
  RgbaImage image = patternImage(width, height, 7);
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<uint8_t>((i / 4) % 256);
  }
  return image;
}

struct FormatCase {
  const char* extension;
  const char* storedType;  // as OpenImageIO names the file's samples
  int channels;
  int tolerance;  // largest difference of a sample, 0 for lossless formats
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.extension; }

class FormatRoundTripTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRoundTripTest, ComesBackAsWritten) {
  const FormatCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.file(std::string("out.") + c.extension);
  const RgbaImage written = c.channels == 4 ? alphaRamp(37, 21) : patternImage(37, 21);
  writeImage(path, written);
  auto input = OIIO::ImageInput::open(path);
  ASSERT_TRUE(input) << OIIO::geterror();
  EXPECT_EQ(input->spec().nchannels, c.channels);
  EXPECT_EQ(input->spec().format.c_str(), std::string(c.storedType));
  input.reset();

  const RgbaImage read = readImage(path);
  ASSERT_EQ(read.width, written.width);
  ASSERT_EQ(read.height, written.height);
  int worst = 0;
  for (size_t i = 0; i < read.pixels.size(); ++i) {
    // Colour under alpha 0 is not kept by formats that store associated alpha.
    if (c.channels == 4 && written.pixels[i - i % 4 + 3] == 0) continue;
    worst = std::max(worst, std::abs(read.pixels[i] - written.pixels[i]));
  }
  EXPECT_LE(worst, c.tolerance);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{std::string("out.") + c.extension});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatRoundTripTest,
    ::testing::Values(FormatCase{"png", "uint8", 4, 0}, FormatCase{"tif", "uint8", 4, 0},
                      FormatCase{"tiff", "uint8", 4, 0}, FormatCase{"tga", "uint8", 4, 0},
                      FormatCase{"bmp", "uint8", 4, 0}, FormatCase{"dpx", "uint8", 4, 0},
                      // Half holds every v / 255 to better than half a step; associated alpha
                      // divided out again can be one step off where alpha is small.
                      FormatCase{"exr", "half", 4, 1},
                      // Lossy, given an opaque picture (JPEG has no alpha; WebP stores none then):
                      // the pattern is noise, the hardest case for them.
                      FormatCase{"jpg", "uint8", 3, 160}, FormatCase{"webp", "uint8", 3, 160}),
    [](const auto& testCase) { return std::string(testCase.param.extension); });

struct DepthCase {
  SampleDepth depth;
  const char* extension;
  const char* storedType;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.extension << " " << c.storedType; }

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

// The 8-bit values are exactly represented: v × 257 in 16 bits, v / 255 in float and half.
TEST_P(DepthTest, EightBitValuesExactlyRepresented) {
  const DepthCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.file(std::string("deep.") + c.extension);
  RgbaImage ramp = RgbaImage::blank(256, 1);
  for (int x = 0; x < 256; ++x) {
    uint8_t* p = ramp.pixel(x, 0);
    p[0] = p[1] = p[2] = static_cast<uint8_t>(x);
    p[3] = 255;
  }
  ImageWriteOptions options;
  options.depth = c.depth;
  writeImage(path, ramp, options);
  auto input = OIIO::ImageInput::open(path);
  ASSERT_TRUE(input) << OIIO::geterror();
  EXPECT_EQ(input->spec().format.c_str(), std::string(c.storedType));
  std::vector<float> samples(256 * 4);
  ASSERT_TRUE(input->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, samples.data()));
  for (int x = 0; x < 256; ++x) {
    const float want = static_cast<float>(x) / 255.0f;
    const float tolerance = std::string(c.storedType) == "half" ? 0.5f / 255.0f : 1e-6f;
    EXPECT_NEAR(samples[static_cast<size_t>(x) * 4], want, tolerance) << x;
  }
  EXPECT_EQ(readImage(path), ramp);
}

INSTANTIATE_TEST_SUITE_P(Depths, DepthTest,
                         ::testing::Values(DepthCase{SampleDepth::k16, "png", "uint16"},
                                           DepthCase{SampleDepth::k16, "tif", "uint16"},
                                           DepthCase{SampleDepth::kFloat, "tif", "float"},
                                           DepthCase{SampleDepth::kHalf, "exr", "half"},
                                           DepthCase{SampleDepth::kFloat, "exr", "float"}));

TEST(DepthTest, AFormatWithoutTheDepthIsRefusedAndLeavesNothing) {
  ScratchFolder folder;
  ImageWriteOptions options;
  options.depth = SampleDepth::k16;
  try {
    writeImage(folder.file("out.jpg"), patternImage(4, 4), options);
    FAIL();
  } catch (const ImageError& error) {
    EXPECT_NE(std::string(error.what()).find("--depth: jpeg files hold no 16-bit samples"),
              std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(folder.entries().empty());
}

TEST(FlattenTest, AlphaWrittenToJpegIsCompositedOverTheColourAndSaidOnce) {
  ScratchFolder folder;
  RgbaImage image = RgbaImage::blank(16, 16);               // transparent black everywhere
  for (int x = 0; x < 16; ++x) image.pixel(x, 0)[3] = 255;  // one opaque black row
  std::string notice;
  ImageWriteOptions options;
  options.flatten = {255, 255, 255};
  options.notice = &notice;
  writeImage(folder.file("out.jpg"), image, options);
  EXPECT_NE(notice.find("no alpha"), std::string::npos) << notice;
  const RgbaImage read = readImage(folder.file("out.jpg"));
  EXPECT_GT(read.pixel(8, 12)[0], 240);  // white where it was transparent
  EXPECT_LT(read.pixel(8, 0)[0], 40);
  EXPECT_EQ(read.pixel(8, 12)[3], 255);

  notice.clear();
  writeImage(folder.file("opaque.jpg"), patternImage(8, 8), options);
  EXPECT_EQ(notice, "") << "an opaque picture loses nothing";
}

TEST(FlattenTest, StraightAlphaOverAColourRoundsToNearest) {
  RgbaImage image = RgbaImage::blank(3, 1);
  const uint8_t pixels[] = {200, 100, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255};
  std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
  flattenOver(image, {255, 0, 50});
  // (200 × 128 + 255 × 127) / 255 = 227.4; (100 × 128) / 255 = 50.2; 50 × 127 / 255 = 24.9.
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{227, 50, 25, 255, 255, 0, 50, 255, 1, 2, 3, 255}));
}

TEST(FlattenTest, ColoursAsPeopleWriteThem) {
  EXPECT_EQ(parseFlatColor("--flatten", "white"), (FlatColor{255, 255, 255}));
  EXPECT_EQ(parseFlatColor("--flatten", "#ff8000"), (FlatColor{255, 128, 0}));
  EXPECT_EQ(parseFlatColor("--flatten", "00ff10"), (FlatColor{0, 255, 16}));
  EXPECT_EQ(parseFlatColor("--flatten", "1,2,3"), (FlatColor{1, 2, 3}));
  for (const char* bad : {"", "purple", "#12345", "1,2", "1,2,256", "#gg0000", "1,2,3,4"}) {
    EXPECT_THROW(parseFlatColor("--flatten", bad), HostError) << bad;
  }
}

TEST(BoundsTest, OpaqueBoundsHoldEveryPixelWithAlpha) {
  RgbaImage image = RgbaImage::blank(10, 8);
  EXPECT_EQ(opaqueBounds(image).width, 0);
  image.pixel(3, 2)[3] = 1;
  image.pixel(7, 5)[3] = 255;
  const PixelBox box = opaqueBounds(image);
  EXPECT_EQ(box.x, 3);
  EXPECT_EQ(box.y, 2);
  EXPECT_EQ(box.width, 5);
  EXPECT_EQ(box.height, 4);
  const RgbaImage part = cropped(image, box);
  EXPECT_EQ(part.pixel(0, 0)[3], 1);
  EXPECT_EQ(part.pixel(4, 3)[3], 255);
}

// The smallest RGB display profile libpng takes: a header and an empty tag table.
std::vector<uint8_t> minimalProfile() {
  std::vector<uint8_t> profile(132, 0);
  profile[3] = 132;  // size, big-endian
  profile[8] = 2;    // version 2.1
  profile[9] = 0x10;
  const auto put = [&](size_t at, const char* text) {
    std::copy(text, text + 4, profile.begin() + at);
  };
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  // The D50 white point, s15Fixed16: 0.9642, 1.0, 0.8249.
  const uint8_t white[] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};
  std::copy(std::begin(white), std::end(white), profile.begin() + 68);
  return profile;
}

// Colour profile and resolution pass from the input to an output that carries them.
TEST(MetadataTest, ProfileAndResolutionPassOn) {
  ScratchFolder folder;
  const std::string source = folder.file("in.tif");
  {
    auto output = OIIO::ImageOutput::create(source);
    OIIO::ImageSpec header(4, 4, 4, OIIO::TypeDesc::UINT8);
    const std::vector<uint8_t> profile = minimalProfile();
    header.attribute("ICCProfile",
                     OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                     profile.data());
    header.attribute("XResolution", 300.0f);
    header.attribute("YResolution", 150.0f);
    header.attribute("ResolutionUnit", "in");
    ASSERT_TRUE(output->open(source, header));
    const RgbaImage pixels = patternImage(4, 4);
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.pixels.data()));
    ASSERT_TRUE(output->close());
  }
  ImageMetadata metadata;
  const RgbaImage image = readImage(source, {}, &metadata);
  EXPECT_EQ(metadata.iccProfile, minimalProfile());
  ImageWriteOptions options;
  options.metadata = &metadata;
  for (const char* name : {"out.tif", "out.png", "out.jpg"}) {
    writeImage(folder.file(name), image, options);
    ImageMetadata passed;
    readImage(folder.file(name), {}, &passed);
    // libpng reads back no iCCP chunk of OpenImageIO's writing ("iCCP: too short"), though the
    // chunk inflates to the whole profile; the profile is checked where it is read back.
    if (std::string(name) != "out.png") {
      EXPECT_EQ(passed.iccProfile, metadata.iccProfile) << name;
    }
    ASSERT_TRUE(passed.xResolution.has_value()) << name;
    // PNG stores pixels per metre: 300 per inch comes back as 118.11 per cm.
    const double perInch =
        passed.resolutionUnit == "cm" ? *passed.xResolution * 2.54 : *passed.xResolution;
    EXPECT_NEAR(perInch, 300.0, 0.1) << name << " " << passed.resolutionUnit;
  }
}

// Files other programs write: samples are scaled as stored values, associated alpha divided out.
TEST(ForeignFileTest, SixteenBitTiffAndFloatExrBecomeStraightEightBit) {
  ScratchFolder folder;
  {
    auto output = OIIO::ImageOutput::create("tif");
    OIIO::ImageSpec header(3, 1, 3, OIIO::TypeDesc::UINT16);
    ASSERT_TRUE(output->open(folder.file("deep.tif"), header));
    const uint16_t samples[] = {0, 128, 129, 385, 386, 65535, 32767, 32768, 65406};
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT16, samples));
    ASSERT_TRUE(output->close());
  }
  const RgbaImage tiff = readImage(folder.file("deep.tif"));
  // round(v / 257): 128 → 0, 129 → 1 (128.5 / 257 rounds half up only past it), 385 → 1, 386 → 2.
  EXPECT_EQ(tiff.pixels, (std::vector<uint8_t>{0, 0, 1, 255, 1, 2, 255, 255, 127, 128, 254, 255}));
  {
    auto output = OIIO::ImageOutput::create("exr");
    OIIO::ImageSpec header(2, 1, 4, OIIO::TypeDesc::FLOAT);
    ASSERT_TRUE(output->open(folder.file("light.exr"), header));
    // Associated: (0.25, 0.5, 0.125) at alpha 0.5 is (0.5, 1, 0.25) straight; above 1 clamps.
    const float samples[] = {0.25f, 0.5f, 0.125f, 0.5f, 2.0f, -1.0f, 0.0f, 1.0f};
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, samples));
    ASSERT_TRUE(output->close());
  }
  const RgbaImage exr = readImage(folder.file("light.exr"));
  EXPECT_EQ(exr.pixels, (std::vector<uint8_t>{128, 255, 64, 128, 255, 0, 0, 255}));
}

TEST(FormatChoiceTest, UnknownOrMissingExtensionsAreRefusedBeforeAnythingIsWritten) {
  ScratchFolder folder;
  for (const char* name : {"out.nosuch", "out", "out."}) {
    try {
      checkOutputFormat(folder.file(name), {});
      FAIL() << name;
    } catch (const ImageError& error) {
      EXPECT_NE(std::string(error.what()).find(folder.file(name)), std::string::npos);
    }
  }
  ImageWriteOptions named;
  named.format = "exr";
  EXPECT_NO_THROW(checkOutputFormat(folder.file("out"), named));
  ImageWriteOptions squeezed;
  squeezed.compression = 9;
  EXPECT_NO_THROW(checkOutputFormat(folder.file("out.png"), squeezed));
  EXPECT_THROW(checkOutputFormat(folder.file("out.tif"), squeezed), ImageError);
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace fxhost::test
