// Bad input at fxhost's command line: files that are missing, cut short, not pictures or absurdly
// large (decompression bombs), parameters the module does not have, values that do not parse, host
// settings no host uses, and outputs that cannot be written. Each must end the program with one
// line on stderr that says what is wrong and a non-zero exit, never a crash, and must leave the
// output as it was. Then the outputs that are not plain files (devices, FIFOs, symlinks, hard
// links, files with their own mode, names as long as the system allows) and signals during the
// write: each is written as ordinary tools write it, and no temporary file stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using crop::test_support::fileText;

// What runFxhost keeps of one run. The -1 also makes a crash fail the tests below, since they ask
// for an exit code of 1 or more, or for one exact value.
struct Outcome {
  int exitCode = -1;  // -1: did not exit normally (a signal)
  std::string err;
};

// The temporary stream truncates an existing file in place and is closed at the end of the
// statement, so a program started next reads the complete bytes. Binary mode and the string's own
// length keep the zero bytes inside the PNG data.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs fxhost to its end and keeps only its exit code and stderr. Tests that need stdout, a real
// standard input or the process while it is running start the program themselves.
Outcome runFxhost(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FXHOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  crop::test_support::RunOptions options;
  options.stdinFromNull = true;
  options.discardStdout = true;
  const auto run = crop::test_support::runProgram(argv, options);
  Outcome outcome;
  outcome.exitCode = run.exitCode;
  outcome.err = run.err;
  return outcome;
}

