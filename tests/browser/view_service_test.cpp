// The browser view's request handling, without a network: routes, refusals, the drag through the
// module, parameter controls and module errors.
#include "view_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "crop_params.h"
#include "image_io.h"

namespace fxhost {
namespace {

using nlohmann::json;

// kHost spells this port out as text, so the two change together: the address cases further down
// expect 403 for a Host with another port or with none.
constexpr int kPort = 8123;
const char* const kHost = "127.0.0.1:8123";

// A flat opaque picture whose size the expected numbers in these tests rest on. At 200 by 100, a
// crop of Right=10 and Bottom=10 takes 20 columns and 10 rows, which puts the crop's far corner at
// 180,90.
RgbaImage testPicture() {
  RgbaImage picture = RgbaImage::blank(200, 100);
  // Four bytes to a pixel; the third, blue, is not written and keeps what blank gave it.
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = 200;
    picture.pixels[i + 1] = 120;
    picture.pixels[i + 3] = 255;
  }
  return picture;
}

// Both the fixture and the scripted side of the drag test build their scenes here, so the two
// start from the same picture.
SceneOptions sceneOptions(const char* module, std::vector<std::string> settings = {}) {
  SceneOptions scene;
  scene.module = module;
  scene.picture = testPicture();
  scene.settings = std::move(settings);
  return scene;
}

// Calls the service's handle directly, so no socket is opened and each test gets a service of its
// own. State carries over between the requests of one test, not between tests.
class ViewServiceTest : public ::testing::Test {
 protected:
  // The default settings leave a crop rectangle from 0,0 to 180,90, and the handle positions in
  // the tests count on it. A derived fixture passes another module together with the settings that
  // suit it.
  explicit ViewServiceTest(const char* module = CROP_MODULE_PATH,
                           std::vector<std::string> settings = {"Right=10", "Bottom=10"})
      : service_(ViewSetup{sceneOptions(module, std::move(settings)), "", "in.png"}, problems_) {
    // Has to come before the first request, since a Host is accepted only with the port the
    // service was told.
    service_.setPort(kPort);
  }

  // Builds a request that passes the address checks: the Host is the view's own, while origin and
  // fetchSite stay unset. Tests about those fields fill in a ViewRequest themselves.
  ViewResponse send(std::string method, std::string path, std::string body = "",
                    std::string contentType = "application/json") {
    ViewRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.host = kHost;
    request.contentType = std::move(contentType);
    request.body = std::move(body);
    return service_.handle(request);
  }

  // For requests that should succeed. The status check does not stop the test, because a function
  // returning a value cannot use ASSERT; the body is parsed even after a failure, and one that is
  // not JSON then throws. Expected refusals go through send instead.
  json post(const std::string& path, const json& body) {
    const ViewResponse response = send("POST", path, body.dump());
    EXPECT_EQ(response.status, 200) << response.body;
    return json::parse(response.body);
  }

  // Gives back the view's state after the event, so a test can read the cursor, gesture,
  // parameters or problems from the answer without asking again.
  json event(const char* kind, int x, int y, bool shift = false) {
    return post("/api/event", {{"kind", kind}, {"x", x}, {"y", y}, {"shift", shift}});
  }

  // The status is not checked here; an answer that is not JSON makes parse throw, which fails the
  // test.
  json state() { return json::parse(send("GET", "/api/state").body); }

  // Looks through the params array by name and returns a copy of the entry. A missing name is
  // recorded as a failure and gives a null value, so a caller's comparison goes on instead of
  // crashing.
  static json param(const json& state, const std::string& name) {
    for (const json& entry : state["params"]) {
      if (entry["name"] == name) return entry;
    }
    ADD_FAILURE() << "no parameter " << name;
    return {};
  }

