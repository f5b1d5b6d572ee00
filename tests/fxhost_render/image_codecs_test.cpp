// OpenImageIO's codecs live in lib/libfxhost_images.so and are loaded only when a picture needs
// them: a run that reads and writes no picture never maps them, and a program whose codecs are
// missing says so in one line.
#include "image_codecs.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codec_loading.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

using crop::test_support::Outcome;
using crop::test_support::runForOutcome;
using crop::test_support::ScratchFolder;

TEST(ImageCodecs, AreLoadedOnlyWhenAPictureNeedsThem) {
  ScratchFolder folder;
  const std::string png = folder.file("in.png");
  writeImage(png, patternImage(16, 12));
  const std::string jpeg = folder.file("in.jpg");
  writeImage(jpeg, patternImage(16, 12));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool loadsCodecs;
  };
  const Case cases[] = {
      {"info", {"info", CROP_MODULE_PATH}, false},
      {"version", {"--version"}, false},
      // PNG is read and written by fxhost's own libpng code.
      {"png into png",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.png")},
       false},
      // So is JPEG.
      {"jpeg into png",
       {"render", CROP_MODULE_PATH, "-q", "-i", jpeg, "-o", folder.file("o2.png")},
       false},
      {"png into jpeg",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.jpg")},
       false},
      {"jpeg into jpeg",
       {"render", CROP_MODULE_PATH, "-q", "-i", jpeg, "-o", folder.file("o2.jpg")},
       false},
      // A format of neither's own.
      {"png into tiff",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.tif")},
       true},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runRecordingLibraries(c.arguments);
    ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("libOpenImageIO") != std::string::npos, c.loadsCodecs) << c.name;
    EXPECT_EQ(outcome.err.find("libfxhost_images") != std::string::npos, c.loadsCodecs) << c.name;
  }
}

// The program copied where no codecs are beside it: the built-in picture into a TIFF is one line
// naming where the codecs were looked for, exit code 1, and no file.
TEST(ImageCodecs, MissingLibraryIsOneErrorLine) {
  expectMissingLibraryIsOneErrorLine("out.tif", "libfxhost_images.so");
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A picture where each of the row filters wins on some rows: flat rows (None and Up), left to
// right ramps (Sub), smooth gradients (Average, Paeth), noise, and a transparent stripe.
RgbaImage mixedImage(int32_t width, int32_t height) {
  RgbaImage image = patternImage(width, height);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      noise = noise * 1103515245u + 12345u;
      switch (y % 5) {
        case 0:
          p[0] = p[1] = p[2] = 90;
          break;
        case 1:
          p[0] = static_cast<uint8_t>(x * 3);
          break;
        case 2:
          p[1] = static_cast<uint8_t>((x + y) * 2);
          p[2] = static_cast<uint8_t>(x * y);
          break;
        case 3:
          p[0] = static_cast<uint8_t>(noise >> 24);
          p[2] = static_cast<uint8_t>(noise >> 16);
          break;
        default:
          p[3] = static_cast<uint8_t>(x < width / 2 ? 0 : x);
          break;
      }
    }
  }
  return image;
}