// PNG stores its integers with the highest byte first. The casts keep the low eight bits of each
// shift: 40000 is 0x00009C40 and gives 00 00 9C 40. The result has four bytes even when some are
// zero, because it is built from a list of characters and not from a C string.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG chunk is length, type, data and CRC. The type must have four characters.
std::string pngChunk(const std::string& type, const std::string& data) {
  // The CRC covers the type and the data but not the length, while the length counts the data
  // alone. Joining type and data first lets one crc32 call cover both; an empty IEND chunk thus
  // has length 0 and takes 12 bytes in all.
  const std::string body = type + data;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// A well-formed RGBA header for a picture of this size, with a little pixel data that ends far
// too soon.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  // The explicit length 5 is needed because the literal holds zero bytes; without it the string
  // would end after the second byte. With two 4-byte sizes the header comes to the 13 bytes PNG
  // demands.
  std::string header = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // 64 bytes fill no picture used here: an RGBA row of 40000 pixels alone takes 1 + 160000 bytes.
  std::string raw(64, '\0');
  // compress reads this variable as the capacity of the buffer and overwrites it with the length
  // it produced. compressBound gives the worst case, so the buffer cannot be too small.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  // Cut to the real length, or the IDAT chunk would carry unused zero bytes after the zlib stream
  // and count them in its length and CRC.
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

// An interlaced header of this size and nothing much after it: 57 bytes.
std::string interlacedHeaderOnly(uint32_t width, uint32_t height) {
  // Differs from the header in pngHeaderOnly only in the last byte, the interlace method, where 1
  // selects Adam7.
  const std::string header = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x01", 5);
  // The 57 bytes are 8 for the signature, 12 + 13 for IHDR and 12 each for the empty IDAT and
  // IEND. The chunks have correct lengths and CRCs, so a reader has to judge the picture by its
  // declared size and the lack of data.
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", "") +
         pngChunk("IEND", "");
}

// A valid 1-bit grey PNG, all black, of side x side pixels: a few tens of kilobytes.
std::string oneBitPicture(uint32_t side) {
  // The first two of the five bytes are the bit depth, 1, and the colour type, 0 for grey.
  const std::string header = be32(side) + be32(side) + std::string("\x01\x00\x00\x00\x00", 5);
  // One filter byte for each row, then eight pixels to a byte, so side must be a multiple of 8.
  // For 16384 that is 16384 * 2049 = 33570816 bytes. Zeros serve as both filter type 0 and black
  // pixels, which makes the data valid as well as highly compressible.
  const std::string raw(static_cast<size_t>(side) * (1 + side / 8), '\0');
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  // Level 9 keeps the file small next to the picture it declares. Unlike the header-only files
  // this one is complete, so only its pixel count gives a reason to refuse it.
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

// One run that must fail. The folder's path is filled into args but not into says, so an expected
// message that quotes a path holds only its end, such as "nothing.png': No such file".
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // {dir} stands for the test's folder
  const char* says;               // a piece of the one line on stderr
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// GoogleTest builds a new fixture for each case, so the input files are made afresh each time and
// no case sees what another one did to the folder.
class CliBadInputTest : public ::testing::TestWithParam<BadInput> {
 protected:
  // Makes one usable picture, ok.png, and around it files that each break a different rule, so
  // that a case can be pinned to one particular message.
  void SetUp() override {
    folder_ = scratch_.path();
    fxhost::RgbaImage picture = fxhost::RgbaImage::blank(8, 6);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
      picture.pixels[i] = static_cast<uint8_t>(i * 7);
    fxhost::writeImage((folder_ / "ok.png").string(), picture);
    // Half of a genuine PNG still begins with the right signature, so it has to be reported as
    // truncated and not, like text.png, as a file of no known format.
    const std::string ok = fileText(folder_ / "ok.png");
    writeFile(folder_ / "cut.png", ok.substr(0, ok.size() / 2));
    writeFile(folder_ / "text.png", "this is not a picture\n");
    writeFile(folder_ / "empty.png", "");
    // 40000 x 2 is only 80000 pixels, so the limit of 32768 on a side is the one it breaks.
    writeFile(folder_ / "wide.png", pngHeaderOnly(40000, 2));
    // Each side is within 32768, but 20000 * 20000 = 400000000 pixels exceeds the limit of
    // 134217728.
    writeFile(folder_ / "vast.png", pngHeaderOnly(20000, 20000));
    // 30000 * 4000 = 120000000 pixels is within both limits, so this file has to fail for its
    // missing data. Its case asks only that the message names the file.
    writeFile(folder_ / "long.png", pngHeaderOnly(30000, 4000));
    // 16384 * 16384 = 268435456 pixels, twice the limit of 134217728.
    writeFile(folder_ / "interlaced-bomb.png", interlacedHeaderOnly(16384, 16384));
    // 8192 * 8192 = 67108864 pixels is within the limit, so this one must be refused because so
    // short a file cannot hold that many pixels.
    writeFile(folder_ / "interlaced-within.png", interlacedHeaderOnly(8192, 8192));
    writeFile(folder_ / "one-bit-bomb.png", oneBitPicture(16384));
    ::symlink("loop.png", (folder_ / "loop.png").c_str());
    fxhost::writeImage((folder_ / "small.png").string(), fxhost::RgbaImage::blank(3, 2));
    // Text and not a picture, so that even a successful render into this file would show up when
    // the test compares its content afterwards.
    writeFile(folder_ / "out.png", "the output of an earlier run");
  }

  // Returns the case's arguments with the folder's path filled in. The table is built before any
  // test has a folder, so it can only hold the placeholder.
  std::vector<std::string> arguments() const {
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
      // The search restarts at the beginning after each replacement and so handles several
      // placeholders in one argument. It ends only because the folder's own path does not contain
      // {dir}.
      for (size_t at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}")) {
        arg.replace(at, 5, folder_.string());
      }
    }
    return args;
  }

  // The names come from the directory entries and the links are not followed, so loop.png, which
  // points at itself, is listed like any other file.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }

  crop::test_support::ScratchFolder scratch_{"cli"};
  fs::path folder_;
};

