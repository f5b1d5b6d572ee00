// OpenImageIO's codecs live in lib/libfxhost_images.so and are loaded only when a picture needs
// them: a run that reads and writes no picture never maps them, and a program whose codecs are
// missing says so in one line.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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
      {"png into jpeg",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.jpg")},
       true},
  };
  for (const Case& c : cases) {
    // The dynamic loader names every library it opens.
    std::vector<std::string> arguments{"LD_DEBUG=files", FXHOST_PROGRAM};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = runForOutcome("/usr/bin/env", arguments);
    ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("libOpenImageIO") != std::string::npos, c.loadsCodecs) << c.name;
    EXPECT_EQ(outcome.err.find("libfxhost_images") != std::string::npos, c.loadsCodecs) << c.name;
  }
}

// The program copied where no codecs are beside it: the built-in picture into a JPEG is one line
// naming where the codecs were looked for, exit code 1, and no file.
TEST(ImageCodecs, MissingLibraryIsOneErrorLine) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path() / "bin");
  std::filesystem::create_directories(folder.path() / "lib");
  const std::filesystem::path program = folder.path() / "bin" / "fxhost";
  std::filesystem::copy_file(FXHOST_PROGRAM, program);
  const std::string out = folder.file("out.jpg");
  const Outcome outcome = runForOutcome(program.string(), {"render", CROP_MODULE_PATH, "-o", out});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  ASSERT_FALSE(outcome.err.empty());
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_NE(outcome.err.find("the image codecs cannot be loaded"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find((folder.path() / "lib" / "libfxhost_images.so").string()),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// fxhost's PNG writer gives the very bytes OpenImageIO's gave with the same settings (its level,
// no row filters, the default zlib strategy, oFFs, pHYs in pixels per metre).
TEST(ImageCodecs, PngWriterWritesWhatOpenImageIoWrote) {
  ScratchFolder folder;
  RgbaImage image = patternImage(61, 23);
  for (size_t i = 3; i < image.pixels.size(); i += 20) image.pixels[i] = static_cast<uint8_t>(i);
  ImageMetadata perCm;
  perCm.xResolution = 118.11f;
  perCm.yResolution = 39.37f;
  perCm.resolutionUnit = "cm";
  struct Case {
    const char* name;
    SampleDepth depth;
    std::optional<int> compression;
    const ImageMetadata* metadata;
  };
  const Case cases[] = {
      {"8 bits", SampleDepth::kDefault, std::nullopt, nullptr},
      {"16 bits", SampleDepth::k16, std::nullopt, nullptr},
      {"level 0", SampleDepth::k8, 0, nullptr},
      {"level 9", SampleDepth::kDefault, 9, nullptr},
      {"per cm", SampleDepth::kDefault, std::nullopt, &perCm},
  };
  for (const Case& c : cases) {
    ImageWriteOptions options;
    options.depth = c.depth;
    options.compression = c.compression;
    options.metadata = c.metadata;
    const std::string ours = folder.file("ours.png");
    writeImage(ours, image, options);

    const std::string theirs = folder.file("theirs.png");
    const OIIO::TypeDesc type =
        c.depth == SampleDepth::k16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec header(image.width, image.height, 4, type);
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
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, image.pixels.data())) << c.name;
    ASSERT_TRUE(output->close()) << c.name;
    EXPECT_EQ(contents(ours), contents(theirs)) << c.name;
    EXPECT_EQ(readImage(ours), image) << c.name;
  }
}

}  // namespace
}  // namespace fxhost::test
