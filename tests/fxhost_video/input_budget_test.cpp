// Input that claims more than it is: headers declaring huge pictures or frames (refused from the
// header, the process's peak memory bounded), and files cut short or corrupt (refused naming the
// file, or rendered with a note under --accept-damaged).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "video_support.h"

// Handed to posix_spawn in measure, so that the child runs in the test's own environment.
extern char** environ;

namespace fxhost::test {
namespace {

using crop::test_support::fileText;

// The temporary stream is closed at the end of the statement, so the file is complete before
// another program opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Overwrites two bytes in place and never grows the string, so at + 1 must lie inside it and the
// value must fit 16 bits. 16000 (0x3e80) is stored as 80 3e when little, else as 3e 80.
void put16(std::string& bytes, size_t at, uint32_t value, bool little) {
  bytes[at + (little ? 0 : 1)] = static_cast<char>(value & 0xff);
  bytes[at + (little ? 1 : 0)] = static_cast<char>(value >> 8);
}

// A TIFF of one 64 x 64 grey picture, its directory first; `tags` replace or add entries.
std::string tiff(std::vector<std::array<uint32_t, 3>> tags, size_t pixelBytes = 64 * 64) {
  // Each entry is tag, type (3 is a 16-bit value, 4 a 32-bit one) and value. Together they
  // describe one uncompressed strip of 64 rows, 8 bits a pixel; the 0 for tag 273, the strip's
  // offset, is filled in below.
  std::vector<std::array<uint32_t, 3>> entries = {{256, 4, 64}, {257, 4, 64}, {258, 3, 8},
                                                  {259, 3, 1},  {262, 3, 1},  {277, 3, 1},
                                                  {273, 4, 0},  {278, 4, 64}, {279, 4, 64 * 64}};
  for (const auto& tag : tags) {
    bool replaced = false;
    for (auto& entry : entries) {
      if (entry[0] == tag[0]) entry = tag, replaced = true;
    }
    if (!replaced) entries.push_back(tag);
  }
  // TIFF wants a directory's entries in ascending tag order; the arrays compare by their first
  // element, the tag.
  std::sort(entries.begin(), entries.end());
  // Header, entry count, 12 bytes an entry, then the next directory's offset: the nine default
  // entries put the pixels at 8 + 2 + 108 + 4 = 122. It has to be computed after the tags are
  // merged, since an added entry moves the pixels.
  const uint32_t dataAt = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
  // Little-endian mark, the number 42 and the directory's offset, 8. The explicit length keeps the
  // zero bytes, at which a plain literal would end.
  std::string out("II*\0\x08\0\0\0", 8);
  const auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(static_cast<uint32_t>(entries.size()), 2);
  for (auto entry : entries) {
    // Strip offset (273) and tile offset (324) both point at the same pixel bytes, whatever value
    // the caller gave.
    if (entry[0] == 273 || entry[0] == 324) entry[2] = dataAt;
    // The count is 1 for each entry, so the value sits in the entry itself. A 16-bit value written
    // as four little-endian bytes still has its two bytes first, where a reader looks for them.
    le(entry[0], 2), le(entry[1], 2), le(1, 4), le(entry[2], 4);
  }
  // No further directory; makeDamaged overwrites this field to chain a second one.
  le(0, 4);
  for (size_t i = 0; i < pixelBytes; ++i) out.push_back(static_cast<char>(i * 3));
  return out;
}

// The JPEG with its first frame header's size replaced (and its marker, for a progressive one).
std::string patchJpeg(std::string bytes, uint32_t width, uint32_t height, int marker = -1) {
  // Starts after the two-byte start-of-image marker and steps from segment to segment. The bound
  // keeps the size fields, which end at at + 8, inside the string.
  for (size_t at = 2; at + 9 < bytes.size();) {
    const uint8_t m = static_cast<uint8_t>(bytes[at + 1]);
    const size_t length =
        (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    // Markers c0 to cf open a frame, except c4 (Huffman tables), c8 (reserved) and cc (arithmetic
    // coding conditions).
    if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      // Marker, length and sample precision take five bytes; the height comes before the width,
      // both big-endian.
      put16(bytes, at + 5, height, false);
      put16(bytes, at + 7, width, false);
      if (marker >= 0) bytes[at + 1] = static_cast<char>(marker);
      return bytes;
    }
    // A segment's length counts its own two bytes but not the two of the marker.
    at += 2 + length;
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

// fxhost run as a child; its exit code, stderr and peak resident memory (ru_maxrss, KB).
struct Measured {
  int exitCode = -1;
  std::string err;
  long peakKb = 0;
};

Measured measure(const ScratchFolder& folder, std::vector<std::string> arguments) {
  // Turns {render, -i, ...} into {program, render, module, render, -i, ...}; the erase then drops
  // the old subcommand at index 3. The list must not be empty, as its first element is read.
  arguments.insert(arguments.begin(), {FXHOST_PROGRAM, arguments[0], CROP_MODULE_PATH});
  arguments.erase(arguments.begin() + 3);
  const std::string errPath = folder.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so the child cannot wait for a terminal. Standard output stays the
  // test's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must not change from here until the
  // spawn; the list ends with a null pointer, as exec requires.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  Measured measured;
  if (posix_spawn(&child, FXHOST_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start fxhost";
    return measured;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child alone. RUSAGE_CHILDREN would give the largest of all
  // children waited for, the ffmpeg runs of makeBombs among them.
  wait4(child, &status, 0, &usage);
  // Death by a signal becomes 128 plus its number, 139 for a segmentation fault, so a crash cannot
  // pass for the exit code 1 of a refusal.
  measured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  measured.peakKb = usage.ru_maxrss;
  measured.err = fileText(errPath);
  return measured;
}

struct Bomb {
  const char* name;
  const char* file;  // made by makeBombs
  const char* output;
  std::vector<std::string> extra;
  const char* message;
};

// Writes small files whose headers claim far more than their data holds. Most start as a valid
// file from ffmpeg with only the size fields overwritten, so a reader gets as far as the size
// before anything else looks wrong.
void makeBombs(const ScratchFolder& folder) {
  const auto f = [&](const char* name) { return folder.file(name); };
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", f("small.jpg")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", f("small.exr")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", f("small.webp")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.2", f("small.gif")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.2", "-c:v", "png", f("small.mov")});
  const std::string jpeg = fileText(f("small.jpg"));
  writeBytes(f("baseline.jpg"), patchJpeg(jpeg, 32768, 32768));
  writeBytes(f("progressive.jpg"), patchJpeg(jpeg, 32768, 32768, 0xc2));
  writeBytes(f("progressive65500.jpg"), patchJpeg(jpeg, 65500, 65500, 0xc2));
  std::string png = fileText(FXHOST_DEFAULT_PICTURE);
  // The width is at 16, after the signature (8), the chunk's length (4) and its type (4), with the
  // height behind it; both become 0x7fff, 32767.
  png.replace(16, 8, std::string("\x00\x00\x7f\xff\x00\x00\x7f\xff", 8));
  uint32_t crc = 0xffffffffu;  // IHDR's checksum, over its type and data
  // Bytes 12 to 28 are the chunk's type and its 13 bytes of data. The checksum at 29, stored high
  // byte first, has to match them, or a reader that verifies it would stop there and not at the
  // size.
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(png[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  writeBytes(f("huge.png"), png);
  std::string gif = fileText(f("small.gif"));
  put16(gif, 6, 16000, true);
  put16(gif, 8, 8000, true);
  writeBytes(f("screen.gif"), gif);
  // Read afresh, so that the screen keeps its 64 x 48 and only the frame is oversized.
  gif = fileText(f("small.gif"));
  // The search for the image separator starts after the 13 bytes of header and screen descriptor
  // and after the global colour table, if its flag is set: a size field of 7 means 3 << 8 = 768
  // bytes. A colour of value 0x2c would otherwise be taken for the separator.
  const size_t frame =
      gif.find('\x2c', 13 + (static_cast<uint8_t>(gif[10]) & 0x80 ? 3u << ((gif[10] & 7) + 1) : 0));
  put16(gif, frame + 5, 16000, true);
  put16(gif, frame + 7, 8000, true);
  writeBytes(f("frame.gif"), gif);
  // The picture stays 64 x 64 and only the tile (322 and 323 are its width and height) is huge, so
  // a check of the picture's size alone would let it through.
  writeBytes(f("tiles.tif"),
             tiff({{322, 4, 1u << 20}, {323, 4, 1u << 20}, {324, 4, 0}, {325, 4, 64}}));
  writeBytes(f("strips.tif"), tiff({{279, 4, 1u << 31}}));
  writeBytes(f("size.tif"), tiff({{256, 4, 30000}, {257, 4, 30000}, {278, 4, 30000}}));
  std::string exr = fileText(f("small.exr"));
  // The attribute's name and type take 17 bytes with their zeros, its length 4. Then come xMin,
  // yMin, xMax and yMax; the loop sets the last two to 0x752f = 29999, and as the bounds are
  // inclusive that declares 30000 pixels from 0.
  const size_t window = exr.find(std::string("dataWindow\0box2i\0", 17)) + 17 + 4;
  for (int i = 0; i < 2; ++i) exr.replace(window + 8 + 4 * i, 4, std::string("\x2f\x75\0\0", 4));
  writeBytes(f("window.exr"), exr);
  std::string webp = fileText(f("small.webp"));
  // RIFF header (12), chunk header (8), frame tag (3) and start code (3) put the width at 26. It
  // has 14 bits: 16383 fills them and leaves the two scaling bits above at zero.
  put16(webp, 26, 16383, true);
  put16(webp, 28, 16383, true);
  writeBytes(f("vp8.webp"), webp);
  // Two bytes stand where a 4:2:0 frame of this size needs 16000 x 8000 x 1.5 = 192,000,000.
  writeBytes(f("frame.y4m"), std::string("YUV4MPEG2 W16000 H8000 F25:1 C420jpeg\nFRAME\n\x10\x10"));
  std::string mov = fileText(f("small.mov"));
  // The search starts at the sample description box, so that it finds the codec's entry there.
  // Width and height are 28 and 30 bytes from the entry's type, big-endian; the PNG frames
  // themselves stay 64 x 48.
  const size_t entry = mov.find("png ", mov.find("stsd"));
  put16(mov, entry + 28, 16000, false);
  put16(mov, entry + 30, 8000, false);
  writeBytes(f("entry.mov"), mov);
}

class InputBudgetBomb : public ::testing::TestWithParam<Bomb> {};

TEST_P(InputBudgetBomb, RefusedFromTheHeaderWithBoundedMemory) {
  ScratchFolder folder;
  makeBombs(folder);
  const Bomb& bomb = GetParam();
  std::vector<std::string> arguments = {"render", "-i", folder.file(bomb.file), "-o",
                                        folder.file(bomb.output)};
  arguments.insert(arguments.end(), bomb.extra.begin(), bomb.extra.end());
  const Measured measured = measure(folder, arguments);
  EXPECT_EQ(measured.exitCode, 1) << measured.err;
  EXPECT_TRUE(contains(measured.err, "cannot read '" + folder.file(bomb.file) + "': "))
      << measured.err;
  EXPECT_TRUE(contains(measured.err, bomb.message)) << measured.err;
  // Exactly one line on stderr: a decoder's own warnings beside the refusal would fail this.
  EXPECT_EQ(std::count(measured.err.begin(), measured.err.end(), '\n'), 1) << measured.err;
  // The libraries alone take about 140 MB; what a header claims would take gigabytes.
  EXPECT_LT(measured.peakKb, 300 * 1024) << bomb.name;
}

// The default limit is 134217728 pixels (2^27). 16000 x 8000 is 128,000,000, just below it, so
// those cases need a lower --max-pixels to be refused. gifFrame uses 100000 and not 1000, because
// its 64 x 48 screen of 3072 pixels must pass for the frame to be what is refused. The 65500 case
// exceeds both limits and expects the message about the longest side.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputBudgetBomb,
    ::testing::Values(
        Bomb{"png", "huge.png", "o.png", {}, "32767 x 32767 pixels, more than 134217728"},
        Bomb{"jpegBaseline", "baseline.jpg", "o.png", {}, "32768 x 32768 pixels, more than"},
        Bomb{"jpegProgressive",
             "progressive.jpg",
             "o.png",
             {"--max-pixels", "1000"},
             "32768 x 32768 pixels, more than 1000"},
        Bomb{"jpegProgressiveWide",
             "progressive65500.jpg",
             "o.png",
             {},
             "65500 x 65500 pixels; at most 32768"},
        Bomb{"gifScreen",
             "screen.gif",
             "o.mkv",
             {"--max-pixels", "1000"},
             "16000 x 8000 pixels, more than 1000"},
        Bomb{"gifFrame",
             "frame.gif",
             "o.mkv",
             {"--max-pixels", "100000"},
             "16000 x 8000 pixels, more than 100000"},
        Bomb{"tiffTiles", "tiles.tif", "o.png", {}, "tile is declared 1048576 x 1048576"},
        Bomb{"tiffStrips", "strips.tif", "o.png", {}, "a strip or tile of 2147483648 bytes"},
        Bomb{"tiffSize", "size.tif", "o.png", {}, "30000 x 30000 pixels, more than"},
        Bomb{"exr", "window.exr", "o.png", {}, "30000 x 30000 pixels, more than"},
        Bomb{"webp", "vp8.webp", "o.png", {}, "16383 x 16383 pixels, more than"},
        Bomb{"y4m",
             "frame.y4m",
             "o.mkv",
             {"--max-pixels", "1000"},
             "16000 x 8000 pixels, more than 1000"},
        Bomb{"mov",
             "entry.mov",
             "o.mkv",
             {"--max-pixels", "1000"},
             "16000 x 8000 pixels, more than 1000"}),
    [](const auto& test) { return std::string(test.param.name); });

// A clip whose frames decode to RGBA (PNG in MOV; a still PNG read as a one-frame clip) renders.
TEST(InputBudget, ClipsThatDecodeToRgbaRender) {
  ScratchFolder folder;
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.2,format=rgba", "-c:v", "png",
          folder.file("rgba.mov")});
  // The macro is wrapped in std::string so that both pairs have one type, which the braced list
  // needs.
  for (const auto& [in, out] :
       {std::pair{folder.file("rgba.mov"), folder.file("out.mkv")},
        std::pair{std::string(FXHOST_DEFAULT_PICTURE), folder.file("o.mp4")}}) {
    const Outcome outcome = fxhost({"render", "-i", in, "-o", out, "-q"});
    EXPECT_EQ(outcome.exitCode, 0) << in << ": " << outcome.err;
    EXPECT_FALSE(probe(out, "v:0", "stream=width").empty());
  }
}

// OpenImageIO's scan-line reading of a tiled file divides by zero: tiles are read as tiles.
TEST(InputBudget, TiledOpenExrRenders) {
  ScratchFolder folder;
  // 100 x 70 is no multiple of the 32 x 16 tile, so the last column and row of tiles are only
  // partly filled: 4 pixels wide and 6 high.
  const Outcome made = run(OIIOTOOL_PROGRAM, {"--pattern", "checker", "100x70", "4", "--tile", "32",
                                              "16", "-d", "half", "-o", folder.file("tiled.exr")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const Outcome outcome =
      fxhost({"render", "-i", folder.file("tiled.exr"), "-o", folder.file("o.png"), "-q"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // Comparing the pictures catches tiles that are misplaced or lost in a render that still exits
  // with 0.
  const Outcome compared =
      run(OIIOTOOL_PROGRAM, {folder.file("tiled.exr"), folder.file("o.png"), "--diff"});
  EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
}

struct Damage {
  const char* name;
  const char* file;
  const char* output;
  const char* message;
  // Whether --accept-damaged gives a picture; else the decoder's own refusal names the file.
  bool acceptedRenders = true;
};

void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void makeDamaged(const ScratchFolder& folder) {
  const auto f = [&](const char* name) { return folder.file(name); };
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1", f("whole.jpg")});
  const std::string jpeg = fileText(f("whole.jpg"));
  writeBytes(f("half.jpg"), jpeg.substr(0, jpeg.size() / 2));
  const std::string grey = tiff({});
  // Leaves 2096 of the strip's 4096 bytes, with the directory intact.
  writeBytes(f("half.tif"), grey.substr(0, grey.size() - 2000));
  ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=s=64x48:rate=25:duration=4", "-c:v", "ffv1", f("whole.mkv")});
  const std::string mkv = fileText(f("whole.mkv"));
  writeBytes(f("short.mkv"), mkv.substr(0, mkv.size() / 3));
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.2", f("whole.gif")});
  const std::string gif = fileText(f("whole.gif"));
  writeBytes(f("short.gif"), gif.substr(0, gif.size() - 40));  // inside the last frame
  // The RIFF header made to count what is left: only the image chunk tells the cut.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", f("whole.webp")});
  std::string webp = fileText(f("whole.webp"));
  // Rounded down to an even length, as RIFF pads its chunks to even sizes.
  webp.resize(webp.size() / 2 & ~size_t{1});
  // The RIFF size leaves out the first 8 bytes, its own tag and the size field.
  put32(webp, 4, static_cast<uint32_t>(webp.size() - 8));
  writeBytes(f("short.webp"), webp);
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", f("whole.exr")});
  const std::string exr = fileText(f("whole.exr"));
  writeBytes(f("short.exr"), exr.substr(0, exr.size() * 2 / 3));
  // Two directories, the second's strip cut short: the first alone is whole.
  std::string two = tiff({});
  // The second directory will begin where the first file ends, at 122 + 4096 = 4218.
  const size_t second = two.size();
  std::string next = tiff({});
  // Offset 118 holds the next directory's offset, after the nine entries that tiff({}) writes. The
  // 9 here and below must follow any change to its default entries.
  put32(two, 8 + 2 + 12 * 9, static_cast<uint32_t>(second));
  for (size_t at = 8 + 2; at < 8 + 2 + 12 * 9; at += 12) {
    // 273 is 0x0111, stored low byte first as 17 and 1.
    if (static_cast<uint8_t>(next[at]) == 273 % 256 && next[at + 1] == 273 / 256) {
      // Offsets count from the start of the joined file. The second part loses its 8-byte header,
      // so its strip begins at 4218 + 2 + 108 + 4 = 4332.
      put32(next, at + 8, static_cast<uint32_t>(second + 2 + 12 * 9 + 4));
    }
  }
  writeBytes(f("second.tif"), two + next.substr(8, next.size() - 8 - 1000));
}

class InputDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(InputDamage, RefusedUnlessAcceptedThenNoted) {
  ScratchFolder folder;
  makeDamaged(folder);
  const Damage& damage = GetParam();
  const std::string in = folder.file(damage.file);
  const std::string out = folder.file(damage.output);
  // The refusal runs first and must leave no output, so the file found after the accepted run can
  // only come from that run.
  const Outcome refused = fxhost({"render", "-i", in, "-o", out});
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_TRUE(contains(refused.err, "'" + in + "'")) << refused.err;
  EXPECT_TRUE(contains(refused.err, damage.message)) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  const Outcome accepted = fxhost({"render", "-i", in, "-o", out, "--accept-damaged"});
  if (!damage.acceptedRenders) {
    EXPECT_EQ(accepted.exitCode, 1) << accepted.err;
    EXPECT_TRUE(contains(accepted.err, "cannot read '" + in + "'")) << accepted.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    return;
  }
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  // The text that explained the refusal must come back as the note, beside the option's name.
  EXPECT_TRUE(contains(accepted.err, damage.message)) << accepted.err;
  EXPECT_TRUE(contains(accepted.err, "--accept-damaged")) << accepted.err;
  EXPECT_TRUE(std::filesystem::exists(out));
}

// Strips and directories are numbered from 0: "0 of 1" is the only strip and "directory 1" the
// second one. That last case fails if only the first directory is checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputDamage,
    ::testing::Values(Damage{"jpeg", "half.jpg", "o.png", "no end-of-image marker"},
                      Damage{"tiff", "half.tif", "o.png", "stops inside strip or tile 0 of 1"},
                      Damage{"mkv", "short.mkv", "o.mkv", "is damaged or cut short"},
                      Damage{"gif", "short.gif", "o.mkv", "the file ends inside frame"},
                      Damage{"webp", "short.webp", "o.png", "ends inside its VP8 chunk", false},
                      Damage{"exr", "short.exr", "o.png", "the file ends inside its chunk", false},
                      Damage{"tiffSecondDirectory", "second.tif", "o.png",
                             "stops inside strip or tile 0 of 1 of its directory 1"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace fxhost::test