// fxhost's PNG writer gives the very bytes OpenImageIO's (libpng's) gave with the same settings:
// its level, libpng's choice of filter row by row, the default zlib strategy, the window the
// picture's size asks for, IDAT chunks of 8192 bytes, oFFs, pHYs in pixels per metre.
TEST(ImageCodecs, PngWriterWritesWhatOpenImageIoWrote) {
  ScratchFolder folder;
  RgbaImage image = patternImage(61, 23);
  for (size_t i = 3; i < image.pixels.size(); i += 20) image.pixels[i] = static_cast<uint8_t>(i);
  ImageMetadata perCm;
  perCm.xResolution = 118.11f;
  perCm.yResolution = 39.37f;
  perCm.resolutionUnit = "cm";
  // Small pictures get a smaller zlib window, down to the least; large ones take many chunks.
  const RgbaImage onePixel = patternImage(1, 1);
  const RgbaImage tiny = mixedImage(5, 3);
  const RgbaImage mixed = mixedImage(301, 97);
  struct Case {
    const char* name;
    const RgbaImage* image;
    SampleDepth depth;
    std::optional<int> compression;
    const ImageMetadata* metadata;
  };
  const Case cases[] = {
      {"8 bits", &image, SampleDepth::kDefault, std::nullopt, nullptr},
      {"16 bits", &image, SampleDepth::k16, std::nullopt, nullptr},
      {"level 0", &image, SampleDepth::k8, 0, nullptr},
      {"level 9", &image, SampleDepth::kDefault, 9, nullptr},
      {"per cm", &image, SampleDepth::kDefault, std::nullopt, &perCm},
      {"one pixel", &onePixel, SampleDepth::kDefault, std::nullopt, nullptr},
      {"5 x 3", &tiny, SampleDepth::kDefault, std::nullopt, nullptr},
      {"5 x 3, 16 bits", &tiny, SampleDepth::k16, std::nullopt, nullptr},
      {"every filter", &mixed, SampleDepth::kDefault, std::nullopt, nullptr},
      {"every filter, 16 bits", &mixed, SampleDepth::k16, std::nullopt, nullptr},
      {"every filter, level 1", &mixed, SampleDepth::kDefault, 1, nullptr},
      {"every filter, level 0", &mixed, SampleDepth::kDefault, 0, nullptr},
  };
  for (const Case& c : cases) {
    ImageWriteOptions options;
    options.depth = c.depth;
    options.compression = c.compression;
    options.metadata = c.metadata;
    const std::string ours = folder.file("ours.png");
    writeImage(ours, *c.image, options);

    const std::string theirs = folder.file("theirs.png");
    const OIIO::TypeDesc type =
        c.depth == SampleDepth::k16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec header(c.image->width, c.image->height, 4, type);
    header.alpha_channel = 3;
    header.attribute("oiio:UnassociatedAlpha", 1);
    if (c.compression) header.attribute("png:compressionLevel", *c.compression);
    if (c.metadata != nullptr) {
      header.attribute("XResolution", *c.metadata->xResolution);
      header.attribute("YResolution", *c.metadata->yResolution);
      header.attribute("ResolutionUnit", c.metadata->resolutionUnit);
    }
    auto output = OIIO::ImageOutput::create("png");
    ASSERT_TRUE(output && output->open(theirs, header)) << c.name;
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, c.image->pixels.data())) << c.name;
    ASSERT_TRUE(output->close()) << c.name;
    EXPECT_EQ(contents(ours), contents(theirs)) << c.name;
    EXPECT_EQ(readImage(ours), *c.image) << c.name;
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG written by OpenImageIO's writer with `attributes` set; `channels` 1 is grey.
template <typename Set>
void writeOiioJpeg(const std::string& path, int channels, Set attributes) {
  const RgbaImage image = patternImage(45, 31);
  std::vector<uint8_t> samples;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    for (int c = 0; c < channels; ++c) samples.push_back(image.pixels[i + static_cast<size_t>(c)]);
  }
  OIIO::ImageSpec header(image.width, image.height, channels, OIIO::TypeDesc::UINT8);
  attributes(header);
  auto output = OIIO::ImageOutput::create("jpeg");
  ASSERT_TRUE(output && output->open(path, header)) << path;
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, samples.data())) << path;
  ASSERT_TRUE(output->close()) << path;
}

// The JFIF density of a file written with none: its unit and two values patched in.
std::string withDensity(std::string bytes, uint8_t unit, uint16_t x, uint16_t y) {
  const size_t at = bytes.find("JFIF") + 7;
  bytes[at] = static_cast<char>(unit);
  bytes[at + 1] = static_cast<char>(x >> 8);
  bytes[at + 2] = static_cast<char>(x & 0xff);
  bytes[at + 3] = static_cast<char>(y >> 8);
  bytes[at + 4] = static_cast<char>(y & 0xff);
  return bytes;
}

