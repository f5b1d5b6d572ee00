/*
 * Tests PNG reading and writing through readImage and writeImage, on files made with libpng,
 * assembled byte by byte or written by writeImage itself. For the valid forms, writeForm packs the
 * samples of sampleAt into a file while expectedImage turns the same samples into RGBA pixels, so
 * the two must stay in step. Damaged files are a small valid picture cut short or altered, and
 * oversized ones are headers built from hand-made chunks. Refusals are checked by message text as
 * well as exception type, so rewording a message means changing the tables here. Tests that make
 * files work in a ScratchFolder of their own, and the write tests also check what is left in it.
 */
#include "image_io.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "default_image.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

// A file that cannot be opened comes back as an empty vector, not as an error, so callers that
// index into the result check its size first or rely on a write that has just succeeded.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces whatever the path held. The stream's destructor flushes and closes the file, so the
// bytes can be read back as soon as this returns.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A PNG in any of its forms, written with libpng from raw samples.
struct PngForm {
  const char* name;
  // One of libpng's PNG_COLOR_TYPE values; with bitDepth it must form a pair the PNG format
  // allows, since libpng refuses others when the header is set.
  int colorType;
  // Bits per sample, not per pixel: 8-bit RGBA takes 32 bits a pixel.
  int bitDepth;
  bool transparency;  // a tRNS chunk
  bool interlaced;
};

// Names the case in test listings.
void PrintTo(const PngForm& c, std::ostream* os) { *os << c.name; }

// Samples stored per pixel. A palette pixel is a single index, so it counts as one although it
// stands for a whole colour; the default case is RGBA.
int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

constexpr int kPaletteSize = 16;  // or fewer, as the bit depth allows
// Depth 1 gives 2 entries, depth 2 gives 4, and depths 4 and 8 both give 16, so 8-bit palette
// files use only a small part of the index range.
int paletteSize(int bitDepth) { return std::min(kPaletteSize, 1 << bitDepth); }

// The red value differs for every index, so a wrong index shows up as a wrong colour. At index 15
// the entry is (240, 120, 131), so nothing leaves the byte range.
png_color paletteEntry(int index) {
  return {static_cast<png_byte>(index * 16), static_cast<png_byte>(255 - index * 9),
          static_cast<png_byte>((index * 77) % 256)};
}
uint8_t paletteAlpha(int index) { return static_cast<uint8_t>(index * 17); }
constexpr int kPaletteAlphaCount = 10;  // entries 10 and up are opaque
// Keeps at least one palette entry without a stored alpha, so the rule that entries past the end
// of a tRNS chunk are opaque is exercised too: 16 entries store 10 alphas, 4 entries would store
// 3.
int paletteAlphaCount(int bitDepth) {
  return std::min(kPaletteAlphaCount, paletteSize(bitDepth) - 1);
}

// Sample c of pixel (x, y), within the bit depth.
uint32_t sampleAt(int x, int y, int c, int bitDepth, int colorType) {
  // The largest value the depth can hold, 65535 at 16 bits and 1 at 1 bit.
  const uint32_t max = (1u << bitDepth) - 1;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Indices wrap at the palette size, not at the bit depth's range, because an index without a
    // palette entry would make the file invalid. Pixel (2, 1) gives 11 in a 16-entry palette and 3
    // in a 4-entry one.
    return static_cast<uint32_t>(x * 3 + y * 5) % static_cast<uint32_t>(paletteSize(bitDepth));
  }
  // Unsigned arithmetic, so overflow wraps in a defined way and the writer and the expectation get
  // the same noise on every platform.
  const uint32_t spread = static_cast<uint32_t>(x) * 9973u + static_cast<uint32_t>(y) * 7919u +
                          static_cast<uint32_t>(c) * 104729u;
  // Multiplication binds tighter than the shift: the product is formed first, then loses its low 7
  // bits before being reduced to the sample range.
  return (spread * 2654435761u >> 7) % (max + 1);
}

// The 8-bit value a stored sample must become. At 16 bits this rounds to nearest: 128 gives 65407
// / 65535 = 0 and 129 gives 65662 / 65535 = 1. At lower depths the maximum (1, 3, 15 or 255)
// divides 255, so the division leaves no remainder: 2 at depth 2 becomes 170.
uint8_t scaledSample(uint32_t v, int bitDepth) {
  if (bitDepth == 16) return static_cast<uint8_t>((v * 255 + 32767) / 65535);
  return static_cast<uint8_t>(v * 255 / ((1u << bitDepth) - 1));
}

