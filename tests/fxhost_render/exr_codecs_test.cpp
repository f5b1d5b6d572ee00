// fxhost's OpenEXR reader and writer (lib/libfxhost_exr.so, on the OpenEXR library) against
// OpenImageIO's: the same pixels and metadata read from files the OpenEXR library makes here, the
// same bytes written but for the date, and an OpenEXR in and out that maps no OpenImageIO.
#include "exr_codecs.h"

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codec_loading.h"
#include "image_codecs.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

using crop::test_support::Outcome;
using crop::test_support::runForOutcome;
using crop::test_support::ScratchFolder;

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A sample of channel `c` at (x, y): mostly within 0..1 (alpha among them, zero too), some out of
// it either way, an infinity and a NaN.
float sampleAt(int x, int y, size_t c) {
  const int k = (x * 7 + y * 13 + static_cast<int>(c) * 5) % 41;
  if (k == 39) return std::numeric_limits<float>::quiet_NaN();
  if (k == 40) return std::numeric_limits<float>::infinity();
  return (static_cast<float>(k) - 3.0f) / 33.0f + static_cast<float>(c) * 0.0011f;
}

// How a fixture file is laid out.
struct ExrFile {
  const char* name;
  std::vector<std::string> channels;
  Imf::PixelType type = Imf::HALF;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  // 0: scan lines; else tiles of this side.
  int tile = 0;
  Imf::LevelMode levels = Imf::ONE_LEVEL;
  Imf::LineOrder order = Imf::INCREASING_Y;
  // The data window within a display window of 40 x 30 at the origin.
  Imath::Box2i data{Imath::V2i(0, 0), Imath::V2i(39, 29)};
  // An attribute that OpenImageIO's reader turns into metadata (or its own).
  const char* attribute = nullptr;
  // One channel of another type (the last).
  bool mixed = false;
  bool twoParts = false;
  // Whether fxhost's own reader takes it.
  bool ours = true;
};

void writeExr(const std::string& path, const ExrFile& file) {
  Imf::Header header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(39, 29)), file.data, 1.0f,
                     Imath::V2f(0, 0), 1.0f, file.order, file.compression);
  const int width = file.data.max.x - file.data.min.x + 1;
  const int height = file.data.max.y - file.data.min.y + 1;
  const size_t channels = file.channels.size();
  std::vector<Imath::half> halves(size_t(width) * size_t(height) * channels);
  std::vector<float> floats(halves.size());
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < channels; ++c) {
    const Imf::PixelType type = file.mixed && c + 1 == channels
                                    ? (file.type == Imf::HALF ? Imf::FLOAT : Imf::HALF)
                                    : file.type;
    header.channels().insert(file.channels[c], Imf::Channel(type));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * channels + c;
        floats[at] = sampleAt(x + file.data.min.x, y + file.data.min.y, c);
        halves[at] = Imath::half(floats[at]);
      }
    }
    char* base = type == Imf::HALF ? reinterpret_cast<char*>(halves.data() + c)
                                   : reinterpret_cast<char*>(floats.data() + c);
    const size_t sample = type == Imf::HALF ? 2 : 4;
    frame.insert(file.channels[c],
                 Imf::Slice::Make(type, base, file.data.min, width, height, channels * sample,
                                  size_t(width) * channels * sample));
  }
  if (file.attribute != nullptr) {
    if (std::string(file.attribute) == "xDensity") {
      Imf::addXDensity(header, 72.0f);
    } else {
      header.insert(file.attribute, Imf::StringAttribute("in"));
    }
  }
  if (file.twoParts) {
    header.setName("first");
    header.setType(Imf::SCANLINEIMAGE);
    Imf::Header second = header;
    second.setName("second");
    Imf::MultiPartOutputFile out(path.c_str(), std::vector<Imf::Header>{header, second}.data(), 2);
    for (int part = 0; part < 2; ++part) {
      Imf::OutputPart output(out, part);
      output.setFrameBuffer(frame);
      output.writePixels(height);
    }
  } else if (file.tile > 0) {
    header.setTileDescription(Imf::TileDescription(static_cast<unsigned>(file.tile),
                                                   static_cast<unsigned>(file.tile), file.levels));
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    // The smaller levels take their samples from the same (larger) buffer: any will do, as
    // only level 0 is read.
    for (int level = 0; level < out.numLevels(); ++level) {
      out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
    }
  } else {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(height);
  }
}