// Runs for each row of kBadInputs.
TEST_P(CliBadInputTest, EndsWithOneMessageAndLeavesTheOutputAsItWas) {
  // Taken after SetUp and before the run, so the comparison at the end shows only what fxhost
  // itself added or removed.
  const std::set<std::string> before = listing();
  const Outcome outcome = runFxhost(arguments());
  // A program ended by a signal has -1 here and fails this check as surely as one that wrongly
  // succeeds with 0.
  EXPECT_GE(outcome.exitCode, 1) << "exit " << outcome.exitCode << ", stderr:\n" << outcome.err;
  // Exactly one line end: silence fails, and so does a second message or a usage text printed
  // after the first.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
  EXPECT_EQ(fileText(folder_ / "out.png"), "the output of an earlier run");
  // Compares names, not contents. It catches a temporary file left behind, and also the outputs
  // that some rows name but SetUp does not create, such as out.jpg, out.tif or plain out.
  EXPECT_EQ(listing(), before) << "files appeared or went";
}

// Each row becomes one test. The numbers depend on the files from SetUp: ok.png is 8 x 6, so its
// 48 pixels exceed a --max-pixels of 40, and Left=9px reaches past its width of 8. The name in
// render_output_name_too_long has 256 + 4 = 260 bytes, above the usual limit of 255. Changing a
// picture there means checking the rows that use it.
const BadInput kBadInputs[] = {
    // render
    {"render_missing_input",
     {"render", "-i", "{dir}/nothing.png", "-o", "{dir}/out.png"},
     "nothing.png': No such file"},
    {"render_empty_input",
     {"render", "-i", "{dir}/empty.png", "-o", "{dir}/out.png"},
     "empty.png': an empty file"},
    {"render_text_input",
     {"render", "-i", "{dir}/text.png", "-o", "{dir}/out.png"},
     "text.png': not an image file in a format fxhost reads"},
    {"render_cut_input",
     {"render", "-i", "{dir}/cut.png", "-o", "{dir}/out.png"},
     "cut.png': truncated PNG file"},
    {"render_too_wide",
     {"render", "-i", "{dir}/wide.png", "-o", "{dir}/out.png"},
     "40000 x 2 pixels; at most 32768"},
    {"render_too_many_pixels",
     {"render", "-i", "{dir}/vast.png", "-o", "{dir}/out.png"},
     "more than 134217728 pixels"},
    {"render_large_header_no_data",
     {"render", "-i", "{dir}/long.png", "-o", "{dir}/out.png"},
     "long.png'"},
    {"render_input_is_folder", {"render", "-i", "{dir}", "-o", "{dir}/out.png"}, "cannot read"},
    {"render_input_is_dev_null",
     {"render", "-i", "/dev/null", "-o", "{dir}/out.png"},
     "'/dev/null': an empty file"},
    {"render_input_empty_name",
     {"render", "-i", "", "-o", "{dir}/out.png"},
     "-i: the file name is empty"},
    {"render_background_empty_name",
     {"render", "-i", "{dir}/ok.png", "--background", "", "-o", "{dir}/out.png"},
     "--background: the file name is empty"},
    {"render_stdin_twice",
     {"render", "-i", "-", "--background", "-", "-o", "{dir}/out.png"},
     "standard input can be read only once"},
    // Decompression bombs: refused from the header, before the memory is taken.
    {"render_interlaced_bomb",
     {"render", "-i", "{dir}/interlaced-bomb.png", "-o", "{dir}/out.png"},
     "more than 134217728 pixels in all (--max-pixels raises the limit)"},
    {"render_interlaced_header_within_budget",
     {"render", "-i", "{dir}/interlaced-within.png", "-o", "{dir}/out.png"},
     "bytes cannot hold 8192 x 8192 pixels"},
    {"render_one_bit_bomb",
     {"render", "-i", "{dir}/one-bit-bomb.png", "-o", "{dir}/out.png"},
     "16384 x 16384 pixels, more than 134217728"},
    {"render_one_bit_bomb_with_a_lower_budget",
     {"render", "-i", "{dir}/ok.png", "--max-pixels", "40", "-o", "{dir}/out.png"},
     "8 x 6 pixels, more than 40 pixels"},
    {"render_max_pixels_malformed",
     {"render", "-i", "{dir}/ok.png", "--max-pixels", "many", "-o", "{dir}/out.png"},
     "--max-pixels: 'many' is not"},
    {"render_unknown_parameter",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Nope=3"},
     "no parameter 'Nope'"},
    {"render_malformed_value",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Left=abc"},
     "'abc' is not a decimal number"},
    {"render_value_without_name",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "=4"},
     "=4"},
    {"render_value_missing",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Left"},
     "expected NAME=VALUE"},
    {"render_value_out_of_range",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Left=150"},
     "outside the valid range"},
    {"render_value_too_large",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--allow-out-of-range", "--set",
      "Left=99999999999"},
     "Left=99999999999"},
    {"render_feather_exponent_out_of_range",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Edge Feather=1e9"},
     "outside the valid range -30000 to 30000"},
    {"render_feather_in_pixels",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Edge Feather=3px"},
     "only Left, Top, Right and Bottom take pixels"},
    {"render_pixels_malformed",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Left=apx"},
     "'a' is not a number of pixels"},
    {"render_pixels_beyond_the_layer",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Left=9px"},
     "outside the valid range 0 to 100"},
    {"render_aspect_malformed",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--aspect", "16/9"},
     "--aspect '16/9': expected W:H"},
    {"render_aspect_with_a_crop_value",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--aspect", "1:1", "--set", "Left=3"},
     "--aspect sets Left, Top, Right and Bottom"},
    {"render_flatten_unknown_colour",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--flatten", "purple"},
     "--flatten 'purple': expected a colour"},
    {"render_depth_unknown",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--depth", "12"},
     "--depth '12': expected 8, 16, half or float"},
    {"render_depth_the_format_lacks",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.jpg", "--depth", "16"},
     "jpeg files hold no 16-bit samples"},
    {"render_compression_out_of_range",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--compression", "10"},
     "--compression: '10' is not a zlib level, 0 to 9"},
    {"render_compression_for_tiff",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.tif", "--compression", "3"},
     "--compression sets PNG's zlib level"},
    {"render_origin_negative_says_why",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--origin", "-5,3"},
     "the margins X and Y are 0 or more"},
    {"render_feather_not_whole",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Edge Feather=2.5"},
     "Edge Feather=2.5"},
    {"render_zoom_not_a_switch",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Zoom=maybe"},
     "Zoom=maybe"},
    {"render_downsample_zero",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--downsample", "0/1"},
     "downsample factor 0/1"},
    {"render_downsample_malformed",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--downsample", "1/x"},
     "--downsample '1/x'"},
    {"render_pixel_aspect_malformed",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--pixel-aspect", "x"},
     "--pixel-aspect 'x'"},
    {"render_pixel_aspect_zero",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--pixel-aspect", "0/1"},
     "pixel aspect ratio 0/1"},
    {"render_still_codec_option",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--codec-opt", "crf=18"},
     "--codec-opt, --audio-codec, --no-audio, --threads, --frame-memory and --start-number apply "
     "to "
     "clips"},
    {"render_origin_negative",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--origin", "-1,2"},
     "--origin '-1,2'"},
    {"render_origin_huge",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--origin", "70000,0"},
     "too large"},
    {"render_unknown_format",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--format", "rgba"},
     "rgba"},
    {"render_background_not_png",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--background", "{dir}/text.png"},
     "text.png': not an image file in a format fxhost reads"},
    {"render_background_other_size",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--background", "{dir}/small.png"},
     "background frame is 3 x 2 pixels"},
    {"render_output_in_missing_folder",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/missing/out.png"},
     "cannot write"},
    {"render_output_under_a_file",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/ok.png/out.png"},
     "cannot write"},
    {"render_output_is_folder", {"render", "-i", "{dir}/ok.png", "-o", "{dir}"}, "cannot write"},
    {"render_output_folder_with_slash",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/"},
     "a folder, not a file name"},
    {"render_output_empty_name",
     {"render", "-i", "{dir}/ok.png", "-o", ""},
     "-o: the file name is empty"},
    {"render_output_unknown_extension",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.nosuch"},
     "fxhost writes no format 'nosuch'"},
    {"render_output_without_extension",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out"},
     "no extension to choose the format by"},
    {"render_stdout_without_format",
     {"render", "-i", "{dir}/ok.png", "-o", "-"},
     "standard output needs --output-format"},
    {"render_output_symlink_loop",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/loop.png"},
     "Too many levels of symbolic links"},
    {"render_output_name_too_long",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/" + std::string(256, 'n') + ".png"},
     "File name too long"},
    {"render_usage_points_at_render_help",
     {"render", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--format", "rgba"},
     "(see fxhost render --help)"},
    // gesture
    {"gesture_no_layer", {"gesture", "--drag", "1,2:3,4", "-o", "{dir}/out.png"}, "--layer WxH"},
    {"gesture_layer_zero", {"gesture", "--layer", "0x5", "-o", "{dir}/out.png"}, "'0x5'"},
    {"gesture_layer_malformed", {"gesture", "--layer", "abc", "-o", "{dir}/out.png"}, "'abc'"},
    {"gesture_missing_input",
     {"gesture", "-i", "{dir}/nothing.png", "-o", "{dir}/out.png"},
     "nothing.png': No such file"},
    {"gesture_text_input",
     {"gesture", "-i", "{dir}/text.png", "-o", "{dir}/out.png"},
     "not an image file in a format fxhost reads"},
    {"gesture_too_wide",
     {"gesture", "-i", "{dir}/wide.png", "-o", "{dir}/out.png"},
     "at most 32768"},
    {"gesture_drag_malformed",
     {"gesture", "--layer", "100x50", "--drag", "1,2:x", "-o", "{dir}/out.png"},
     "--drag: 'x'"},
    {"gesture_cursor_malformed",
     {"gesture", "--layer", "100x50", "--cursor", "5", "-o", "{dir}/out.png"},
     "--cursor: '5'"},
    {"gesture_zoom_exponent_zero",
     {"gesture", "--layer", "100x50", "--view-zoom", "0e5", "-o", "{dir}/out.png"},
     "--view-zoom: '0e5'"},
    {"gesture_zoom_zero",
     {"gesture", "--layer", "100x50", "--view-zoom", "0", "-o", "{dir}/out.png"},
     "--view-zoom: '0'"},
    {"gesture_pan_malformed",
     {"gesture", "--layer", "100x50", "--view-pan", "1", "-o", "{dir}/out.png"},
     "--view-pan: '1'"},
    {"gesture_unknown_parameter",
     {"gesture", "--layer", "100x50", "--set", "Bogus=1", "-o", "{dir}/out.png"},
     "no parameter 'Bogus'"},
    {"gesture_malformed_value",
     {"gesture", "--layer", "100x50", "--set", "Left=abc", "-o", "{dir}/out.png"},
     "'abc' is not a decimal number"},
    {"gesture_output_in_missing_folder",
     {"gesture", "--layer", "100x50", "--drag", "1,2:3,4", "-o", "{dir}/missing/v.png"},
     "cannot write"},
    // overlay
    {"overlay_missing_input",
     {"overlay", "-i", "{dir}/nothing.png", "-o", "{dir}/out.png"},
     "nothing.png': No such file"},
    {"overlay_cut_input",
     {"overlay", "-i", "{dir}/cut.png", "-o", "{dir}/out.png"},
     "truncated PNG file"},
    {"overlay_too_many_pixels",
     {"overlay", "-i", "{dir}/vast.png", "-o", "{dir}/out.png"},
     "more than 134217728 pixels"},
    {"overlay_window_zero",
     {"overlay", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--window", "0x0"},
     "--window: '0x0'"},
    {"overlay_zoom_negative",
     {"overlay", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--view-zoom", "-1"},
     "--view-zoom: '-1'"},
    {"overlay_unknown_parameter",
     {"overlay", "-i", "{dir}/ok.png", "-o", "{dir}/out.png", "--set", "Bogus=1"},
     "no parameter 'Bogus'"},
    {"overlay_output_under_a_file",
     {"overlay", "-i", "{dir}/ok.png", "-o", "{dir}/ok.png/v.png"},
     "cannot write"},
};

// GoogleTest appends this to the test's name in place of a running index. It accepts only letters,
// digits and underscores and demands that names be unique, which binds the name field of each row.
std::string caseName(const ::testing::TestParamInfo<BadInput>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Fxhost, CliBadInputTest, ::testing::ValuesIn(kBadInputs), caseName);

// Outputs that are not plain new files, each written as ordinary tools write it.
class CliOutputTargetTest : public ::testing::Test {
 protected:
  // The folder starts with in.png alone, which expectOnly takes for granted; a test names only the
  // files it adds.
  void SetUp() override {
    folder_ = scratch_.path();
    fxhost::RgbaImage picture = fxhost::RgbaImage::blank(8, 6);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
      picture.pixels[i] = static_cast<uint8_t>(i * 5 + 1);
    fxhost::writeImage((folder_ / "in.png").string(), picture);
  }

  // Renders in.png into `output`; the run must succeed.
  void render(const std::string& output, std::vector<std::string> more = {}) {
    // Arguments in more come after -o and its value. A failed ASSERT here returns from this helper
    // only, so the calling test continues with its own checks.
    std::vector<std::string> args{"render", "-i", (folder_ / "in.png").string(), "-o", output};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome outcome = runFxhost(args);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  }

  // Nothing but these names in the folder: no temporary file stayed.
  void expectOnly(std::set<std::string> names) const {
    // The comparison is for equality, so a file that has vanished fails it just as an extra one
    // does.
    names.insert("in.png");
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.insert(entry.path().filename());
    EXPECT_EQ(found, names);
  }

  // rfind from position 0 matches only at the start, so this looks at the signature and does not
  // decode the picture. That is enough to tell new output from the "old" the tests put there
  // first.
  static bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

  crop::test_support::ScratchFolder scratch_{"targets"};
  fs::path folder_;
};

// Moving a finished temporary file onto the link's own name would turn the link into a plain file
// and leave the target at "old"; the two checks after the first render catch one half of that
// each.
TEST_F(CliOutputTargetTest, ASymlinkIsFollowedAndStaysALink) {
  writeFile(folder_ / "target.png", "old");
  // The link's text is relative and is resolved from the folder the link lies in, not from the
  // working directory of the test.
  fs::create_symlink("target.png", folder_ / "link.png");
  render((folder_ / "link.png").string());
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.png"));
  EXPECT_TRUE(isPng(fileText(folder_ / "target.png")));
  // Dangling: the target is created where the link points.
  fs::create_symlink("made.png", folder_ / "dangling.png");
  render((folder_ / "dangling.png").string());
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.png"));
  EXPECT_TRUE(isPng(fileText(folder_ / "made.png")));
  expectOnly({"target.png", "link.png", "dangling.png", "made.png"});
}

// A rename over a.png would give that name a new file and leave b.png with the old one. Reading
// the result through b.png and comparing the two files' identity both detect this.
TEST_F(CliOutputTargetTest, HardLinksKeepSeeingOneFile) {
  writeFile(folder_ / "a.png", "old");
  fs::create_hard_link(folder_ / "a.png", folder_ / "b.png");
  render((folder_ / "a.png").string());
  EXPECT_TRUE(fs::equivalent(folder_ / "a.png", folder_ / "b.png"));
  EXPECT_TRUE(isPng(fileText(folder_ / "b.png")));
  expectOnly({"a.png", "b.png"});
}

TEST_F(CliOutputTargetTest, AnExistingFileKeepsItsMode) {
  // With the set-user-ID and set-group-ID bits: a change of owner after the mode would drop them.
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755), fs::perms(04755),
                               fs::perms(02755), fs::perms(06750)}) {
    // The order matters: on Linux a write by an unprivileged process can clear the set-ID bits, so
    // the mode is set after the content. The modes listed all let the owner write, which the next
    // round needs to overwrite the file.
    writeFile(folder_ / "out.png", "old");
    fs::permissions(folder_ / "out.png", mode);
    render((folder_ / "out.png").string());
    EXPECT_EQ(fs::status(folder_ / "out.png").permissions(), mode);
    EXPECT_TRUE(isPng(fileText(folder_ / "out.png")));
  }
  expectOnly({"out.png"});
}

