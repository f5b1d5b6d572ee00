// A drag longer than the view keeps in full: the gesture command it shows, run by fxhost gesture,
// ends at exactly the parameter values the drag left, with and without Shift. A handle's values
// follow the mouse, so a thinner path repeats its drag; a moving rectangle's every step counts
// (each drops the part of a step finer than the values hold), so there the view shows no command
// rather than one that ends elsewhere.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "view_service.h"

namespace fxhost {
namespace {

using nlohmann::json;

ViewRequest eventRequest(const char* kind, int x, int y, bool shift) {
  ViewRequest request;
  request.method = "POST";
  request.path = "/api/event";
  request.host = "127.0.0.1:8123";
  request.contentType = "application/json";
  request.body = json{{"kind", kind}, {"x", x}, {"y", y}, {"shift", shift}}.dump();
  return request;
}

// The words of a command line as the view quotes it: plain words and '...' with '\'' inside.
std::vector<std::string> shellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      word += command.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Drag {
  const char* name;
  IntPoint press;
  // The n-th drag point, n from 1.
  IntPoint (*point)(int n);
  bool shift;
  bool repeatable;  // a thinner path repeats it
};

// Over the lower right corner's handle, back and forth, in steps of odd sizes.
IntPoint cornerPoint(int n) { return {120 + (n * 7) % 61, 60 + (n * 5) % 37}; }
// Inside the rectangle and out past the layer's edges, so that moves are also held back.
IntPoint movePoint(int n) {
  return {100 + (n * 13) % 97 - 48 + (n / 400) * 3, 50 + (n * 11) % 53 - 26};
}

constexpr int kDragPoints = 3001;

TEST(ViewGestureTest, ALongDragsCommandReplaysToTheSameValues) {
  const Drag kDrags[] = {
      {"corner", {180, 90}, cornerPoint, false, true},
      {"corner with Shift", {180, 90}, cornerPoint, true, true},
      {"move", {100, 50}, movePoint, false, false},
      {"move with Shift", {100, 50}, movePoint, true, false},
  };
  for (const Drag& drag : kDrags) {
    SCOPED_TRACE(drag.name);
    std::ostringstream problems;
    ViewSetup setup;
    setup.scene.module = CROP_MODULE_PATH;
    setup.scene.picture = RgbaImage::blank(200, 100);
    setup.scene.settings = {"Left=5", "Top=5", "Right=10", "Bottom=10"};
    setup.moduleArgument = CROP_MODULE_PATH;
    ViewService service(std::move(setup), problems);
    service.setPort(8123);

    ASSERT_EQ(service.handle(eventRequest("press", drag.press.h, drag.press.v, drag.shift)).status,
              200);
    for (int n = 1; n < kDragPoints; ++n) {
      const IntPoint p = drag.point(n);
      ASSERT_EQ(service.handle(eventRequest("drag", p.h, p.v, drag.shift)).status, 200);
    }
    const IntPoint last = drag.point(kDragPoints);
    const ViewResponse released =
        service.handle(eventRequest("release", last.h, last.v, drag.shift));
    ASSERT_EQ(released.status, 200);
    const json state = json::parse(released.body);
    const json& gesture = state["gesture"];
    EXPECT_TRUE(gesture["thinned"]);
    EXPECT_LE(gesture["points"].size(), ViewService::kKeptGesturePoints);
    const std::string command = gesture["command"];
    if (!drag.repeatable) {
      EXPECT_EQ(command, "");
      EXPECT_EQ(gesture["points"].size(), 2u);
      EXPECT_TRUE(service.finish().empty());
      continue;
    }
    ASSERT_EQ(command.rfind("fxhost gesture ", 0), 0u) << command.substr(0, 200);

    std::vector<std::string> argv = shellWords(command);
    argv[0] = FXHOST_PATH;
    argv.push_back("--json");
    crop::test_support::RunOptions options;
    options.stdinFromNull = true;
    const crop::test_support::RunResult result = crop::test_support::runProgram(argv, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json replayed = json::parse(result.out);
    int compared = 0;
    for (const json& param : state["params"]) {
      const std::string name = param["name"];
      if (!replayed["values"].contains(name)) continue;
      EXPECT_EQ(replayed["values"][name]["fixed"], param["value"]) << name;
      ++compared;
    }
    EXPECT_EQ(compared, 4);
    EXPECT_TRUE(service.finish().empty());
    EXPECT_EQ(problems.str(), "");
  }
}

}  // namespace
}  // namespace fxhost