// A CMYK JPEG (with libjpeg's Adobe marker), which OpenImageIO's writer cannot make.
std::string cmykJpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(i * 9 + size_t(y) * 4);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// fxhost's JPEG reader gives the pixels and metadata OpenImageIO's reader gives, for every kind
// of JPEG it takes and for those it leaves to OpenImageIO (an Exif resolution), damaged ones too.
TEST(ImageCodecs, JpegReaderReadsWhatOpenImageIoRead) {
  ScratchFolder folder;
  std::vector<uint8_t> icc(70000);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 13 + i / 256);
  const auto none = [](OIIO::ImageSpec&) {};
  writeOiioJpeg(folder.file("420.jpg"), 3, none);
  writeOiioJpeg(folder.file("444.jpg"), 3,
                [](OIIO::ImageSpec& h) { h.attribute("jpeg:subsampling", "4:4:4"); });
  writeOiioJpeg(folder.file("422.jpg"), 3,
                [](OIIO::ImageSpec& h) { h.attribute("jpeg:subsampling", "4:2:2"); });
  writeOiioJpeg(folder.file("progressive.jpg"), 3,
                [](OIIO::ImageSpec& h) { h.attribute("jpeg:progressive", 1); });
  writeOiioJpeg(folder.file("grey.jpg"), 1, none);
  writeOiioJpeg(folder.file("icc.jpg"), 3, [&icc](OIIO::ImageSpec& h) {
    h.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(icc.size())),
                icc.data());
  });
  writeOiioJpeg(folder.file("exif-cm.jpg"), 3, [](OIIO::ImageSpec& h) {
    h.attribute("XResolution", 118.11f);
    h.attribute("YResolution", 39.37f);
    h.attribute("ResolutionUnit", "cm");
  });
  // Exif's resolution alone, with JFIF's at 1:1.
  writeFile(folder.file("exif-only.jpg"),
            withDensity(contents(folder.file("exif-cm.jpg")), 0, 1, 1));
  const std::string plain = contents(folder.file("420.jpg"));
  writeFile(folder.file("jfif-in.jpg"), withDensity(plain, 1, 300, 72));
  writeFile(folder.file("jfif-cm.jpg"), withDensity(plain, 2, 40, 41));
  writeFile(folder.file("jfif-none.jpg"), withDensity(plain, 0, 3, 2));
  writeFile(folder.file("jfif-1-1-in.jpg"), withDensity(plain, 1, 1, 1));
  writeFile(folder.file("jfif-unit-3.jpg"), withDensity(plain, 3, 5, 5));
  // Corrupt entropy-coded data: a restart marker out of place, and a run of stuffed bytes.
  std::string corrupt = plain;
  const size_t scan = corrupt.find("\xff\xda");
  corrupt[scan + 30] = '\xff';
  corrupt[scan + 31] = '\xd3';
  writeFile(folder.file("restart.jpg"), corrupt);
  corrupt = plain;
  for (size_t i = scan + 25; i < scan + 39; i += 2) corrupt.replace(i, 2, std::string("\xff\0", 2));
  writeFile(folder.file("stuffed.jpg"), corrupt);
  writeFile(folder.file("cmyk.jpg"), cmykJpeg(23, 17));
  writeFile(folder.file("cut.jpg"), plain.substr(0, plain.size() * 2 / 3));

  const char* const names[] = {"420.jpg",         "444.jpg",     "422.jpg",       "progressive.jpg",
                               "grey.jpg",        "icc.jpg",     "exif-cm.jpg",   "exif-only.jpg",
                               "jfif-in.jpg",     "jfif-cm.jpg", "jfif-none.jpg", "jfif-1-1-in.jpg",
                               "jfif-unit-3.jpg", "restart.jpg", "stuffed.jpg",   "cmyk.jpg",
                               "cut.jpg"};
  ImageReadOptions options;
  options.acceptDamaged = true;
  for (const char* name : names) {
    const std::string path = folder.file(name);
    ImageMetadata ours;
    const RgbaImage image = readImage(path, options, &ours);
    ImageMetadata theirs;
    const RgbaImage reference = imageCodecs().decodeFile(path, path, options, &theirs);
    EXPECT_EQ(image, reference) << name;
    EXPECT_EQ(ours.iccProfile, theirs.iccProfile) << name;
    EXPECT_EQ(ours.xResolution, theirs.xResolution) << name;
    EXPECT_EQ(ours.yResolution, theirs.yResolution) << name;
    EXPECT_EQ(ours.resolutionUnit, theirs.resolutionUnit) << name;
    const std::string bytes = contents(path);
    ImageMetadata inMemory;
    EXPECT_EQ(readImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name,
                             options, &inMemory),
              reference)
        << name;
    EXPECT_EQ(inMemory.iccProfile, theirs.iccProfile) << name;
    EXPECT_EQ(inMemory.xResolution, theirs.xResolution) << name;
  }
}