TEST_F(CliOutputTargetTest, ANameAsLongAsTheSystemAllows) {
  // 251 + 4 = 255. A temporary name formed by adding a suffix to this one would be too long for
  // the system, so the output has to be written without relying on that.
  const std::string name = std::string(251, 'n') + ".png";  // 255 bytes
  render((folder_ / name).string());
  EXPECT_TRUE(isPng(fileText(folder_ / name)));
  expectOnly({name});
}

TEST_F(CliOutputTargetTest, DevicesAndFifosAreWrittenThroughNotReplaced) {
  // Through a link, so that a fault would replace the link, never the machine's /dev/null.
  fs::create_symlink("/dev/null", folder_ / "null.png");
  render((folder_ / "null.png").string());
  EXPECT_TRUE(fs::is_symlink(folder_ / "null.png"));
  // Looks at the device itself, in case the link was kept but its target was replaced.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  std::string received;
  // The reader has to run beside the render, because opening a FIFO for writing waits until
  // someone opens it for reading. It gets the end of the file once the writer has closed its end.
  std::thread reader([&] { received = fileText(folder_ / "pipe.png"); });
  render((folder_ / "pipe.png").string());
  // Only after the join is received complete and free for this thread to read.
  reader.join();
  EXPECT_TRUE(isPng(received));
  EXPECT_TRUE(fs::is_fifo(folder_ / "pipe.png"));
  expectOnly({"null.png", "pipe.png"});
}

