// The event command through EffectMain: what the dispatch itself does to the host's record before
// and after the overlay's handlers (the overlay's own tests call the handlers directly).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>

#include "crop_params.h"
#include "crop_session.h"

namespace {

// A view showing the layer at one window pixel per layer pixel: every mapping leaves the point.
int32_t samePoint(void*, ViewContextHandle, int32_t, uint32_t, FixedPoint*) { return kResultOk; }
int32_t samePoint(void*, ViewContextHandle, FixedPoint*) { return kResultOk; }

class EventDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session->globalSetup(), 0);
    ASSERT_EQ(session->paramSetup(), 0);
    session->input().width = 1000;
    session->input().height = 500;
    event.contextHandle = &viewPointer;
    event.callbacks = EventCallbacks{samePoint, samePoint, samePoint, samePoint};
  }
  void TearDown() override {
    session->globalTeardown();
    EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
    EXPECT_TRUE(session->faults().empty()) << session->faults().front();
  }
  int32_t send() { return session->call(kCmdEvent, nullptr, &event); }

  std::unique_ptr<fxhost::CheckedSession> session = crop_test::loadCrop();
  ViewContext view{kWindowTypeComposition, nullptr};
  ViewContext* viewPointer = &view;
  EventRecord event{};
};

struct ClickCase {
  const char* name;
  uint8_t requestDrag;
  int32_t typeAfter;
  intptr_t dragCodeAfter;
  Fixed rightAfter, bottomAfter;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickDispatch : public EventDispatch, public ::testing::WithParamInterface<ClickCase> {};

// The BottomRight handle is held (drag code 5) and the mouse is at (900, 450), inside the crop
// rectangle and away from every handle. A click while the effect asks for drag events is a drag:
// the record says 3 from then on and the handle follows the mouse (Right and Bottom 10 %). Without
// the request the click arms a move and changes no value.
TEST_P(ClickDispatch, RequestedDragRewritesTheEventType) {
  const ClickCase& c = GetParam();
  event.eventType = kEventClick;
  event.eventInFlags = kEventInFlagDontDraw;
  event.info.mousePoint = IntPoint{900, 450};
  event.info.requestDrag = c.requestDrag;
  event.info.continuation[0] = 5;
  event.info.continuation[3] = 1;
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(event.eventType, c.typeAfter);
  EXPECT_EQ(event.eventOutFlags, kEventOutFlagHandled);
  EXPECT_EQ(event.info.continuation[0], c.dragCodeAfter);
  EXPECT_EQ(session->param(kCropParamRight).u.value, c.rightAfter);
  EXPECT_EQ(session->param(kCropParamBottom).u.value, c.bottomAfter);
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickDispatch,
                         ::testing::Values(ClickCase{"WhileDragging", 1, kEventDrag, 5, 655360,
                                                     655360},
                                           ClickCase{"Plain", 0, kEventClick, 1, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// A draw from the composition view marks the event taken by setting the whole flags word to 1;
// from any other view it leaves the word as the host preset it.
TEST_F(EventDispatch, DrawSetsTheWholeFlagsWordInTheCompositionViewOnly) {
  struct Case {
    int32_t windowType;
    int32_t flagsAfter;
  };
  constexpr int32_t kPreset = 0x70000006;
  for (const Case c :
       {Case{kWindowTypeComposition, kEventOutFlagHandled}, Case{kWindowTypeLayer, kPreset}}) {
    view.windowType = c.windowType;
    event.eventType = kEventDraw;
    event.eventOutFlags = kPreset;
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(event.eventOutFlags, c.flagsAfter) << "window type " << c.windowType;
  }
}

}  // namespace
