// fxhost render as a person runs it: a separate process, its exit code, its stderr, its files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "run_program.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

struct Outcome {
  // Stays -1 when the program could not be started, which no real exit status can be.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs fxhost with these arguments; its output goes to files outside `folder`'s listing.
Outcome runFxhost(const std::vector<std::string>& arguments) {
  // The program's path comes first, as argv[0], and the caller's arguments follow it.
  std::vector<std::string> all{FXHOST_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  crop::test_support::RunOptions options;
  options.stdinFromNull = true;
  const auto run = crop::test_support::runProgram(all, options);
  Outcome outcome;
  if (!run.started) {
    // ADD_FAILURE records the failure without returning; FAIL could not be used in a function that
    // returns a value. The recorded failure matters because an exit code of -1 would satisfy a
    // test that only wants a non-zero one.
    ADD_FAILURE() << "cannot start " << FXHOST_PROGRAM;
    return outcome;
  }
  // Follows the shell's convention for a process ended by a signal, so a segmentation fault,
  // signal 11, shows as 139 and never as 0.
  outcome.exitCode = run.killed() ? 128 + run.signal : run.exitCode;
  outcome.out = run.out;
  outcome.err = run.err;
  return outcome;
}

// A final newline adds no empty entry, and empty text gives an empty list. Blank lines elsewhere
// are kept, so they count when a test expects an exact number of lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

struct Failure {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;  // $IN, $OUT, $DIR stand for files of the test's folder
  const char* message;                 // the one line on stderr, after "fxhost render: "
};

// Names the case in test listings.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

std::string substituted(std::string text, const ScratchFolder& folder) {
  const std::pair<const char*, std::string> names[] = {{"$IN", folder.file("in.png")},
                                                       {"$OUT", folder.file("out.png")},
                                                       {"$TEXT", folder.file("notes.txt")},
                                                       {"$SMALL", folder.file("small.png")},
                                                       {"$DIR", folder.path().string()}};
  for (const auto& [name, value] : names) {
    // Replaces every occurrence, since a message may name the folder twice. The search starts
    // again from the front each time, so it ends only as long as no path contains its own
    // placeholder.
    for (size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, std::strlen(name), value);
    }
  }
  return text;
}

class RenderCliFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(RenderCliFailureTest, OneLineOnStderrAndNoOutputFile) {
  ScratchFolder folder;
  writeImage(folder.file("in.png"), patternImage(40, 30));
  // Half as wide as in.png, so it can serve as a background frame of the wrong size.
  writeImage(folder.file("small.png"), patternImage(20, 30));
  std::ofstream(folder.file("notes.txt")) << "not a picture\n";
  // Taken once the inputs exist, so that anything the program leaves behind, a partly written
  // output included, shows up as a difference.
  const auto before = folder.entries();