// What `read` was refused with; empty when it was not.
template <typename Read>
std::string refusalOf(Read read) {
  try {
    read();
  } catch (const ImageError& error) {
    return error.what();
  }
  return {};
}

// fxhost's OpenEXR reader gives the pixels and metadata OpenImageIO's reader gives for every file
// it takes (each kind of channels, sample type, compression, tiling, row order and data window),
// and leaves the rest to it; the size in the header is the data window's for all of them.
TEST(ExrCodecs, ReaderReadsWhatOpenImageIoRead) {
  ScratchFolder folder;
  const std::vector<std::string> rgba{"R", "G", "B", "A"};
  const Imath::Box2i inside(Imath::V2i(3, 5), Imath::V2i(31, 22));
  const Imath::Box2i beyond(Imath::V2i(-6, -4), Imath::V2i(45, 33));
  std::vector<ExrFile> files = {
      {"rgba half zip", rgba},
      {"rgba float zip", rgba, Imf::FLOAT},
      {"rgb", {"B", "G", "R"}},
      {"y", {"Y"}},
      {"ya float", {"Y", "A"}, Imf::FLOAT},
      {"data window inside", rgba, Imf::HALF, Imf::ZIP_COMPRESSION, 0, Imf::ONE_LEVEL,
       Imf::INCREASING_Y, inside},
      {"data window beyond", rgba, Imf::FLOAT, Imf::PIZ_COMPRESSION, 0, Imf::ONE_LEVEL,
       Imf::DECREASING_Y, beyond},
      {"tiled", rgba, Imf::HALF, Imf::ZIP_COMPRESSION, 16},
      {"tiled float offset",
       {"R", "G", "B"},
       Imf::FLOAT,
       Imf::PIZ_COMPRESSION,
       7,
       Imf::ONE_LEVEL,
       Imf::INCREASING_Y,
       inside},
      {"tiled mipmap", rgba, Imf::HALF, Imf::RLE_COMPRESSION, 8, Imf::MIPMAP_LEVELS},
      {"tiled random order",
       {"Y"},
       Imf::HALF,
       Imf::NO_COMPRESSION,
       9,
       Imf::ONE_LEVEL,
       Imf::RANDOM_Y},
      // Left to OpenImageIO's reader.
      {"other channels", {"R", "G", "B", "A", "Z"}},
      {"two channels", {"R", "G"}},
      {"layered", {"diffuse.R", "diffuse.G", "diffuse.B"}},
      {"mixed types", rgba},
      {"density", rgba},
      {"resolution unit", rgba},
      {"two parts", rgba},
  };
  for (const Imf::Compression compression :
       {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION, Imf::PIZ_COMPRESSION,
        Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
        Imf::DWAB_COMPRESSION}) {
    files.push_back({"compression", rgba, Imf::HALF, compression});
  }
  for (ExrFile& file : files) {
    const std::string name = file.name;
    file.mixed = name == "mixed types";
    file.twoParts = name == "two parts";
    file.attribute = name == "density"           ? "xDensity"
                     : name == "resolution unit" ? "ResolutionUnit"
                                                 : nullptr;
    file.ours = !(name == "other channels" || name == "two channels" || name == "layered" ||
                  file.mixed || file.twoParts || file.attribute != nullptr);
  }
  // Cut short: OpenImageIO's reader says what is wrong (with --accept-damaged too).
  writeExr(folder.file("whole.exr"), {"whole", rgba});
  const std::string whole = contents(folder.file("whole.exr"));
  writeFile(folder.file("cut.exr"), whole.substr(0, whole.size() - 40));

  int index = 0;
  for (const ExrFile& file : files) {
    const std::string path = folder.file("f" + std::to_string(index++) + ".exr");
    writeExr(path, file);
    const std::string what = std::string(file.name) + " " + std::to_string(file.compression);
    ImageMetadata theirs;
    theirs.resolutionUnit = "untouched";
    const RgbaImage reference = imageCodecs().decodeFile(path, path, {}, &theirs);
    ImageMetadata ours;
    ours.resolutionUnit = "untouched";
    const RgbaImage image = readImage(path, {}, &ours);
    EXPECT_EQ(image, reference) << what;
    EXPECT_EQ(ours.xResolution, theirs.xResolution) << what;
    EXPECT_EQ(ours.yResolution, theirs.yResolution) << what;
    EXPECT_EQ(ours.resolutionUnit, theirs.resolutionUnit) << what;
    EXPECT_EQ(ours.iccProfile, theirs.iccProfile) << what;
    EXPECT_EQ(exrCodecs().decodeFile(path, path, {}, nullptr).has_value(), file.ours) << what;
    // The header's size, by the OpenEXR library for every file.
    const ImageSize size = readImageSize(path);
    EXPECT_EQ(size.width, reference.width) << what;
    EXPECT_EQ(size.height, reference.height) << what;
    EXPECT_TRUE(exrCodecs().readSize(path).has_value()) << what;
    const std::string bytes = contents(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(readImageBytes(data, bytes.size(), what), reference) << what;
    EXPECT_EQ(exrCodecs().decodeBytes(data, bytes.size(), what, {}, nullptr).has_value(), file.ours)
        << what;
  }

  ImageReadOptions damaged;
  damaged.acceptDamaged = true;
  const std::string cut = folder.file("cut.exr");
  EXPECT_FALSE(exrCodecs().decodeFile(cut, cut, damaged, nullptr).has_value());
  const std::string ours = refusalOf([&] { (void)readImage(cut, damaged); });
  EXPECT_EQ(ours, refusalOf([&] { (void)imageCodecs().decodeFile(cut, cut, damaged, nullptr); }));
  EXPECT_NE(ours.find("damaged or truncated"), std::string::npos) << ours;
}

// A picture past the budget its reader opened is refused in OpenImageIO's words.
TEST(ExrCodecs, ReaderRefusesWhatOpenImageIoRefused) {
  ScratchFolder folder;
  const std::string path = folder.file("in.exr");
  writeExr(path, {"big", {"R", "G", "B", "A"}});
  ImageReadOptions small;
  small.maxPixels = 40 * 30 - 1;
  const std::string ours =
      refusalOf([&] { (void)exrCodecs().decodeFile(path, path, small, nullptr); });
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, refusalOf([&] { (void)imageCodecs().decodeFile(path, path, small, nullptr); }));
}

