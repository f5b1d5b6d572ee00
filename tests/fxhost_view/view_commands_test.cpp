// fxhost gesture and fxhost overlay, run as programs with the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "fxhost_process.h"
#include "image.h"
#include "image_io.h"

namespace fxhost::testing {
namespace {

// Red, green, blue and alpha of the overlay's handles and outline, in the byte order of an
// RgbaImage pixel.
constexpr uint8_t kBlue[4] = {51, 187, 255, 255};

// Puts the caller's options after the module path and --json, runs the program, and hands back its
// standard output as JSON. The two checks do not stop the test, so a failed run still reaches the
// parse, which throws when the output is not JSON; GoogleTest reports that as a failure too.
nlohmann::json gestureJson(std::vector<std::string> args) {
  std::vector<std::string> full = {"gesture", CROP_MODULE_PATH, "--json"};
  full.insert(full.end(), args.begin(), args.end());
  const ProcessResult result = runFxhost(full);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return nlohmann::json::parse(result.out);
}

// One gesture on the 1000 x 500 layer and the crop it must leave. The args leave out --layer,
// which the test puts in front of them. In the shift cases the kept width and height end as the
// same share of the layer: TopMiddleWithShift keeps 100 - 10 - 20 = 70 % of the width, so with
// Bottom at 5 % Top becomes 25 %, wherever the pointer ended vertically.
struct WorkedCase {
  const char* name;
  std::vector<std::string> args;
  // The table expects 1 for a move, 2 for the top left handle, 5 for bottom right, 6 for left
  // middle and 8 for top middle.
  int32_t dragCode;  // armed by the click
  // Percent of the layer as 16.16 Fixed, so 65536 is 1 %. Window x 501 at zoom 2 is layer x 250.5,
  // which is 25.05 % of 1000, and 25.05 * 65536 = 1641676.8 is stored as 1641677. The moves come
  // out slightly short of the whole percent: 10 of 1000 pixels is 655.36 in Fixed, and the
  // expected 65500 equals 655 * 100, not 65536. What a move adds to one border it takes from the
  // opposite one, hence 655360 - 65500.
  int32_t left, top, right, bottom;
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }
};

// A 1000 x 500 layer. At zoom 2 a window pixel is half a layer pixel, so window x 501 is layer
// x 250.5.
const WorkedCase kWorkedCases[] = {
    {"TopLeftToAHalfPixel",
     {"--view-zoom", "2", "--drag", "0,0:501,200"},
     2,
     1641677,
     1310720,
     0,
     0},
    {"TopLeftWithShift",
     {"--view-zoom", "2", "--set", "Right=10", "--set", "Bottom=10", "--shift", "--drag",
      "0,0:501,200"},
     2,
     1641677,
     1641677,
     655360,
     655360},
    {"TopLeftWithShiftTopWouldBeNegative",
     {"--set", "Right=10", "--set", "Bottom=40", "--shift", "--drag", "0,0:50,77"},
     2,
     1966080,
     0,
     655360,
     2621440},
    {"TopMiddleWithShift",
     {"--set", "Left=10", "--set", "Right=20", "--set", "Bottom=5", "--shift", "--drag",
      "450,0:300,420"},
     8,
     655360,
     1638400,
     1310720,
     327680},
    {"LeftMiddleKeepsTop",
     {"--view-zoom", "2", "--set", "Top=12", "--drag", "0,560:501,560"},
     6,
     1641677,
     786432,
     0,
     0},
    {"BottomRight", {"--drag", "1000,500:900,450"}, 5, 0, 0, 655360, 655360},
    {"TopLeftOutsideTheLayer", {"--drag", "0,0:-30,1200"}, 2, 0, 240 * 65536, 0, 0},
    {"MoveStopsAtTheLeftBorder",
     {"--set", "Left=2", "--drag", "500,250:450,250"},
     1,
     0,
     0,
     131072,
     0},
    {"MoveTenPixelsRight",
     {"--set", "Right=10", "--drag", "500,250:510,250"},
     1,
     65500,
     0,
     655360 - 65500,
     0},
    {"MoveTwentyFivePixelsDownInTwoSteps",
     {"--view-zoom", "2", "--set", "Bottom=10", "--drag", "1000,500:1000,525:1000,550"},
     1,
     0,
     327600,
     0,
     655360 - 327600},
};

class GestureWorkedCaseTest : public ::testing::TestWithParam<WorkedCase> {};

// Runs one worked case and checks the report in two parts: first the course of the gesture, event
// by event, then the four crop values it leaves.
TEST_P(GestureWorkedCaseTest, LeavesTheCropItShould) {
  std::vector<std::string> args = {"--layer", "1000x500"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const nlohmann::json json = gestureJson(args);

  const auto& events = json.at("events");
  // The front and back events are read below as the click and the last drag, so there must be at
  // least two, and an empty list must stop the test here.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().at("type"), "click");
  EXPECT_EQ(events.front().at("handled"), true);
  EXPECT_EQ(events.front().at("dragCode"), GetParam().dragCode);
  EXPECT_EQ(events.back().at("type"), "drag");
  // The last drag must report that no handle is held any more, or a later pointer move would go on
  // changing the crop.
  EXPECT_EQ(events.back().at("dragCode"), 0);
  // The first event is the click; the rest are drag steps, one for each point after the first in
  // the --drag text.
  const size_t drags = events.size() - 1;
  // A drag with one step gives 2 * 1 + 2 = 4 draws, and the move in two steps gives 6.
  EXPECT_EQ(json.at("draws"), 2 * drags + 2);
  EXPECT_EQ(json.at("canvasClean"), true);
  EXPECT_TRUE(json.at("faults").empty()) << json.at("faults");

  const auto& values = json.at("values");
  EXPECT_EQ(values.at("Left").at("fixed"), GetParam().left);
  EXPECT_EQ(values.at("Top").at("fixed"), GetParam().top);
  EXPECT_EQ(values.at("Right").at("fixed"), GetParam().right);
  EXPECT_EQ(values.at("Bottom").at("fixed"), GetParam().bottom);
  // The percent is compared with the stored Fixed value, not with the ideal one: 1641677 / 65536
  // is about 25.050003, not 25.05.
  EXPECT_DOUBLE_EQ(values.at("Left").at("percent").get<double>(), GetParam().left / 65536.0);
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HandleDragAndMove, GestureWorkedCaseTest,
                         ::testing::ValuesIn(kWorkedCases),
                         [](const auto& param) { return std::string(param.param.name); });

// With --no-draw the values must still follow the pointer. The last point decides: (950, 480) is
// 50 of 1000 pixels from the right border and 20 of 500 from the bottom, and the earlier stop at
// (900, 450) leaves no trace.
TEST(GestureCommand, WithoutDrawingChangesTheCropAndDrawsNothing) {
  const nlohmann::json json =
      gestureJson({"--layer", "1000x500", "--no-draw", "--drag", "1000,500:900,450:950,480"});
  EXPECT_EQ(json.at("draws"), 0);
  for (const auto& event : json.at("events")) EXPECT_EQ(event.at("handled"), true);
  EXPECT_EQ(json.at("values").at("Right").at("fixed"), 327680);   // 5 %
  EXPECT_EQ(json.at("values").at("Bottom").at("fixed"), 262144);  // 4 %
}

// At zoom 0.5 and pan (10, 20) the layer's corner (1000, 500) lies at window (10 + 500, 20 + 250)
// = (510, 270), and its middle (500, 250) at (260, 145). The crop is the whole layer here, so its
// handles sit on the layer's corners.
TEST(GestureCommand, AnswersCursorQueriesBeforeTheGesture) {
  const nlohmann::json json =
      gestureJson({"--layer", "1000x500", "--view-zoom", "0.5", "--view-pan", "10,20", "--cursor",
                   "510,20", "--cursor", "505,265", "--cursor", "10,270", "--cursor", "260,145"});
  const auto& cursors = json.at("cursors");
  ASSERT_EQ(cursors.size(), 4u);
  EXPECT_EQ(cursors[0].at("point"), nlohmann::json::array({510, 20}));
  EXPECT_EQ(cursors[0].at("code"), 27);  // TopRight
  // The query at (505, 265) is 5 window pixels off the corner in both directions and must still
  // count as on the handle.
  EXPECT_EQ(cursors[1].at("code"), 25);  // BottomRight
  // Opposite corners share a code: this is the same 27 as for TopRight.
  EXPECT_EQ(cursors[2].at("code"), 27);  // BottomLeft
  EXPECT_EQ(cursors[3].at("code"), 0);   // the middle of the crop
  // There is no --drag, so cursor queries alone must not produce a click.
  EXPECT_TRUE(json.at("events").empty());
}

// Left=50 makes the crop start at layer x 500, so the click at x 100 misses it. The two points
// that follow lie in the path but must not be sent, which is why a single event is expected and
// Left keeps its 50 %.
TEST(GestureCommand, AClickOutsideTheCropIsNotTakenAndEndsTheGesture) {
  const nlohmann::json json =
      gestureJson({"--layer", "1000x500", "--set", "Left=50", "--drag", "100,250:300,250:400,250"});
  ASSERT_EQ(json.at("events").size(), 1u);
  EXPECT_EQ(json.at("events")[0].at("handled"), false);
  EXPECT_EQ(json.at("draws"), 0);
  EXPECT_EQ(json.at("values").at("Left").at("fixed"), 50 * 65536);
}

// A picture to crop: opaque, every pixel the same grey.
std::filesystem::path greyLayer(const std::filesystem::path& folder, int32_t width,
                                int32_t height) {
  RgbaImage image = RgbaImage::blank(width, height);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 100;
    // With an opaque source, a transparent pixel in a result can be taken as cropped away.
    image.pixels[i + 3] = 255;
  }
  // The name is fixed, so a second call with the same folder writes over the first picture.
  const auto path = folder / "grey.png";
  writeImage(path.string(), image);
  return path;
}

// Compares all four bytes exactly, so a blue that was blended with the picture does not count.
bool isBlue(const RgbaImage& image, int32_t x, int32_t y) {
  const uint8_t* p = image.pixel(x, y);
  return p[0] == kBlue[0] && p[1] == kBlue[1] && p[2] == kBlue[2] && p[3] == kBlue[3];
}

// The centre of one handle, in window pixels.
struct Mark {
  int32_t x, y;
};

// The crop left by dragging BottomRight from (700, 475) to (800, 450) keeps (100, 100) to
// (800, 450); its handles:
constexpr Mark kMarksAfterDrag[] = {{100, 100}, {800, 100}, {100, 450}, {800, 450},
                                    {100, 275}, {800, 275}, {450, 100}, {450, 450}};

// The starting crop on the 1000 x 500 picture is Left 100, Top 100, Right at 1000 - 300 = 700 and
// Bottom at 500 - 25 = 475, so the drag begins exactly on the BottomRight handle.
TEST(GestureCommand, WritesTheViewWithTheRectangleAndItsMarks) {
  const ScratchFolder scratch("picture");
  const auto& folder = scratch.path();
  const auto input = greyLayer(folder, 1000, 500);
  const auto output = folder / "view.png";
  const ProcessResult result =
      runFxhost({"gesture", CROP_MODULE_PATH, "-i", input.string(), "--set", "Left=10", "--set",
                 "Top=20", "--set", "Right=30", "--set", "Bottom=5", "--drag", "700,475:800,450",
                 "-o", output.string()});
  // Stops here on failure, because the picture read next might not exist.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const RgbaImage view = readImage(output.string());
  // One pixel more than the layer in each direction, so that a handle or outline on the far
  // border, at x 1000 or y 500, still has a pixel to be drawn in.
  ASSERT_EQ(view.width, 1001);
  ASSERT_EQ(view.height, 501);
  for (const Mark& mark : kMarksAfterDrag) {
    // The mark's six pixels run from 3 before its centre to 2 after.
    for (auto [dx, dy] : {std::pair{-3, -3}, {2, 2}, {0, 0}}) {
      // The three offsets are the mark's first corner, its last corner and its centre.
      EXPECT_TRUE(isBlue(view, mark.x + dx, mark.y + dy)) << mark.x + dx << "," << mark.y + dy;
    }
    // One step further along the diagonal is outside the mark. Going diagonally also keeps the
    // point off the outline, which runs straight through the marks and would be blue.
    EXPECT_FALSE(isBlue(view, mark.x + 3, mark.y + 3)) << mark.x << "," << mark.y;
  }
  EXPECT_TRUE(isBlue(view, 300, 100));  // the outline between marks
  EXPECT_TRUE(isBlue(view, 100, 380));
  const uint8_t* inside = view.pixel(300, 300);
  EXPECT_EQ(inside[0], 100);  // the rendered frame
  EXPECT_EQ(inside[3], 255);
  EXPECT_EQ(view.pixel(50, 50)[3], 0);    // cropped away
  EXPECT_EQ(view.pixel(900, 480)[3], 0);  // cropped away by the drag
}

// Right is not set, so the crop's right edge is the layer's own border at 400, which is window x
// 800, the last column of the 801 wide picture. That is why the marks are checked at their
// centres: two pixels further right would lie outside the image.
TEST(OverlayCommand, DrawsTheOverlayOverTheRenderedFrameAtTheViewsZoom) {
  const ScratchFolder scratch("overlay");
  const auto& folder = scratch.path();
  const auto input = greyLayer(folder, 400, 200);
  const auto output = folder / "overlay.png";
  const ProcessResult result =
      runFxhost({"overlay", CROP_MODULE_PATH, "-i", input.string(), "-o", output.string(), "--set",
                 "Left=25", "--set", "Top=10", "--set", "Bottom=40", "--view-zoom", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const RgbaImage view = readImage(output.string());
  ASSERT_EQ(view.width, 801);
  ASSERT_EQ(view.height, 401);
  // Crop (100, 20) to (400, 120) in the layer, twice that in the window.
  for (const Mark& mark : {Mark{200, 40}, Mark{800, 40}, Mark{200, 240}, Mark{800, 240},
                           Mark{200, 140}, Mark{800, 140}, Mark{500, 40}, Mark{500, 240}}) {
    EXPECT_TRUE(isBlue(view, mark.x, mark.y)) << mark.x << "," << mark.y;
  }
  // Window (300, 100) is layer (150, 50), inside the crop; (300, 300) is layer (150, 150), below
  // its bottom edge at 120.
  EXPECT_EQ(view.pixel(300, 100)[0], 100);
  EXPECT_EQ(view.pixel(300, 300)[3], 0);
}

// A command line that must fail. MODULE, IN and OUT in the args are placeholders: the table is
// built before any scratch folder exists, so the test fills in the real paths when it runs.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // a part of the one line on stderr
  int exitCode;         // 2: an unusable option or value; 1: a failure while working
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ViewCommandErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ViewCommandErrorTest, SaysWhatIsWrongAndWritesNothing) {
  const ScratchFolder scratch("error");
  const auto& folder = scratch.path();
  const auto output = folder / "out.png";
  std::vector<std::string> args;
  // Takes a copy of each argument, since the parameter is const and the placeholders are replaced
  // in place.
  for (std::string arg : GetParam().args) {
    if (arg == "MODULE") arg = CROP_MODULE_PATH;
    if (arg == "OUT") arg = output.string();
    // The small input picture is written for the cases that ask for it.
    if (arg == "IN") arg = greyLayer(folder, 40, 20).string();
    args.push_back(arg);
  }
  const ProcessResult result = runFxhost(args);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  // Exactly one line break means one line of message, with no usage text or second error behind
  // it.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // UnknownParameter and ValueNotANumber pass a usable output path, so they show that the refusal
  // leaves no picture behind.
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The expected messages quote the part at fault: for the drag 1,2:3 that is the second point, '3'.
// The drag to 40000 is well formed but above 32767, the largest whole pixel a 16.16 Fixed can
// hold.
INSTANTIATE_TEST_SUITE_P(
    Errors, ViewCommandErrorTest,
    ::testing::Values(
        ErrorCase{"NoLayer", {"gesture", "MODULE", "--drag", "1,1:2,2"}, "--layer WxH", 2},
        ErrorCase{"LayerAndPicture",
                  {"gesture", "MODULE", "--layer", "4x4", "-i", "IN"},
                  "one of the two",
                  2},
        ErrorCase{"BadLayerSize", {"gesture", "MODULE", "--layer", "0x5"}, "--layer: '0x5'", 2},
        ErrorCase{"BadDrag",
                  {"gesture", "MODULE", "--layer", "9x9", "--drag", "1,2:3"},
                  "--drag: '3'",
                  2},
        ErrorCase{"DragBeyondFixed",
                  {"gesture", "MODULE", "--layer", "9x9", "--drag", "0,40000"},
                  "-32768 to 32767",
                  2},
        ErrorCase{"BadCursor",
                  {"gesture", "MODULE", "--layer", "9x9", "--cursor", "a,b"},
                  "--cursor: 'a,b'",
                  2},
        ErrorCase{"ZeroZoom",
                  {"gesture", "MODULE", "--layer", "9x9", "--view-zoom", "0"},
                  "--view-zoom: '0'",
                  2},
        ErrorCase{"BadPan",
                  {"overlay", "MODULE", "-i", "IN", "-o", "OUT", "--view-pan", "1"},
                  "--view-pan: '1'",
                  2},
        ErrorCase{"UnknownParameter",
                  {"gesture", "MODULE", "--layer", "9x9", "--set", "Width=3", "-o", "OUT"},
                  "Width",
                  2},
        ErrorCase{"MissingPicture",
                  {"overlay", "MODULE", "-i", "/nonexistent/in.png", "-o", "OUT"},
                  "/nonexistent/in.png",
                  1},
        ErrorCase{"OutputFolderMissing",
                  {"overlay", "MODULE", "-i", "IN", "-o", "/nonexistent/dir/out.png"},
                  "/nonexistent/dir/out.png",
                  1},
        ErrorCase{"NotAModule",
                  {"gesture", "/nonexistent/Crop.so", "--layer", "9x9"},
                  "/nonexistent/Crop.so",
                  1},
        ErrorCase{"OverlayWithoutOutput", {"overlay", "MODULE", "-i", "IN"}, "--output", 2},
        ErrorCase{"ValueNotANumber",
                  {"overlay", "MODULE", "-i", "IN", "-o", "OUT", "--set", "Left=abc"},
                  "'abc' is not a decimal number",
                  2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ViewCommands, ExplainThemselves) {
  for (const char* command : {"gesture", "overlay"}) {
    const ProcessResult result = runFxhost({command, "--help"});
    EXPECT_EQ(result.exitCode, 0) << command;
    EXPECT_NE(result.out.find("--view-zoom"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace fxhost::testing
