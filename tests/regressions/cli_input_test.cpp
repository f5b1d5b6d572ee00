// Bad input at fxhost's command line: files that are missing, cut short, not PNG or absurdly
// large, parameters the module does not have, values that do not parse, host settings no host
// uses, and outputs that cannot be written. Each must end the program with one line on stderr that
// says what is wrong and a non-zero exit, never a crash, and must leave the output as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using crop::test_support::fileText;

struct Outcome {
  int exitCode = -1;  // -1: did not exit normally (a signal)
  std::string err;
};

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// A well-formed RGBA header for a picture of this size, with a little pixel data that ends far
// too soon.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  std::string header = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string raw(64, '\0');
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;  // {dir} stands for the test's folder
  const char* says;               // a piece of the one line on stderr
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class CliBadInputTest : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    fxhost::RgbaImage picture = fxhost::RgbaImage::blank(8, 6);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
      picture.pixels[i] = static_cast<uint8_t>(i * 7);
    fxhost::writeImage((folder_ / "ok.png").string(), picture);
    const std::string ok = fileText(folder_ / "ok.png");
    writeFile(folder_ / "cut.png", ok.substr(0, ok.size() / 2));
    writeFile(folder_ / "text.png", "this is not a picture\n");
    writeFile(folder_ / "empty.png", "");
    writeFile(folder_ / "wide.png", pngHeaderOnly(40000, 2));
    writeFile(folder_ / "vast.png", pngHeaderOnly(20000, 20000));
    writeFile(folder_ / "long.png", pngHeaderOnly(30000, 8000));
    fxhost::writeImage((folder_ / "small.png").string(), fxhost::RgbaImage::blank(3, 2));
    writeFile(folder_ / "out.png", "the output of an earlier run");
  }

  std::vector<std::string> arguments() const {
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
      for (size_t at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}")) {
        arg.replace(at, 5, folder_.string());
      }
    }
    return args;
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }

  crop::test_support::ScratchFolder scratch_{"cli"};
  fs::path folder_;
};

TEST_P(CliBadInputTest, EndsWithOneMessageAndLeavesTheOutputAsItWas) {
  const std::set<std::string> before = listing();
  const Outcome outcome = runFxhost(arguments());
  EXPECT_GE(outcome.exitCode, 1) << "exit " << outcome.exitCode << ", stderr:\n" << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
  EXPECT_EQ(fileText(folder_ / "out.png"), "the output of an earlier run");
  EXPECT_EQ(listing(), before) << "files appeared or went";
}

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

std::string caseName(const ::testing::TestParamInfo<BadInput>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Fxhost, CliBadInputTest, ::testing::ValuesIn(kBadInputs), caseName);

}  // namespace