// OpenImageIO's encoder's bytes, gathered in memory.
class MemoryTarget final : public EncodeTarget {
 public:
  const std::string& path() const override { return path_; }
  bool writesThrough() const override { return false; }
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  void writeAt(const void* data, size_t size, int64_t offset) override {
    const size_t at = static_cast<size_t>(offset);
    if (bytes.size() < at + size) bytes.resize(at + size);
    bytes.replace(at, size, static_cast<const char*>(data), size);
  }
  size_t readAt(void* data, size_t size, int64_t offset) override {
    const size_t at = std::min(bytes.size(), static_cast<size_t>(offset));
    const size_t got = std::min(size, bytes.size() - at);
    std::memcpy(data, bytes.data() + at, got);
    return got;
  }
  void checkInterrupted() override {}
  std::string bytes;

 private:
  std::string path_ = "memory.jpg";
};

// fxhost's JPEG writer gives the very bytes OpenImageIO's writer gave with the same options: the
// alpha composited over the flat colour, the colour profile in a whole APP2 marker, rows in more
// than one band.
TEST(ImageCodecs, JpegWriterWritesWhatOpenImageIoWrote) {
  ScratchFolder folder;
  RgbaImage translucent = patternImage(61, 23);
  for (size_t i = 3; i < translucent.pixels.size(); i += 12) {
    translucent.pixels[i] = static_cast<uint8_t>(i);
  }
  ImageMetadata smallProfile;
  smallProfile.iccProfile.assign(3000, 0);
  for (size_t i = 0; i < 3000; ++i) smallProfile.iccProfile[i] = static_cast<uint8_t>(i * 7);
  // As much as one marker holds; a larger one goes to OpenImageIO's writer.
  ImageMetadata largeProfile;
  largeProfile.iccProfile.resize(65519);
  for (size_t i = 0; i < 65519; ++i) largeProfile.iccProfile[i] = static_cast<uint8_t>(i / 3);
  ImageMetadata overOneMarker;
  overOneMarker.iccProfile.resize(65530);
  for (size_t i = 0; i < 65530; ++i) overOneMarker.iccProfile[i] = static_cast<uint8_t>(i * 5);
  ImageMetadata perInch;
  perInch.xResolution = 300.0f;
  perInch.yResolution = 72.0f;
  perInch.resolutionUnit = "in";
  const ImageMetadata noMetadata;
  struct Case {
    const char* name;
    RgbaImage image;
    FlatColor flatten;
    const ImageMetadata* metadata;
    SampleDepth depth;
  };
  const Case cases[] = {
      {"opaque", patternImage(45, 31), {0, 0, 0}, nullptr, SampleDepth::kDefault},
      {"one pixel", patternImage(1, 1), {0, 0, 0}, nullptr, SampleDepth::k8},
      {"alpha over a colour", translucent, {200, 30, 90}, &noMetadata, SampleDepth::kDefault},
      {"profile", patternImage(17, 9), {0, 0, 0}, &smallProfile, SampleDepth::kDefault},
      {"profile of one whole marker",
       patternImage(17, 9),
       {0, 0, 0},
       &largeProfile,
       SampleDepth::kDefault},
      {"bands", patternImage(1500, 1000), {0, 0, 0}, nullptr, SampleDepth::kDefault},
      // Left to OpenImageIO's writer: the same bytes, since they are its.
      {"profile over one marker",
       patternImage(17, 9),
       {0, 0, 0},
       &overOneMarker,
       SampleDepth::kDefault},
      {"resolution", patternImage(17, 9), {0, 0, 0}, &perInch, SampleDepth::kDefault},
  };
  for (const Case& c : cases) {
    ImageWriteOptions options;
    options.flatten = c.flatten;
    options.metadata = c.metadata;
    options.depth = c.depth;
    std::string notice;
    options.notice = &notice;
    const std::string ours = folder.file("ours.jpg");
    writeImage(ours, c.image, options);
    EXPECT_EQ(notice.empty(), c.image != translucent) << c.name << ": " << notice;

    MemoryTarget theirs;
    imageCodecs().encode(theirs, "jpg", c.image, options);
    ASSERT_FALSE(theirs.bytes.empty()) << c.name;
    const std::string written = contents(ours);
    const auto differ =
        std::mismatch(written.begin(), written.end(), theirs.bytes.begin(), theirs.bytes.end());
    EXPECT_TRUE(written == theirs.bytes)
        << c.name << ": " << written.size() << " bytes against " << theirs.bytes.size()
        << ", the first difference at byte " << (differ.first - written.begin());
  }
}

}  // namespace
}  // namespace fxhost::test