// The colour key of a tRNS chunk for grey and RGB: pixel (1, 0)'s samples, so it occurs.
std::vector<uint32_t> colourKey(const PngForm& form) {
  // The key holds samples at the file's own depth, before any scaling. Both writeForm and
  // expectedImage derive it here, so they agree on which pixels are transparent.
  std::vector<uint32_t> key;
  for (int c = 0; c < channelsOf(form.colorType); ++c) {
    key.push_back(sampleAt(1, 0, c, form.bitDepth, form.colorType));
  }
  return key;
}

// Returns void because the fatal gtest assertions inside need it. They leave only this helper; the
// calling test carries on with whatever is at the path.
void writeForm(const std::string& path, const PngForm& form, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so the jump point has to be set before the first
  // call that writes. This branch then releases the libpng structures and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    FAIL() << "libpng failed writing " << form.name;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               form.bitDepth, form.colorType,
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (form.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < paletteSize(form.bitDepth); ++i) palette.push_back(paletteEntry(i));
    png_set_PLTE(png, info, palette.data(), paletteSize(form.bitDepth));
    if (form.transparency) {
      const int count = paletteAlphaCount(form.bitDepth);
      for (int i = 0; i < count; ++i) alphas.push_back(paletteAlpha(i));
      // For a palette, tRNS is a list of alphas matched to entries from index 0 on; entries beyond
      // the count stay opaque.
      png_set_tRNS(png, info, alphas.data(), count, nullptr);
    }
  } else if (form.transparency) {
    // Without a palette, tRNS names one colour that is fully transparent, and libpng takes it
    // through the colour argument in place of an alpha list.
    const std::vector<uint32_t> key = colourKey(form);
    png_color_16 colour{};
    if (form.colorType == PNG_COLOR_TYPE_GRAY) {
      colour.gray = static_cast<png_uint_16>(key[0]);
    } else {
      colour.red = static_cast<png_uint_16>(key[0]);
      colour.green = static_cast<png_uint_16>(key[1]);
      colour.blue = static_cast<png_uint_16>(key[2]);
    }
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  // Writes the chunks set so far, so the header, palette and transparency must all be in place by
  // now; PNG wants them ahead of the pixel data.
  png_write_info(png, info);

  const int channels = channelsOf(form.colorType);
  // Rounded up to whole bytes: 13 pixels of 1-bit grey take (13 + 7) / 8 = 2 bytes, and 13 pixels
  // of 16-bit RGB take 78.
  const size_t rowBytes = (static_cast<size_t>(width) * channels * form.bitDepth + 7) / 8;
  // The rows start out as zeros because packed samples are ORed into them, and the spare bits at
  // the end of a row stay 0.
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height),
                                          std::vector<png_byte>(rowBytes));
  for (int y = 0; y < height; ++y) {
    std::vector<png_byte>& row = rows[static_cast<size_t>(y)];
    // Position of the next sample in bits from the start of the row, restarted for each row since
    // PNG rows begin on a byte boundary.
    size_t bit = 0;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = sampleAt(x, y, c, form.bitDepth, form.colorType);
        if (form.bitDepth == 16) {
          // PNG stores 16-bit samples with the high byte first.
          row[bit / 8] = static_cast<png_byte>(v >> 8);
          row[bit / 8 + 1] = static_cast<png_byte>(v);
        } else if (form.bitDepth == 8) {
          row[bit / 8] = static_cast<png_byte>(v);
        } else {
          // Packed from the most significant bit.
          const size_t shift = 8 - form.bitDepth - bit % 8;
          // At depth 2 the third sample begins at bit 4, so the shift is 8 - 2 - 4 = 2 and it
          // lands in bits 3 and 2. The OR keeps the samples already placed in that byte.
          row[bit / 8] = static_cast<png_byte>(row[bit / 8] | (v << shift));
        }
        bit += static_cast<size_t>(form.bitDepth);
      }
    }
  }
  // libpng is handed the whole picture at once because an interlaced file goes over the rows in
  // several passes, which png_write_image handles itself. The rows must not be resized while these
  // pointers are in use.
  std::vector<png_bytep> rowPointers;
  for (auto& row : rows) rowPointers.push_back(row.data());
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// What a reader must make of writeForm's file, worked out from the samples.
RgbaImage expectedImage(const PngForm& form, int width, int height) {
  // Works from the samples alone and never opens the file, so a reading mistake cannot find its
  // way into the expectation.
  RgbaImage image = RgbaImage::blank(width, height);
  const std::vector<uint32_t> key = colourKey(form);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      std::vector<uint32_t> s;
      for (int c = 0; c < channelsOf(form.colorType); ++c) {
        s.push_back(sampleAt(x, y, c, form.bitDepth, form.colorType));
      }
      // Opaque unless the form says otherwise; the branches below overwrite this where the file
      // carries alpha.
      p[3] = 255;
      switch (form.colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
          const int index = static_cast<int>(s[0]);
          const png_color entry = paletteEntry(index);
          p[0] = entry.red;
          p[1] = entry.green;
          p[2] = entry.blue;
          // Entries past the stored alphas keep the 255 set above, as the PNG rule for a short
          // tRNS chunk demands.
          if (form.transparency && index < paletteAlphaCount(form.bitDepth))
            p[3] = paletteAlpha(index);
          break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          // Grey is spread over red, green and blue, so a grey pixel reads back with three equal
          // colour samples.
          p[0] = p[1] = p[2] = scaledSample(s[0], form.bitDepth);
          if (form.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) p[3] = scaledSample(s[1], form.bitDepth);
          break;
        default:
          for (int c = 0; c < 3; ++c) p[c] = scaledSample(s[static_cast<size_t>(c)], form.bitDepth);
          if (form.colorType == PNG_COLOR_TYPE_RGB_ALPHA) p[3] = scaledSample(s[3], form.bitDepth);
          break;
      }
      // The key is compared before scaling and on all samples together. At 16 bits, neighbouring
      // values that scale to the same 8-bit result must not turn transparent along with the key.
      // Palette forms are left out, since their transparency goes by index.
      if (form.transparency && form.colorType != PNG_COLOR_TYPE_PALETTE && s == key) p[3] = 0;
    }
  }
  return image;
}