// Bytes sent on in order, as to standard output.
class StreamTarget final : public EncodeTarget {
 public:
  const std::string& path() const override { return path_; }
  bool writesThrough() const override { return true; }
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  void writeAt(const void*, size_t, int64_t) override { FAIL() << "a stream has no places"; }
  size_t readAt(void*, size_t, int64_t) override { return 0; }
  void checkInterrupted() override {}
  std::string bytes;

 private:
  std::string path_ = "stream.exr";
};

// Where the writer's date is, and the date taken out: "capDate", its type, size, 19 characters.
std::string withoutDate(std::string bytes) {
  const size_t at = bytes.find(std::string("capDate\0string\0\x13\0\0\0", 19));
  if (at == std::string::npos) return "no date in " + std::to_string(bytes.size()) + " bytes";
  const size_t date = at + 19;
  std::tm written{};
  if (strptime(bytes.substr(date, 19).c_str(), "%Y:%m:%d %H:%M:%S", &written) == nullptr) {
    return "no date: " + bytes.substr(date, 19);
  }
  bytes.replace(date, 19, 19, '-');
  return bytes;
}

// fxhost's OpenEXR writer gives the bytes OpenImageIO's writer gave with the same options, but
// for the date each writes, into a file and into a stream; what it does not take is OpenImageIO's.
TEST(ExrCodecs, WriterWritesWhatOpenImageIoWrote) {
  ScratchFolder folder;
  RgbaImage translucent = patternImage(61, 23);
  for (size_t i = 3; i < translucent.pixels.size(); i += 4) {
    translucent.pixels[i] = static_cast<uint8_t>(i * 37 / 4);
  }
  ImageMetadata resolution;
  resolution.xResolution = 300.0f;
  resolution.yResolution = 150.0f;
  resolution.resolutionUnit = "in";
  struct Case {
    const char* name;
    RgbaImage image;
    SampleDepth depth;
    const ImageMetadata* metadata;
    bool ours;
  };
  const Case cases[] = {
      {"default", translucent, SampleDepth::kDefault, nullptr, true},
      {"half", translucent, SampleDepth::kHalf, nullptr, true},
      {"float", translucent, SampleDepth::kFloat, nullptr, true},
      {"one pixel", patternImage(1, 1), SampleDepth::kDefault, nullptr, true},
      {"bands", patternImage(1500, 1000), SampleDepth::kDefault, nullptr, true},
      {"resolution", translucent, SampleDepth::kDefault, &resolution, false},
  };
  for (const Case& c : cases) {
    ImageWriteOptions options;
    options.depth = c.depth;
    options.metadata = c.metadata;
    EXPECT_EQ(exrWriterTakes("exr", options), c.ours) << c.name;
    const std::string file = folder.file("ours.exr");
    writeImage(file, c.image, options);
    StreamTarget ours;
    if (c.ours) exrCodecs().encode(ours, c.image, options);
    StreamTarget theirs;
    imageCodecs().encode(theirs, "exr", c.image, options);
    const std::string expected = withoutDate(theirs.bytes);
    EXPECT_TRUE(withoutDate(contents(file)) == expected) << c.name;
    if (c.ours) {
      EXPECT_TRUE(withoutDate(ours.bytes) == expected) << c.name;
    }
  }
  // The depths it does not take are OpenImageIO's, which refuses them.
  for (const SampleDepth depth : {SampleDepth::k8, SampleDepth::k16}) {
    ImageWriteOptions options;
    options.depth = depth;
    EXPECT_FALSE(exrWriterTakes("exr", options));
    EXPECT_THROW(checkOutputFormat(folder.file("deep.exr"), options), ImageError);
  }
}

