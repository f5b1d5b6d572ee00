// A module whose overlay breaks the drawing rules: the host reports it, in its session and as a
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "canvas_view.h"
#include "draw_suites.h"
#include "event_driver.h"
#include "fxhost_process.h"
#include "host_session.h"
#include "module_loader.h"
#include "strict_host.h"
#include "view_model.h"

namespace fxhost::testing {
namespace {

// Compares whole messages, so the text passed in must match a fault exactly.
bool hasFault(const std::vector<std::string>& faults, const std::string& text) {
  return std::find(faults.begin(), faults.end(), text) != faults.end();
}

TEST(SloppyOverlay, EachDrawIsCheckedOnItsOwnAndReportedToTheSession) {
  CheckedSession session(LoadedModule::load(SLOPPY_MODULE_PATH));
  ViewModel view;
  Canvas canvas(8, 8);
  DrawingContext drawing(canvas);
  CanvasView canvasView(session, view, drawing);
  GestureDriver driver(session, canvasView);
  GestureScript script;
  // One click and two drag events. The click leaves no fault, so the expected list holds two
  // pairs, each with the state before the pen.
  script.dragPoints = {{1, 1}, {2, 2}, {3, 3}};
  const GestureReport report = runGesture(driver, canvasView, script);
  ASSERT_EQ(report.events.size(), 3u);

  // One pen per draw, numbered on; every drag event's leftovers are dropped at its end.
  const std::vector<std::string> expected = {
      "drawing: 1 drawing state(s) pushed and not popped within the call",
      "drawing: pen#1 created and not released within the call",
      "drawing: 1 drawing state(s) pushed and not popped within the call",
      "drawing: pen#2 created and not released within the call",
  };
  // Compares the entire list in order, so an additional or repeated fault would fail as well.
  EXPECT_EQ(session.faults(), expected);
  EXPECT_EQ(drawing.stateDepth(), 0);
  EXPECT_EQ(drawing.liveObjects(), 0u);
  EXPECT_EQ(session.log().count("pushState"), 2u);
  // The inner parentheses keep the macro from splitting its argument at the commas between the
  // braces.
  EXPECT_EQ(canvas.pixel(1, 1), (Rgba{255, 0, 0, 255}));
}

TEST(SloppyOverlay, TheGestureCommandReportsTheFaultsAndWritesNoPicture) {
  const ScratchFolder scratch("sloppy");
  const auto& folder = scratch.path();
  const auto output = folder / "view.png";
  // Two points make a click and one drag event, so the fault to look for names pen#1.
  const ProcessResult result = runFxhost({"gesture", SLOPPY_MODULE_PATH, "--layer", "10x10",
                                          "--drag", "1,1:2,2", "-o", output.string(), "--json"});
  EXPECT_EQ(result.exitCode, 1);
  // The JSON report is printed in spite of the failing exit code and has to parse as a whole, so
  // messages for people go to the error stream.
  const nlohmann::json json = nlohmann::json::parse(result.out);
  const auto faults = json.at("faults").get<std::vector<std::string>>();
  EXPECT_TRUE(hasFault(faults, "drawing: pen#1 created and not released within the call"))
      << json.at("faults");
  EXPECT_NE(result.err.find("no picture written"), std::string::npos) << result.err;
  // One newline means one line of message: the faults are not repeated there.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // A run with faults must not leave a picture that could pass for a good result.
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace fxhost::testing