class PngFormTest : public ::testing::TestWithParam<PngForm> {};

// Writes the form with libpng, reads it with readImage, and compares it with the pixels computed
// from the same samples.
TEST_P(PngFormTest, ReadsAsEightBitRgba) {
  const PngForm& form = GetParam();
  ScratchFolder folder;
  const std::string path = folder.file("form.png");
  constexpr int kWidth = 13;  // odd, so packed rows end inside a byte
  constexpr int kHeight = 9;
  writeForm(path, form, kWidth, kHeight);
  const RgbaImage expected = expectedImage(form, kWidth, kHeight);
  const RgbaImage image = readImage(path);
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Fatal on purpose of brevity: the first difference ends the test, where a reader that is
        // wrong throughout would otherwise report up to 13 × 9 × 4 = 468 failures.
        ASSERT_EQ(image.pixel(x, y)[c], expected.pixel(x, y)[c])
            << form.name << " pixel " << x << "," << y << " channel " << c;
      }
    }
  }
}

// The cases cover each colour type, with and without transparency where it applies, and three
// interlaced forms. The name of a case becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, PngFormTest,
    ::testing::Values(PngForm{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                      PngForm{"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
                      PngForm{"grey4_key", PNG_COLOR_TYPE_GRAY, 4, true, false},
                      PngForm{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
                      PngForm{"grey8_key", PNG_COLOR_TYPE_GRAY, 8, true, false},
                      PngForm{"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
                      PngForm{"grey16_key", PNG_COLOR_TYPE_GRAY, 16, true, false},
                      PngForm{"greyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                      PngForm{"greyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
                      PngForm{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
                      PngForm{"palette4_alpha", PNG_COLOR_TYPE_PALETTE, 4, true, false},
                      PngForm{"palette8_alpha", PNG_COLOR_TYPE_PALETTE, 8, true, false},
                      PngForm{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
                      PngForm{"rgb8_key", PNG_COLOR_TYPE_RGB, 8, true, false},
                      PngForm{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
                      PngForm{"rgb16_key", PNG_COLOR_TYPE_RGB, 16, true, false},
                      PngForm{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                      PngForm{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
                      PngForm{"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
                      PngForm{"grey16_interlaced", PNG_COLOR_TYPE_GRAY, 16, false, true},
                      PngForm{"palette1_interlaced", PNG_COLOR_TYPE_PALETTE, 1, false, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Every 16-bit value, against the rule for stored values (not linear light).
TEST(PngReadTest, SixteenBitSamplesScaleExactly) {
  ScratchFolder folder;
  const std::string path = folder.file("all16.png");
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    // 256 × 256 pixels are exactly 65536, one for each 16-bit value.
    png_set_IHDR(png, info, 256, 256, 16, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Two samples of two bytes each make 4 bytes a pixel.
    std::vector<png_byte> row(256 * 4);
    for (uint32_t y = 0; y < 256; ++y) {
      for (uint32_t x = 0; x < 256; ++x) {
        const uint32_t v = y * 256 + x;
        // Alpha runs the other way, so both channels pass through every value and hardly ever
        // agree; pixel (2, 1) holds 258 in grey and 65277 in alpha.
        const uint32_t alpha = 65535 - v;
        row[x * 4] = static_cast<png_byte>(v >> 8);
        row[x * 4 + 1] = static_cast<png_byte>(v);
        row[x * 4 + 2] = static_cast<png_byte>(alpha >> 8);
        row[x * 4 + 3] = static_cast<png_byte>(alpha);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
  const RgbaImage image = readImage(path);
  // Mismatches are counted and checked once, to keep a systematic error from printing tens of
  // thousands of failures.
  int wrong = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    // Undoes the layout used for writing: value v sits in column v % 256 of row v / 256.
    const uint8_t* p = image.pixel(static_cast<int32_t>(v % 256), static_cast<int32_t>(v / 256));
    // Rounds to the nearest step. No value falls exactly halfway, because the scale amounts to
    // dividing by 257, which is odd.
    const auto expected = static_cast<uint8_t>((v * 255 + 32767) / 65535);
    const auto expectedAlpha = static_cast<uint8_t>(((65535 - v) * 255 + 32767) / 65535);
    if (p[0] != expected || p[3] != expectedAlpha) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// Leaves small.png behind in the folder, which matters to a test that checks the folder's entries.
std::vector<uint8_t> smallPngBytes(ScratchFolder& folder) {
  const std::string path = folder.file("small.png");
  writeImage(path, patternImage(32, 24));
  return readBytes(path);
}

struct BadFile {
  const char* name;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> make;  // from a valid file
  // Everything that follows the quoted path in the message; it is compared whole, not searched
  // for.
  const char* why;
};

// Names the case in test listings.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class PngBadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(PngBadFileTest, RefusedWithTheFileNamed) {
  ScratchFolder folder;
  const std::string path = folder.file("bad.png");
  // The valid bytes are made afresh for every case and passed by value, so a case may change them
  // freely.
  writeBytes(path, GetParam().make(smallPngBytes(folder)));
  try {
    readImage(path);
    FAIL() << "read a bad file";
  } catch (const ImageError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read '" + path + "': " + GetParam().why);
  }
}

// The length must not exceed the size, since resize would then pad the file with zeros in place of
// cutting it.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// Where the first IDAT chunk's data begins: after the chunk's own length and type.
size_t firstIdatData(const std::vector<uint8_t>& bytes) {
  // Held as a string so that the chunk type can be searched for; zero bytes do not end the search.
  // The file must contain an IDAT chunk.
  const std::string text(bytes.begin(), bytes.end());
  return text.find("IDAT") + 4;
}

// The cuts fall on both sides of the 8-byte signature: with 4 bytes the file is not recognised as
// an image, with 8 it is a PNG that ends too early. A cut at 20 falls inside the header chunk,
// right after the width. The last 12 bytes are the whole IEND chunk (length, type and checksum,
// without data), so leaving them off or losing just the final byte tests the end of the file when
// the pixel data is complete.
INSTANTIATE_TEST_SUITE_P(
    Files, PngBadFileTest,
    ::testing::Values(
        BadFile{"empty", [](auto) { return std::vector<uint8_t>{}; }, "an empty file"},
        BadFile{"text",
                [](auto) {
                  const std::string text = "this is not a picture at all\n";
                  return std::vector<uint8_t>(text.begin(), text.end());
                },
                "not an image file in a format fxhost reads"},
        BadFile{"jpegStart",
                [](auto) { return std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}; },
                "not an image file in a format fxhost reads"},
        BadFile{"halfASignature", [](auto b) { return cut(b, 4); },
                "not an image file in a format fxhost reads"},
        BadFile{"signatureOnly", [](auto b) { return cut(b, 8); }, "truncated PNG file"},
        BadFile{"insideHeader", [](auto b) { return cut(b, 20); }, "truncated PNG file"},
        BadFile{"insidePixelData", [](auto b) { return cut(b, b.size() / 2); },
                "truncated PNG file"},
        BadFile{"beforeEnd", [](auto b) { return cut(b, b.size() - 12); }, "truncated PNG file"},
        BadFile{"lastByte", [](auto b) { return cut(b, b.size() - 1); }, "truncated PNG file"},
        BadFile{"pixelDataChecksumWrong",
                [](auto b) {
                  const size_t data = firstIdatData(b);
                  // The chunk's length is the big-endian number in the four bytes before its type,
                  // which puts it 8 to 5 bytes before the data.
                  const size_t length = size_t{b[data - 8]} << 24 | size_t{b[data - 7]} << 16 |
                                        size_t{b[data - 6]} << 8 | b[data - 5];
                  // The checksum follows directly after the data. Flipping one bit there leaves
                  // the pixel data intact, so the checksum is the only thing wrong.
                  b[data + length] ^= 0x40;
                  return b;
                },
                "damaged PNG file (IDAT: CRC error)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The CRC-32 that PNG puts on its chunks, computed bit by bit, with the register inverted at the
// start and the end.
uint32_t crc32Of(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Adds a complete chunk of length, type, data and checksum, so a file built from these fails for
// the reason under test and not for a bad checksum.
void appendChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  const auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const size_t typeStart = file.size();
  // Copies four characters and leaves out the terminating zero; the type must be at least that
  // long.
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  put32(crc32Of(file.data() + typeStart, file.size() - typeStart));
}

// A header claiming the size, followed by a token of pixel data: no picture behind it.
std::vector<uint8_t> claimedSize(uint32_t width, uint32_t height) {
  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  // Width and then height, each with the high byte first, as the header chunk stores them.
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(v >> shift));
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(file, "IEND", {});
  return file;
}

struct HugeCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  const char* why;
};

// Names the case in test listings.
void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class PngHugeTest : public ::testing::TestWithParam<HugeCase> {};

// The file has next to no pixel data, so getting the size message, and not one about the data,
// shows that the header alone led to the refusal.
TEST_P(PngHugeTest, RefusedBeforeReadingPixels) {
  ScratchFolder folder;
  const std::string path = folder.file("huge.png");
  writeBytes(path, claimedSize(GetParam().width, GetParam().height));
  try {
    readImage(path);
    FAIL() << "accepted a huge header";
  } catch (const ImageError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read '" + path + "': " + GetParam().why);
  }
}

// The limits are 32768 a side and 134217728 pixels in all. 32769 × 1 breaks only the first; 16385
// × 8192 = 134225920 keeps both sides within range and passes the total by 8192. A width of
// 0x80000000 is above the largest integer PNG allows, so it is reported as damage, not as a size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PngHugeTest,
    ::testing::Values(
        HugeCase{"tooWide", 32769, 1,
                 "image is 32769 x 1 pixels; at most 32768 wide and tall are accepted"},
        HugeCase{"tooTall", 1, 100000,
                 "image is 1 x 100000 pixels; at most 32768 wide and tall are accepted"},
        HugeCase{"largestSideTimesTwo", 32768, 32768,
                 "image is 32768 x 32768 pixels, more than 134217728 pixels in all (--max-pixels "
                 "raises the limit)"},
        HugeCase{"justOverPixelLimit", 16385, 8192,
                 "image is 16385 x 8192 pixels, more than 134217728 pixels in all (--max-pixels "
                 "raises the limit)"},
        // 1 bit a pixel in the file, 4 bytes a pixel decoded: the budget counts the latter.
        HugeCase{"oneBitBomb", 16384, 16384,
                 "image is 16384 x 16384 pixels, more than 134217728 pixels in all (--max-pixels "
                 "raises the limit)"},
        HugeCase{"beyondThirtyOneBits", 0x80000000u, 1,
                 "damaged PNG file (PNG unsigned integer out of range)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// At the limit the header is accepted; what follows is the (missing) data's problem.
TEST(PngReadTest, LargestAcceptedHeaderFailsOnItsDataOnly) {
  ScratchFolder folder;
  const std::string path = folder.file("limit.png");
  // 16384 × 8192 = 134217728 is exactly the pixel limit, so the limit itself counts as accepted.
  writeBytes(path, claimedSize(16384, 8192));
  try {
    readImage(path);
    FAIL() << "read pixels that are not there";
  } catch (const ImageError& error) {
    // Reading still has to fail, but the test asks only that neither size message appears, leaving
    // open how the lack of data is reported.
    EXPECT_EQ(std::string(error.what()).find("pixels in all"), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).find("at most"), std::string::npos) << error.what();
  }
}

TEST(PngReadTest, MissingFileNamesTheFileAndTheReason) {
  try {
    readImage("/nonexistent-folder/in.png");
    FAIL();
  } catch (const ImageError& error) {
    // The reason is the system's own text for a missing file, so it depends on the platform's
    // wording.
    EXPECT_STREQ(error.what(),
                 "cannot read '/nonexistent-folder/in.png': No such file or directory");
  }
}

TEST(PngReadTest, BuiltInPictureDecodes) {
  const RgbaImage image = defaultImage();
  EXPECT_EQ(image.width, 512);
  EXPECT_EQ(image.height, 341);
  bool opaque = true;
  // Folds the alpha of all 512 × 341 pixels into one flag, giving a single check at the end.
  for (size_t i = 3; i < image.pixels.size(); i += 4) opaque = opaque && image.pixels[i] == 255;
  EXPECT_TRUE(opaque);
}

TEST(PngWriteTest, RoundTripKeepsEveryByte) {
  ScratchFolder folder;
  RgbaImage image = patternImage(37, 11);
  // Alpha runs 3, 7, 11 up to 255 and then starts again at 3. It is never 0, so no pixel's colour
  // could be dropped as invisible.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = static_cast<uint8_t>(i);
  const std::string path = folder.file("out.png");
  writeImage(path, image);
  EXPECT_EQ(readImage(path), image);
  const std::vector<uint8_t> bytes = readBytes(path);
  // The two checks below read bytes 24 and 25, which a shorter file would not have. They come
  // after the signature (8), the header's length and type (8), and the width and height (8).
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes[24], 8) << "bit depth";
  EXPECT_EQ(bytes[25], PNG_COLOR_TYPE_RGB_ALPHA) << "colour type";
  // The finished file must be the only entry, so a temporary file left by the writer would fail
  // here.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.png"});
}

TEST(PngWriteTest, ReplacesAnExistingFileWhole) {
  ScratchFolder folder;
  const std::string path = folder.file("out.png");
  // The old content is no PNG and is far longer than a 5 × 4 picture, so reading the picture back
  // requires the new data to have taken its place.
  writeBytes(path, std::vector<uint8_t>(100000, 0x55));
  const RgbaImage image = patternImage(5, 4);
  writeImage(path, image);
  EXPECT_EQ(readImage(path), image);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.png"});
}

struct WriteFailure {
  const char* name;
  // A function and not a fixed string, because the scratch folder's path is known only once the
  // test runs.
  std::function<std::string(const ScratchFolder&)> path;
  // Only part of the message, unlike the reading cases, since the full text may contain the
  // scratch folder's path.
  const char* why;
};

// Names the case in test listings.
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class PngWriteFailureTest : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(PngWriteFailureTest, LeavesNothingBehind) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "existing-folder");
  // Taken after the folder is created, so that it counts as existing content and must still be
  // there after the failed write.
  const auto before = folder.entries();
  const std::string path = GetParam().path(folder);
  try {
    writeImage(path, patternImage(4, 4));
    FAIL() << "wrote to " << path;
  } catch (const HostError& error) {
    const std::string message = error.what();
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(message.rfind("cannot write '" + path + "': ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
  }
  EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, PngWriteFailureTest,
                         ::testing::Values(WriteFailure{"missingFolder",
                                                        [](const ScratchFolder& f) {
                                                          return f.file("no-such-folder/out.png");
                                                        },
                                                        "no-such-folder' does not exist"},
                                           WriteFailure{"pathIsAFolder",
                                                        [](const ScratchFolder& f) {
                                                          return f.file("existing-folder");
                                                        },
                                                        "a folder, not a file"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PngWriteTest, PixelsThatDoNotMatchTheSizeAreRefused) {
  ScratchFolder folder;
  RgbaImage image = patternImage(4, 4);
  // 4 × 4 pixels need 64 bytes; this leaves 63 while width and height still claim the full size.
  image.pixels.pop_back();
  EXPECT_THROW(writeImage(folder.file("out.png"), image), ImageError);
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace fxhost::test