// An OpenEXR in and out maps the OpenEXR codecs and no OpenImageIO; a PNG in and out neither.
TEST(ExrCodecs, ExrInAndOutMapsNoOpenImageIo) {
  ScratchFolder folder;
  const std::string png = folder.file("in.png");
  writeImage(png, patternImage(16, 12));
  const std::string exr = folder.file("in.exr");
  writeImage(exr, patternImage(16, 12));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool mapsExr;
  };
  const Case cases[] = {
      {"exr into exr",
       {"render", CROP_MODULE_PATH, "-q", "-i", exr, "-o", folder.file("o.exr"), "--set",
        "Left=3px"},
       true},
      {"png into exr",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o2.exr")},
       true},
      {"exr into png",
       {"render", CROP_MODULE_PATH, "-q", "-i", exr, "-o", folder.file("o.png")},
       true},
      {"png into png",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o2.png")},
       false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runRecordingLibraries(c.arguments);
    ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("libOpenImageIO"), std::string::npos) << c.name;
    EXPECT_EQ(outcome.err.find("libfxhost_images"), std::string::npos) << c.name;
    EXPECT_EQ(outcome.err.find("libfxhost_exr") != std::string::npos, c.mapsExr) << c.name;
    EXPECT_EQ(outcome.err.find("libOpenEXR") != std::string::npos, c.mapsExr) << c.name;
  }
}

// The program copied where no codecs are beside it: an OpenEXR out is one line naming where the
// OpenEXR codecs were looked for, exit code 1, and no file.
TEST(ExrCodecs, MissingLibraryIsOneErrorLine) {
  expectMissingLibraryIsOneErrorLine("out.exr", "libfxhost_exr.so");
}

}  // namespace
}  // namespace fxhost::test