  // Declared before the service, which receives it in its constructor: members are built in this
  // order and destroyed in reverse, so the stream outlives the service.
  std::ostringstream problems_;
  ViewService service_;
};

TEST_F(ViewServiceTest, ServesThePageAndItsPicturesAndNoFiles) {
  const struct {
    const char* path;
    const char* type;
  } kFiles[] = {{"/", "text/html"}, {"/view.js", "text/javascript"}, {"/view.css", "text/css"}};
  // Only the start of the content type is compared, so a charset after it does not matter.
  for (const auto& file : kFiles) {
    const ViewResponse response = send("GET", file.path);
    EXPECT_EQ(response.status, 200) << file.path;
    EXPECT_EQ(response.contentType.rfind(file.type, 0), 0u) << file.path;
    EXPECT_FALSE(response.body.empty());
  }
  const ViewResponse view = send("GET", "/api/view.png");
  ASSERT_EQ(view.status, 200);
  // The body is a string used as a byte buffer. Decoding it shows that it is a real picture and
  // gives the size to compare.
  const RgbaImage window =
      readImageBytes(reinterpret_cast<const uint8_t*>(view.body.data()), view.body.size(), "view");
  EXPECT_EQ(window.width, 201);  // the layer and one pixel past its far corner
  EXPECT_EQ(window.height, 101);
  const ViewResponse frame = send("GET", "/api/frame.png");
  ASSERT_EQ(frame.status, 200);
  const RgbaImage rendered = readImageBytes(reinterpret_cast<const uint8_t*>(frame.body.data()),
                                            frame.body.size(), "frame");
  EXPECT_EQ(rendered.width, 200);
  // Right is a percentage: 10 of 200 columns is 20, so columns 180 to 199 are transparent. Column
  // 185 lies among them and column 100 does not.
  EXPECT_EQ(rendered.pixel(185, 50)[3], 0);  // inside Right=10: cropped away
  EXPECT_EQ(rendered.pixel(100, 50)[3], 255);
  bool attachment = false;
  // The headers are a list of pairs, not a map, so they are searched. The value must begin with
  // attachment; a file name may follow.
  for (const auto& [name, value] : frame.headers) {
    attachment = attachment || (name == "Content-Disposition" && value.find("attachment") == 0);
  }
  EXPECT_TRUE(attachment);
  // Every answer tells the browser not to sniff or frame it.
  bool nosniff = false;
  for (const auto& [name, value] : frame.headers)
    nosniff = nosniff || name == "X-Content-Type-Options";
  EXPECT_TRUE(nosniff);
}

// One row of the table below. The content type comes last and has a default, so that only the row
// about a wrong one needs to give it.
struct Refusal {
  const char* name;
  const char* method;
  const char* path;
  std::string body;
  int status;
  const char* message;  // part of the answer
  const char* contentType = "application/json";
};

TEST_F(ViewServiceTest, RefusesBadRequestsWithAClearMessageAndGoesOn) {
  // One byte over the limit, and all spaces. As text this is not JSON either, so the 413 expected
  // for it shows that the size is checked before the body is parsed.
  const std::string big(ViewService::kMaxBodyBytes + 1, ' ');
  const Refusal kRefusals[] = {
      {"unknown route", "GET", "/etc/passwd", "", 404, "no such page: /etc/passwd"},
      {"a file path", "GET", "/../../etc/passwd", "", 404, "serves no files"},
      {"page by POST", "POST", "/", "{}", 405, "POST is not allowed on /"},
      {"state by POST", "POST", "/api/state", "{}", 405, "not allowed"},
      {"event by GET", "GET", "/api/event", "", 405, "not allowed"},
      {"form body", "POST", "/api/param", "name=Left&value=1", 415, "application/json",
       "application/x-www-form-urlencoded"},
      {"oversized body", "POST", "/api/event", big, 413, "larger than"},
      {"not JSON", "POST", "/api/event", "{kind:", 400, "not JSON"},
      {"not an object", "POST", "/api/event", "[1, 2]", 400, "not a JSON object"},
      {"unknown kind", "POST", "/api/event", R"({"kind":"tap","x":1,"y":1})", 400, "not 'tap'"},
      {"no kind", "POST", "/api/event", R"({"x":1,"y":1})", 400, "'kind' must be"},
      {"x out of range", "POST", "/api/event", R"({"kind":"cursor","x":40000,"y":1})", 400,
       "'x' 40000 is outside -32768 to 32767"},
      {"huge y", "POST", "/api/event", R"({"kind":"cursor","x":1,"y":18446744073709551615})", 400,
       "'y'"},
      {"fractional x", "POST", "/api/event", R"({"kind":"cursor","x":1.5,"y":1})", 400,
       "whole number"},
      {"shift not a bool", "POST", "/api/event", R"({"kind":"cursor","x":1,"y":1,"shift":1})", 400,
       "'shift' must be"},
      {"unknown parameter", "POST", "/api/param", R"({"name":"Width","value":"1"})", 400,
       "declares no parameter 'Width'"},
      {"value out of range", "POST", "/api/param", R"({"name":"Left","value":"120"})", 400,
       "outside the valid range"},
      {"malformed value", "POST", "/api/param", R"({"name":"Left","value":"1x3"})", 400,
       "not a decimal number"},
      {"name with =", "POST", "/api/param", R"({"name":"Left=1","value":"1"})", 400, "'='"},
      {"no value", "POST", "/api/param", R"({"name":"Left"})", 400, "give the parameter"},
      {"zoom zero", "POST", "/api/view", R"({"zoom":0,"panX":0,"panY":0})", 400,
       "outside 1/64 to 64"},
      {"zoom huge", "POST", "/api/view", R"({"zoom":1000,"panX":0,"panY":0})", 400, "outside"},
      {"pan far", "POST", "/api/view", R"({"zoom":1,"panX":1e9,"panY":0})", 400, "million"},
      {"pan missing", "POST", "/api/view", R"({"zoom":1,"panX":0})", 400, "'panY' must be"},
  };
  // The whole state is kept, not single values, so the comparison after the loop also notices a
  // change in the view, the gesture or the picture number.
  const json before = state();
  // The rows run one after another on the same service, so a refusal that left something behind
  // would show later. The huge y is the largest unsigned 64-bit number: read as a signed one it
  // would become -1 and fall inside the allowed range, so it must be refused before any such
  // conversion.
  for (const Refusal& refusal : kRefusals) {
    const ViewResponse response =
        send(refusal.method, refusal.path, refusal.body, refusal.contentType);
    // Checked for every row, though it bears most on the value out of range: the page's user has
    // no command line on which to give this option.
    EXPECT_EQ(response.body.find("--allow-out-of-range"), std::string::npos) << refusal.name;
    EXPECT_EQ(response.status, refusal.status) << refusal.name << ": " << response.body;
    EXPECT_NE(response.body.find(refusal.message), std::string::npos)
        << refusal.name << ": " << response.body;
  }
  // Nothing refused changed anything, and the view still answers.
  EXPECT_EQ(state(), before);
  EXPECT_EQ(send("GET", "/api/view.png").status, 200);
  // A refusal is told in its answer alone; nothing goes to the problem stream.
  EXPECT_EQ(problems_.str(), "");
}

TEST_F(ViewServiceTest, RefusesRequestsThatAreNotForThisViewsAddress) {
  // An empty optional means that the header is absent, which is a case of its own: a missing
  // origin or fetch site is accepted, a missing Host is not.
  const struct {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite;
    int status;
  } kCases[] = {
      {"numeric host", kHost, std::nullopt, std::nullopt, 200},
      {"named host", "localhost:8123", "http://localhost:8123", "same-origin", 200},
      {"typed address", kHost, std::nullopt, "none", 200},
      {"no Host", std::nullopt, std::nullopt, std::nullopt, 400},
      {"rebound name", "evil.example:8123", std::nullopt, std::nullopt, 403},
      {"other port", "127.0.0.1:8124", std::nullopt, std::nullopt, 403},
      {"no port", "127.0.0.1", std::nullopt, std::nullopt, 403},
      {"other interface", "0.0.0.0:8123", std::nullopt, std::nullopt, 403},
      {"other origin", kHost, "http://evil.example", std::nullopt, 403},
      {"other site", kHost, std::nullopt, "cross-site", 403},
      {"same site, other port", kHost, std::nullopt, "same-site", 403},
  };
  for (const auto& c : kCases) {
    ViewRequest request;
    request.method = "POST";
    request.path = "/api/param";
    request.host = c.host;
    request.origin = c.origin;
    request.fetchSite = c.fetchSite;
    request.contentType = "application/json";
    // A valid change, the same for every row, so the address fields alone decide between 200 and a
    // refusal.
    request.body = R"({"name":"Left","value":"5"})";
    const ViewResponse response = service_.handle(request);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    if (c.status != 200) {
      EXPECT_FALSE(response.body.empty()) << c.name;
    }
  }
}

// The same points through the page's requests and through the gesture command's code give the
// same values, with picture requests in the middle of the drag as a page makes them.
TEST_F(ViewServiceTest, ADragGivesWhatTheScriptedGestureGives) {
  // The first point is the press and the others are drags. The last row goes far outside the
  // picture but stays within the -32768 to 32767 that events accept.
  const struct {
    const char* name;
    std::vector<IntPoint> points;
    bool shift;
  } kDrags[] = {
      {"corner", {{180, 90}, {170, 80}, {150, 70}, {151, 72}}, false},
      {"edge with Shift", {{180, 45}, {175, 45}, {160, 40}}, true},
      {"rectangle", {{60, 40}, {70, 45}, {90, 55}}, false},
      {"press and release", {{180, 90}}, false},
      {"beyond the window", {{0, 0}, {-500, -300}, {-20000, 30000}}, false},
  };
  for (const auto& drag : kDrags) {
    SCOPED_TRACE(drag.name);
    // The service lives through all rows, so each drag starts from the crop the last one left,
    // apart from Left. The state is read after this change, because the scripted scene must start
    // from exactly the same values.
    post("/api/param", {{"name", "Left"}, {"value", "0"}});
    json settingsBefore = state();
    std::vector<std::string> settings;
    for (const json& entry : settingsBefore["params"]) {
      // Name=text is the form a scene's settings take. The text must carry the value exactly, or
      // the two sides would start apart and the comparison at the end would fail.
      settings.push_back(entry["name"].get<std::string>() + "=" + entry["text"].get<std::string>());
    }
    event("cursor", drag.points.front().h, drag.points.front().v);
    event("press", drag.points.front().h, drag.points.front().v, drag.shift);
    // Starts at 1 because the press used point 0; a row with a single point sends no drag at all.
    for (size_t i = 1; i < drag.points.size(); ++i) {
      event("drag", drag.points[i].h, drag.points[i].v, drag.shift);
      EXPECT_EQ(send("GET", "/api/view.png").status, 200);
    }
    const json after = event("release", drag.points.back().h, drag.points.back().v, drag.shift);
    EXPECT_FALSE(after["gesture"]["active"]);
    // The gesture reports the settings from before the press, not the dragged result, so that it
    // can be replayed from its start.
    EXPECT_EQ(after["gesture"]["settings"], json(settings));

    // The other side of the comparison: a scene of its own, run through runGesture without the
    // service.
    ViewScene scene(sceneOptions(CROP_MODULE_PATH, settings));
    scene.canvas() = scene.framePicture();
    scene.canvas().setMode(CanvasMode::Toggle);
    GestureScript script;
    script.dragPoints = drag.points;
    // The page's release repeats the last point as the last drag event.
    if (drag.points.size() > 1) script.dragPoints.push_back(drag.points.back());
    script.modifiers = drag.shift ? kModifierShift : 0;
    runGesture(scene.driver(), scene.canvasView(), script);
    // The stored integers are compared without tolerance, so even the smallest difference in
    // rounding between the two ways fails.
    for (const char* name : {"Left", "Top", "Right", "Bottom"}) {
      const int index = scene.session().paramIndex(name);
      EXPECT_EQ(param(after, name)["value"], scene.value(index)) << name;
    }
    EXPECT_TRUE(scene.finish().empty());
  }
  EXPECT_EQ(problems_.str(), "");
}

// The two commands tell different moments. The gesture one carries the settings before the drag,
// Right=10 and Bottom=10, and the render one the result: releasing at 150,70 leaves 50 of 200
// columns and 30 of 100 rows outside, hence Right=25 and Bottom=30.
TEST_F(ViewServiceTest, TellsTheGestureAsACommandAndTheRenderAsACommand) {
  event("press", 180, 90);
  event("drag", 150, 70);
  const json after = event("release", 150, 70);
  // The window is one pixel larger than the picture each way, and 150,70 stands twice because the
  // release repeats the last drag. The setting with a space in its name is quoted for the shell.
  EXPECT_EQ(after["gesture"]["command"],
            "fxhost gesture -i in.png --window 201x101 --view-zoom 1 --view-pan 0,0 --set Left=0 "
            "--set Top=0 --set Right=10 --set Bottom=10 --set Zoom=off --set 'Edge Feather=0' "
            "--drag 180,90:150,70:150,70");
  EXPECT_EQ(after["renderCommand"],
            "fxhost render -i in.png -o crop-frame.png --set Left=0 --set Top=0 --set Right=25 "
            "--set Bottom=30 --set Zoom=off --set 'Edge Feather=0'");
}

TEST_F(ViewServiceTest, CursorFollowsTheHandlesAndTheMouseInTheRectangle) {
  // The points follow from the rectangle 0,0 to 180,90: four corners, four edge middles at 90 and
  // 45, and one point inside. Opposite corners share a cursor.
  const struct {
    IntPoint point;
    int32_t cursor;
  } kPoints[] = {{{0, 0}, kCursorResizeDiagonalTopLeft},
                 {{180, 0}, kCursorResizeDiagonalTopRight},
                 {{0, 90}, kCursorResizeDiagonalTopRight},
                 {{180, 90}, kCursorResizeDiagonalTopLeft},
                 {{0, 45}, kCursorResizeHorizontal},
                 {{180, 45}, kCursorResizeHorizontal},
                 {{90, 0}, kCursorResizeVertical},
                 {{90, 90}, kCursorResizeVertical},
                 {{60, 30}, kCursorDefault}};
  // Cursor events alone, with no press, so the crop stays put and every point is tested against
  // the same rectangle.
  for (const auto& p : kPoints) {
    EXPECT_EQ(event("cursor", p.point.h, p.point.v)["cursor"], p.cursor)
        << p.point.h << "," << p.point.v;
  }
}

// Reads the flag from the very answer that changed Zoom, so it must be up to date there already. A
// JSON true and the text off are both accepted as the checkbox's value.
TEST_F(ViewServiceTest, ZoomGreysEdgeFeatherAsTheModuleSays) {
  EXPECT_FALSE(param(state(), "Edge Feather")["disabled"]);
  EXPECT_TRUE(
      param(post("/api/param", {{"name", "Zoom"}, {"value", true}}), "Edge Feather")["disabled"]);
  EXPECT_FALSE(
      param(post("/api/param", {{"name", "Zoom"}, {"value", "off"}}), "Edge Feather")["disabled"]);
}

TEST_F(ViewServiceTest, ChangesBringANewPictureAndTheViewWaitsForADragToEnd) {
  const int first = state()["picture"];
  const int afterParam = post("/api/param", {{"name", "Left"}, {"value", "12.5"}})["picture"];
  // Only growth is required, not a step of one, so the service may count more than one picture for
  // a change.
  EXPECT_GT(afterParam, first);
  // Values are fixed point with 16 fraction bits: 12.5 times 65536 is 819200.
  EXPECT_EQ(param(state(), "Left")["value"], 819200);
  const json zoomed = post("/api/view", {{"zoom", 2}, {"panX", -10.5}, {"panY", 3}});
  EXPECT_GT(zoomed["picture"].get<int>(), afterParam);
  // The same spelling that the gesture command uses after --view-zoom and --view-pan: no needless
  // decimals, and a comma without a space.
  EXPECT_EQ(zoomed["mapping"]["zoomText"], "2");
  EXPECT_EQ(zoomed["mapping"]["panText"], "-10.5,3");

  // Left without its release on purpose, so a gesture is open when the view change arrives. The
  // body is valid, hence 409 and not 400, and the same request succeeds once the release is in.
  event("press", 60, 40);
  EXPECT_EQ(send("POST", "/api/view", R"({"zoom":1,"panX":0,"panY":0})").status, 409);
  event("release", 60, 40);
  EXPECT_EQ(send("POST", "/api/view", R"({"zoom":1,"panX":0,"panY":0})").status, 200);
}

class FailingModuleTest : public ViewServiceTest {
 protected:
  // The empty list replaces the default Right and Bottom, which are settings of the crop module.
  FailingModuleTest() : ViewServiceTest(FAILING_MODULE_PATH, {}) {}
};

TEST_F(FailingModuleTest, ModuleErrorsReachThePageAndStderrWhileTheViewGoesOn) {
  // Its render fails: the picture still comes, without the frame, and the failure is told.
  EXPECT_EQ(send("GET", "/api/view.png").status, 200);
  EXPECT_EQ(send("GET", "/api/frame.png").status, 500);
  // The helper expects 200: a click the module refuses is still an answered request, with the
  // error listed among its problems.
  const json after = event("press", 10, 10);
  std::vector<std::string> texts;
  for (const json& problem : after["problems"]) texts.push_back(problem["text"]);
  // Looks for a part of any collected text, so neither the order nor the number of problems
  // matters.
  const auto has = [&](const std::string& part) {
    for (const std::string& text : texts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("render failed")) << after["problems"].dump();
  EXPECT_TRUE(has("the module answered the click event with result 7"));
  EXPECT_TRUE(has("the module says: The fixture refuses clicks."));
  // What the page was told must also stand on the problem stream, there with the program's prefix.
  const std::string err = problems_.str();
  EXPECT_NE(err.find("fxhost view: render failed"), std::string::npos) << err;
  EXPECT_NE(err.find("fxhost view: the module says: The fixture refuses clicks."),
            std::string::npos);
  EXPECT_EQ(send("GET", "/api/state").status, 200);
}

}  // namespace
}  // namespace fxhost