  // The module path is real in every case, so each failure comes from the arguments that follow
  // it.
  std::vector<std::string> arguments{"render", CROP_MODULE_PATH};
  for (const auto& argument : GetParam().arguments) {
    arguments.push_back(substituted(argument, folder));
  }
  const Outcome outcome = runFxhost(arguments);
  EXPECT_NE(outcome.exitCode, 0);
  // The list must hold exactly one entry, so an extra warning or a second line fails the test as
  // well as different wording. This also catches a crash that printed nothing, which the exit code
  // check alone would let pass.
  EXPECT_EQ(lines(outcome.err),
            std::vector<std::string>{"fxhost render: " + substituted(GetParam().message, folder)});
  EXPECT_EQ(folder.entries(), before);
}

// Errors in the value of --set, --pixel-aspect or --origin end with a pointer to --help, while
// those about files, frame sizes and the downsample factor do not. The --set rows carry the text
// of the parser's own error with the option in front, and a range error also names the switch that
// lifts it. Both numbers in the background row come from the fixtures: small.png is 20 x 30 and
// in.png 40 x 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderCliFailureTest,
    ::testing::Values(
        Failure{"unknownParameter",
                {"-i", "$IN", "-o", "$OUT", "--set", "Width=3"},
                "--set 'Width=3': the module declares no parameter 'Width' (it declares Left, "
                "Top, Right, Bottom, Zoom, Edge Feather) (see fxhost render --help)"},
        Failure{"outOfRange",
                {"-i", "$IN", "-o", "$OUT", "--set", "Left=150"},
                "--set 'Left=150': outside the valid range 0 to 100 (--allow-out-of-range "
                "passes it on) (see fxhost render --help)"},
        Failure{"featherOutOfRange",
                {"-i", "$IN", "-o", "$OUT", "--set", "Edge Feather=-30001"},
                "--set 'Edge Feather=-30001': outside the valid range -30000 to 30000 "
                "(--allow-out-of-range passes it on) (see fxhost render --help)"},
        Failure{"malformedPercent",
                {"-i", "$IN", "-o", "$OUT", "--set", "Top=1,5"},
                "--set 'Top=1,5': '1,5' is not a decimal number (see fxhost render --help)"},
        Failure{"malformedZoom",
                {"-i", "$IN", "-o", "$OUT", "--set", "Zoom=maybe"},
                "--set 'Zoom=maybe': 'maybe' is not on, off, 1 or 0 (see fxhost render --help)"},
        Failure{"missingInput",
                {"-i", "$DIR/absent.png", "-o", "$OUT"},
                "cannot read '$DIR/absent.png': No such file or directory"},
        Failure{"inputNotAPng",
                {"-i", "$TEXT", "-o", "$OUT"},
                "cannot read '$TEXT': not an image file in a format fxhost reads"},
        Failure{"backgroundOfAnotherSize",
                {"-i", "$IN", "-o", "$OUT", "--background", "$SMALL"},
                "the background frame is 20 x 30 pixels, the layer 40 x 30"},
        Failure{"unwritableOutput",
                {"-i", "$IN", "-o", "$DIR/no-such-folder/out.png"},
                "cannot write '$DIR/no-such-folder/out.png': the folder '$DIR/no-such-folder' does "
                "not exist"},
        Failure{"downsampleAboveOne",
                {"-i", "$IN", "-o", "$OUT", "--downsample", "3/2"},
                "horizontal downsample factor 3/2 is not a ratio between 0 (excluded) and 1"},
        Failure{
            "malformedRatio",
            {"-i", "$IN", "-o", "$OUT", "--pixel-aspect", "2:1"},
            "--pixel-aspect '2:1': expected a ratio N/D such as 1/2 (see fxhost render --help)"},
        Failure{
            "malformedOrigin",
            {"-i", "$IN", "-o", "$OUT", "--origin", "8"},
            "--origin '8': expected X,Y in whole pixels, such as 16,8 (see fxhost render --help)"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RenderCliTest, WithoutInputRendersTheBuiltInPicture) {
  ScratchFolder folder;
  const Outcome outcome =
      runFxhost({"render", CROP_MODULE_PATH, "-o", folder.file("out.png"), "--set", "Left=25"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const RgbaImage image = readImage(folder.file("out.png"));
  // The size of the built-in picture, which the columns tested below depend on.
  EXPECT_EQ(image.width, 512);
  EXPECT_EQ(image.height, 341);
  // Left=25 removes a quarter of 512 columns, 0 to 127, so column 127 is transparent and 128 is
  // the first one kept. Testing both sides of the edge catches a crop that is off by one.
  EXPECT_EQ(image.pixel(127, 100)[3], 0);
  EXPECT_EQ(image.pixel(128, 100)[3], 255);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.png"});
}

// bgra: the module's bytes, reordered to RGBA, are the file's.
TEST(RenderCliTest, KeptPixelsReachTheFileUnchanged) {
  ScratchFolder folder;
  RgbaImage layer = patternImage(60, 40);
  // Gives the pixels alphas of 3, 7, 11 and so on up to 255, then round again. With varied alpha,
  // a step that multiplied or divided colour by alpha on the way to the file would change bytes
  // and be noticed.
  for (size_t i = 3; i < layer.pixels.size(); i += 4)
    layer.pixels[i] = static_cast<uint8_t>(i % 256);
  writeImage(folder.file("in.png"), layer);
  // Edge Feather is set to 0 because the comparison needs a hard edge, where each pixel is either
  // kept whole or fully transparent.
  const Outcome outcome = runFxhost({"render", CROP_MODULE_PATH, "-i", folder.file("in.png"), "-o",
                                     folder.file("out.png"), "--set", "Left=10", "--set",
                                     "Bottom=50", "--set", "Edge Feather=0"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const RgbaImage out = readImage(folder.file("out.png"));
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      // Left=10 takes 6 of the 60 columns and Bottom=50 takes 20 of the 40 rows.
      const bool kept = x >= 6 && y < 20;
      if (kept) {
        // ASSERT rather than EXPECT, so a wrong picture stops at the first bad pixel instead of
        // reporting up to 2400 of them.
        ASSERT_EQ(std::memcmp(out.pixel(x, y), layer.pixel(x, y), 4), 0) << x << "," << y;
      } else {
        // Only alpha is checked here; the colour under a removed pixel is left open.
        ASSERT_EQ(out.pixel(x, y)[3], 0) << x << "," << y;
      }
    }
  }
}

TEST(RenderCliTest, EveryHostSettingTogether) {
  ScratchFolder folder;
  writeImage(folder.file("in.png"), patternImage(64, 48));
  writeImage(folder.file("bg.png"), patternImage(64, 48, 5));
  // The background has the full 64 x 48 size of the layer although rendering is at half size. Zoom
  // is given by the checkbox's label, as its own name is blank.
  const Outcome outcome = runFxhost({"render",
                                     CROP_MODULE_PATH,
                                     "-i",
                                     folder.file("in.png"),
                                     "-o",
                                     folder.file("out.png"),
                                     "--format",
                                     "vuya",
                                     "--field",
                                     "lower",
                                     "--downsample",
                                     "1/2",
                                     "--pixel-aspect",
                                     "4/3",
                                     "--background",
                                     folder.file("bg.png"),
                                     "--origin",
                                     "3,2",
                                     "--set",
                                     "Left=12.5",
                                     "--set",
                                     "Zoom=on"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const RgbaImage out = readImage(folder.file("out.png"));
  // Half of 64 x 48 is 32 x 24, and the origin 3,2 adds twice its own amount to each side length:
  // 6 columns and 4 rows. Only the size is checked, not the pixels.
  EXPECT_EQ(out.width, 32 + 6);
  EXPECT_EQ(out.height, 24 + 4);
}

TEST(RenderCliTest, OutOfRangeValuesPassWhenAllowed) {
  ScratchFolder folder;
  writeImage(folder.file("in.png"), patternImage(40, 30));
  // All four values lie outside what their controls allow. The test asks only that the run
  // succeeds quietly and writes its file, and makes no claim about the picture.
  const Outcome outcome =
      runFxhost({"render", CROP_MODULE_PATH, "-i", folder.file("in.png"), "-o",
                 folder.file("out.png"), "--allow-out-of-range", "--set", "Left=-20", "--set",
                 "Right=150", "--set", "Edge Feather=99999", "--set", "Zoom=5"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The outer parentheses are needed because the preprocessor would otherwise split the braces at
  // their comma and see too many macro arguments.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

TEST(RenderCliTest, HelpNamesEveryOptionAndItsUnits) {
  const Outcome outcome = runFxhost({"render", "--help"});
  // Asking for help counts as success, and the text is looked for on standard output, not on
  // stderr.
  EXPECT_EQ(outcome.exitCode, 0);
  for (const char* text : {"-i,--input",
                           "-o,--output",
                           "--set",
                           "NAME=VALUE",
                           "percent",
                           "whole pixels",
                           "on/off",
                           "--allow-out-of-range",
                           "--format",
                           "BT.601",
                           "16..235",
                           "16..240",
                           "--field",
                           "upper",
                           "lower",
                           "first",
                           "--downsample",
                           "N/D",
                           "--pixel-aspect",
                           "--background",
                           "mode 2",
                           "--origin",
                           "X,Y"}) {
    // A plain substring search, so layout and order may change freely. EXPECT lets one run list
    // every missing text.
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace fxhost::test

namespace fxhost::test {
namespace {

// The framing conveniences, end to end: pixels, --aspect, --trim, --flatten, formats by extension.
TEST(RenderCliFramingTest, PixelsAndTrimFromAJpegIntoOpenExr) {
  ScratchFolder folder;
  writeImage(folder.file("photo.jpg"), patternImage(40, 30));
  const Outcome outcome =
      runFxhost({"render", CROP_MODULE_PATH, "-i", folder.file("photo.jpg"), "-o",
                 folder.file("out.exr"), "--set", "Left=10px", "--set", "Top=3px", "--trim"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Pixel amounts are turned into percents of the matching side, and each conversion is reported
  // on stderr: 10 of 40 columns is 25 %, 3 of 30 rows is 10 %. A successful run is therefore not
  // silent here.
  EXPECT_EQ(lines(outcome.err),
            (std::vector<std::string>{"fxhost render: Left=10px is 25 % of the layer's 40 pixels",
                                      "fxhost render: Top=3px is 10 % of the layer's 30 pixels"}));
  const RgbaImage out = readImage(folder.file("out.exr"));
  // Trimming leaves 40 - 10 = 30 columns and 30 - 3 = 27 rows.
  EXPECT_EQ(out.width, 30);
  EXPECT_EQ(out.height, 27);
  // The first pixel is opaque only if the trim moved the kept area to the corner. Colours are not
  // compared, since JPEG input is lossy.
  EXPECT_EQ(out.pixel(0, 0)[3], 255);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"out.exr", "photo.jpg"}));
}

TEST(RenderCliFramingTest, AspectCentresTheLargestCropAndFlattenFillsTheRest) {
  ScratchFolder folder;
  writeImage(folder.file("in.png"), patternImage(40, 30));
  const Outcome square = runFxhost({"render", CROP_MODULE_PATH, "-i", folder.file("in.png"), "-o",
                                    folder.file("square.png"), "--aspect", "1:1", "--trim"});
  ASSERT_EQ(square.exitCode, 0) << square.err;
  const RgbaImage kept = readImage(folder.file("square.png"));
  // The largest square in a 40 x 30 layer has a side of 30, which leaves 10 columns to remove.
  EXPECT_EQ(kept.width, 30);
  EXPECT_EQ(kept.height, 30);
  // Centring takes 5 columns from each side, so the trimmed corner is the layer's pixel at column
  // 5. A crop taken from one side only would start at column 0 or 10.
  EXPECT_EQ(kept.pixel(0, 0)[0], patternImage(40, 30).pixel(5, 0)[0]);

  // The same crop without --trim keeps the 40 x 30 frame, so the removed columns remain and have
  // to be filled.
  const Outcome flat =
      runFxhost({"render", CROP_MODULE_PATH, "-i", folder.file("in.png"), "-o",
                 folder.file("flat.png"), "--aspect", "1:1", "--flatten", "white"});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  const RgbaImage filled = readImage(folder.file("flat.png"));
  ASSERT_EQ(filled.width, 40);
  // Builds a vector from the pixel's four bytes so that they are compared together. Column 0 is
  // among the removed ones, and its alpha must be 255 as well as its colour white.
  EXPECT_EQ((std::vector<uint8_t>(filled.pixel(0, 0), filled.pixel(0, 0) + 4)),
            (std::vector<uint8_t>{255, 255, 255, 255}));
  // Column 20 lies inside the kept columns 5 to 34, so flattening must leave it as it was.
  EXPECT_EQ(filled.pixel(20, 10)[0], patternImage(40, 30).pixel(20, 10)[0]);
}

TEST(RenderCliFramingTest, AlphaIntoJpegIsFlattenedAndSaidOnce) {
  ScratchFolder folder;
  const Outcome outcome =
      runFxhost({"render", CROP_MODULE_PATH, "-o", folder.file("out.jpg"), "--set", "Left=50"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Exactly one line is wanted, so the notice about lost alpha may not be repeated. ASSERT stops
  // here and prints the whole of stderr.
  ASSERT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
  EXPECT_NE(outcome.err.find("jpeg has no alpha"), std::string::npos);
  const RgbaImage out = readImage(folder.file("out.jpg"));
  // Left=50 removes the first 256 of 512 columns, so this pixel is well inside the removed part.
  // The margin of 8 allows for JPEG's rounding, which need not give back an exact 0.
  EXPECT_LT(out.pixel(10, 10)[0], 8);  // black where the crop removed the picture
}

}  // namespace
}  // namespace fxhost::test