TEST_F(CliOutputTargetTest, StandardInputAndOutput) {
  // A dash has no extension to choose a format by, so --output-format is required here; a row of
  // kBadInputs covers the refusal without it.
  std::vector<std::string> argv{FXHOST_PATH, "render",          "-i", "-", "-o",
                                "-",         "--output-format", "png"};
  crop::test_support::RunOptions options;
  // runFxhost would give the program an empty input and drop its output, so this test calls
  // runProgram with in.png as standard input and keeps stdout.
  options.stdinPath = (folder_ / "in.png").string();
  const auto run = crop::test_support::runProgram(argv, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The signature must be the very first bytes, so any message printed to stdout ahead of the
  // picture fails this too.
  EXPECT_TRUE(isPng(run.out));
  expectOnly({});
}

TEST_F(CliOutputTargetTest, AReadOnlyFolderRefusesWithoutLeavingAnything) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(folder_ / "shut");
  writeFile(folder_ / "shut" / "out.png", "old");
  // Mode 0555 takes away the right to create, rename or delete entries in the folder. out.png
  // keeps its own mode, so the refusal comes from the folder and not from the file.
  fs::permissions(folder_ / "shut", fs::perms(0555));
  const Outcome outcome = runFxhost({"render", "-i", (folder_ / "in.png").string(), "-o",
                                     (folder_ / "shut" / "out.png").string()});
  // Restored before the checks, because nothing in the folder could be deleted while it is
  // read-only.
  fs::permissions(folder_ / "shut", fs::perms(0755));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("Permission denied"), std::string::npos) << outcome.err;
  EXPECT_EQ(fileText(folder_ / "shut" / "out.png"), "old");
}

