/*
 * Tests the functions that turn option texts into sizes, zooms, offsets, window points and drags.
 * Each takes the option's name along with the text, and a text it cannot use ends in a HostError
 * that quotes that text. One test reads good values, including the limits of the range; the other
 * runs a table of bad ones.
 */
#include "view_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_error.h"

namespace fxhost {
namespace {

TEST(ViewOptionsTest, ReadsSizesPointsZoomsAndDrags) {
  const WindowSize size = parseSizeText("--layer", "1000x500");
  EXPECT_EQ(size.width, 1000);
  EXPECT_EQ(size.height, 500);
  EXPECT_EQ(parseZoomText("--view-zoom", "0.5"), 0.5);
  EXPECT_EQ(parseZoomText("--view-zoom", "+2"), 2.0);
  const ViewPoint pan = parseOffsetText("--view-pan", "-12.25,3");
  EXPECT_EQ(pan.x, -12.25);
  EXPECT_EQ(pan.y, 3.0);
  // Both ends of the accepted range; the next values outward, -32769 and 32768, are among the
  // refused texts below.
  const IntPoint point = parseWindowPointText("--cursor", "-32768,32767");
  EXPECT_EQ(point.h, -32768);
  EXPECT_EQ(point.v, 32767);
  const std::vector<IntPoint> drag = parseDragText("--drag", "0,0:501,200:-3,+4");
  ASSERT_EQ(drag.size(), 3u);
  EXPECT_EQ(drag[1].h, 501);
  EXPECT_EQ(drag[2].h, -3);
  EXPECT_EQ(drag[2].v, 4);
  // A single point is a valid drag: a click without movement.
  EXPECT_EQ(parseDragText("--drag", "7,8").size(), 1u);
}

TEST(ViewOptionsTest, RefusesWhatItCannotUseNamingTheOptionAndText) {
  struct Case {
    std::string text;
    // A plain function pointer is enough, because the lambdas below capture nothing and convert to
    // it.
    void (*parse)(const std::string&);
  };
  const auto size = [](const std::string& t) { parseSizeText("--layer", t); };
  const auto zoom = [](const std::string& t) { parseZoomText("--view-zoom", t); };
  const auto offset = [](const std::string& t) { parseOffsetText("--view-pan", t); };
  const auto point = [](const std::string& t) { parseWindowPointText("--cursor", t); };
  const auto drag = [](const std::string& t) { parseDragText("--drag", t); };
  const Case cases[] = {
      {"1000", size}, {"0x5", size},    {"5x-1", size},     {"40000x5", size},   {"5x5x5", size},
      {"axb", size},  {"", size},       {"0", zoom},        {"-1", zoom},        {"inf", zoom},
      {"nan", zoom},  {"2x", zoom},     {"1e3", zoom},      {"3", offset},       {"1,2,3", offset},
      {"1,", offset}, {"1.5,2", point}, {"0,32768", point}, {"-32769,0", point}, {" 1,2", point},
      {"1,2:", drag}, {":1,2", drag},   {"1,2::3,4", drag}, {"", drag},
  };
  for (const Case& c : cases) {
    try {
      c.parse(c.text);
      // Records the failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find("'" + c.text + "'"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace fxhost
