// A view session of any length holds bounded memory: a long drag through the request handler
// keeps neither the effect's host calls nor every control update, and the state it answers with
// stays small while the gesture it tells still repeats the drag.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "view_service.h"

#if defined(__SANITIZE_ADDRESS__)
#define VIEW_MEMORY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIEW_MEMORY_UNDER_ASAN 1
#endif
#endif

#if defined(VIEW_MEMORY_UNDER_ASAN)
// The sanitizer runtime's count of the bytes in live blocks (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace fxhost {
namespace {

using nlohmann::json;

// The bytes the program holds in live heap blocks: what the view keeps, without the pages the
// allocator has not handed back or (under AddressSanitizer) the freed blocks it holds in
// quarantine. The service answers on the calling thread, so the main arena is the whole of it.
size_t liveHeapBytes() {
#if defined(VIEW_MEMORY_UNDER_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

ViewRequest eventRequest(const char* kind, int x, int y) {
  ViewRequest request;
  request.method = "POST";
  request.path = "/api/event";
  request.host = "127.0.0.1:8123";
  request.contentType = "application/json";
  request.body = json{{"kind", kind}, {"x", x}, {"y", y}}.dump();
  return request;
}

// Where the 8,000th drag event may leave the heap of the 2,000th: below what 200 bytes kept per
// event would add.
constexpr size_t kMarginBytes = size_t{1} << 20;
constexpr int kWarmEvents = 2000;
constexpr int kEvents = 8000;

TEST(ViewMemoryTest, ALongDragKeepsMemoryAndTheStateFlat) {
  std::ostringstream problems;
  ViewSetup setup;
  setup.scene.module = CROP_MODULE_PATH;
  setup.scene.picture = RgbaImage::blank(200, 100);
  setup.scene.settings = {"Right=10", "Bottom=10"};
  ViewService service(std::move(setup), problems);
  service.setPort(8123);

  ASSERT_EQ(service.handle(eventRequest("press", 180, 90)).status, 200);
  size_t warm = 0;
  size_t largestState = 0;
  for (int n = 1; n <= kEvents; ++n) {
    // Back and forth over the lower right corner's handle, never twice the same point in a row.
    const int x = 100 + n % 79;
    const int y = 50 + n % 37;
    const ViewResponse response = service.handle(eventRequest("drag", x, y));
    ASSERT_EQ(response.status, 200) << response.body;
    largestState = std::max(largestState, response.body.size());
    if (n == kWarmEvents) warm = liveHeapBytes();
  }
  const size_t end = liveHeapBytes();
  ASSERT_NE(warm, 0u);
  EXPECT_LT(end, warm + kMarginBytes) << "from " << (warm >> 10) << " kB to " << (end >> 10)
                                      << " kB over " << kEvents - kWarmEvents << " drag events";
  EXPECT_LT(largestState, size_t{64} << 10);

  const json after = json::parse(service.handle(eventRequest("release", 120, 60)).body);
  const json& points = after["gesture"]["points"];
  EXPECT_LE(points.size(), ViewService::kKeptGesturePoints);
  EXPECT_EQ(points.front(), json({180, 90}));
  EXPECT_EQ(points.back(), json({120, 60}));
  EXPECT_TRUE(service.finish().empty());
  EXPECT_EQ(problems.str(), "");
}

ViewRequest paramRequest(const char* name, const char* value) {
  ViewRequest request = eventRequest("cursor", 0, 0);
  request.path = "/api/param";
  request.body = json{{"name", name}, {"value", value}}.dump();
  return request;
}

bool disabled(const json& state, const std::string& name) {
  for (const json& param : state["params"]) {
    if (param["name"] == name) return param["disabled"];
  }
  ADD_FAILURE() << "no parameter " << name;
  return false;
}

// Each Zoom change brings a few updates of some hundred bytes: kept, 6,000 changes would add
// megabytes.
constexpr size_t kControlMarginBytes = size_t{256} << 10;

// Zoom on greys Edge Feather and off brings it back, through the effect's control updates: the
// state tells the flags the effect sent last, however many updates came before, and the updates
// the view has read are not kept.
TEST(ViewMemoryTest, ControlUpdatesAreReadAndNotKept) {
  std::ostringstream problems;
  ViewSetup setup;
  setup.scene.module = CROP_MODULE_PATH;
  setup.scene.picture = RgbaImage::blank(64, 32);
  ViewService service(std::move(setup), problems);
  service.setPort(8123);

  size_t warm = 0;
  for (int n = 1; n <= kEvents; ++n) {
    const bool zoom = n % 2 == 1;
    const ViewResponse response = service.handle(paramRequest("Zoom", zoom ? "on" : "off"));
    ASSERT_EQ(response.status, 200) << response.body;
    const json state = json::parse(response.body);
    ASSERT_EQ(disabled(state, "Edge Feather"), zoom) << "after " << n << " changes";
    ASSERT_FALSE(disabled(state, "Left")) << "after " << n << " changes";
    if (n == kWarmEvents) warm = liveHeapBytes();
  }
  const size_t end = liveHeapBytes();
  ASSERT_NE(warm, 0u);
  EXPECT_LT(end, warm + kControlMarginBytes)
      << "from " << (warm >> 10) << " kB to " << (end >> 10) << " kB over " << kEvents - kWarmEvents
      << " Zoom changes";
  // A drag between changes sends updates too; the flags still follow the last change.
  service.handle(paramRequest("Zoom", "on"));
  service.handle(eventRequest("press", 60, 30));
  service.handle(eventRequest("drag", 50, 25));
  const json after = json::parse(service.handle(eventRequest("release", 50, 25)).body);
  EXPECT_TRUE(disabled(after, "Edge Feather"));
  EXPECT_TRUE(service.finish().empty());
  EXPECT_EQ(problems.str(), "");
}

}  // namespace
}  // namespace fxhost