// A signal during the write: the work stops, the temporary file goes, the old output stays, and
// the program says so in one line and exits with 128 + the signal.
TEST_F(CliOutputTargetTest, SignalsDuringTheWriteLeaveNoTemporaryFile) {
  // Noise at the slowest PNG level: long enough to be caught writing.
  fxhost::RgbaImage noise = fxhost::RgbaImage::blank(2048, 2048);
  // The fixed seed gives the same picture in each run. The arithmetic wraps modulo 2^32, and the
  // top byte is used because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (uint8_t& byte : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  fxhost::ImageWriteOptions fast;
  // Level 0 stores the data without compressing it, so preparing the input is quick; only the
  // child's run at level 9 is meant to be slow.
  fast.compression = 0;
  fxhost::writeImage((folder_ / "noise.png").string(), noise, fast);
  // The old output is written again for each signal, so a round does not depend on the one before.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    writeFile(folder_ / "out.png", "the output of an earlier run");
    std::vector<std::string> args{FXHOST_PATH,
                                  "render",
                                  "-i",
                                  (folder_ / "noise.png").string(),
                                  "-o",
                                  (folder_ / "out.png").string(),
                                  "--compression",
                                  "9"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // child has been spawned. posix_spawn needs the null pointer at the end to find the end of the
    // list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Beside the test's folder and not inside it, as expectOnly would otherwise report it as a
    // stray file. It therefore has to be removed by hand below.
    const fs::path err = folder_ / ".." / (folder_.filename().string() + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // Spawned directly because the signal needs the process ID while the child is still working,
    // and runFxhost returns only the result of a finished run.
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool sawTemporary = false;
    // Up to 20000 rounds with a pause of a millisecond each, so at least 20 seconds before giving
    // up. The appearance of a .tmp file is the sign that the write has begun.
    for (int wait = 0; wait < 20000 && !sawTemporary; ++wait) {
      for (const auto& entry : fs::directory_iterator(folder_)) {
        sawTemporary = sawTemporary || entry.path().extension() == ".tmp";
      }
      // No pause once the file has been seen, so that the signal is sent while the write is still
      // going on.
      if (!sawTemporary) ::usleep(1000);
    }
    // EXPECT and not ASSERT: the test must go on to signal the child and wait for it, or the
    // process would be left running.
    EXPECT_TRUE(sawTemporary) << "never caught writing";
    ::kill(child, signal);
    int status = 0;
    // Besides collecting the status, this waits until the child has finished cleaning up, so the
    // message and the folder are read in their final state.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string said = fileText(err);
    fs::remove(err);
    // A child that was never seen writing may already have finished normally, so its exit status
    // and message say nothing about an interrupted write.
    if (sawTemporary) {
      // A process that dies of the signal's default action does not count as exited. This holds
      // only if the program handles the signal and then exits on its own.
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      // SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130, SIGHUP is 1 and gives 129.
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("interrupted by"), std::string::npos) << said;
    }
    EXPECT_EQ(fileText(folder_ / "out.png"), "the output of an earlier run");
    expectOnly({"noise.png", "out.png"});
  }
}

// The overlay and gesture commands take no --allow-out-of-range and must not suggest it.
TEST(CliMessagesTest, OnlyRenderSuggestsAllowOutOfRange) {
  crop::test_support::ScratchFolder scratch("messages");
  // Left=150 is beyond the range of 0 to 100 in both commands; the same mistake is made twice to
  // compare the advice that follows it.
  const Outcome gesture = runFxhost({"gesture", "--layer", "100x50", "--set", "Left=150"});
  EXPECT_NE(gesture.exitCode, 0);
  EXPECT_NE(gesture.err.find("outside the valid range"), std::string::npos) << gesture.err;
  EXPECT_EQ(gesture.err.find("allow-out-of-range"), std::string::npos) << gesture.err;
  // No input is given here, yet the complaint about the range is what stderr has to contain.
  const Outcome render = runFxhost({"render", "-o", scratch.file("out.png"), "--set", "Left=150"});
  EXPECT_NE(render.err.find("--allow-out-of-range passes it on"), std::string::npos) << render.err;
}

TEST(CliMessagesTest, VersionAndHelpForACommand) {
  // Default options, because this test reads both streams: version and help are expected on
  // stdout, the unknown command on stderr.
  crop::test_support::RunOptions options;
  const auto version = crop::test_support::runProgram({FXHOST_PATH, "--version"}, options);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("fxhost ", 0), 0u) << version.out;
  const auto help = crop::test_support::runProgram({FXHOST_PATH, "help", "render"}, options);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--trim"), std::string::npos);
  const auto unknown = crop::test_support::runProgram({FXHOST_PATH, "help", "nope"}, options);
  // A mistake in the command line itself exits with 2, whereas the refused write in
  // AReadOnlyFolderRefusesWithoutLeavingAnything exits with 1.
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown command 'nope'"), std::string::npos);
}

}  // namespace
