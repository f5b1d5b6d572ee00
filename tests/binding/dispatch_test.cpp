// Command dispatch of EffectMain: codes without a handler are answered with 0 and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crop_session.h"

namespace {

template <typename T>
std::vector<unsigned char> bytesOf(const T& value) {
  // Takes the raw bytes, padding included. That is sound here because the snapshots compared are
  // of the same object before and after a call, so padding nobody wrote stays equal.
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  return {p, p + sizeof value};
}

class Dispatch : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(session->globalSetup(), 0);
    ASSERT_EQ(session->paramSetup(), 0);
    // Drops the calls made by the two setups, so that the test can demand an empty log.
    session->log().clear();
  }
  void TearDown() override {
    session->globalTeardown();
    EXPECT_TRUE(session->checkLeaks().empty());
  }

  std::vector<std::vector<unsigned char>> paramBytes() {
    std::vector<std::vector<unsigned char>> records;
    for (int i = 0; i < session->paramCount(); ++i) records.push_back(bytesOf(session->param(i)));
    return records;
  }

  std::unique_ptr<fxhost::CheckedSession> session = crop_test::loadCrop();
};

TEST_P(Dispatch, CodeWithoutHandlerReturnsZeroAndTouchesNothing) {
  PixelBuffer output{};
  EventRecord event{};
  // All three snapshots must be taken before the call, and after the setups, whose changes to
  // these records are expected.
  const auto outputBefore = bytesOf(session->output());
  const auto inputBefore = bytesOf(session->input());
  const auto paramsBefore = paramBytes();
  // Passes a real buffer and a real event record, so a code wrongly routed to a handler is not
  // turned away just for a null pointer.
  EXPECT_EQ(session->call(GetParam(), &output, &event), 0);
  EXPECT_EQ(bytesOf(session->output()), outputBefore);
  EXPECT_EQ(bytesOf(session->input()), inputBefore);
  EXPECT_EQ(paramBytes(), paramsBefore);
  EXPECT_TRUE(session->log().entries().empty()) << session->log().calls().front();
  EXPECT_TRUE(session->faults().empty());
}

// Between 0 and 17 the list leaves out 1, 3, 4, 11, 14 and 15. The extremes guard against a
// dispatch that indexes by the code without checking its range.
INSTANTIATE_TEST_SUITE_P(Codes, Dispatch,
                         ::testing::Values(0, 2, 5, 6, 7, 8, 9, 10, 12, 13, 16, 17, 1000,
                                           int32_t{-1}, INT32_MIN, INT32_MAX),
                         [](const auto& p) {
                           // A test name may not contain a minus sign. The value is widened before
                           // it is negated because -INT32_MIN overflows in 32 bits; it becomes
                           // "Minus2147483648".
                           return p.param < 0 ? "Minus" + std::to_string(-int64_t{p.param})
                                              : std::to_string(p.param);
                         });

// Render and event have handlers of their own; with a small frame and an event kind that is
// ignored, both answer 0.
TEST(DispatchHandled, RenderAndEventAnswerZero) {
  auto session = crop_test::loadCrop();
  ASSERT_EQ(session->globalSetup(), 0);
  ASSERT_EQ(session->paramSetup(), 0);
  std::vector<uint32_t> inputPixels(16, 0x80402010u);
  std::vector<uint32_t> outputPixels(16, 0);
  session->setInputLayer({inputPixels.data(), 16, 4, 4});
  session->input().width = 4;
  session->input().height = 4;
  PixelBuffer output{outputPixels.data(), 16, 4, 4};
  EXPECT_EQ(session->call(kCmdRender, &output, nullptr), 0);

  ViewContext view{kWindowTypeComposition, nullptr};
  ViewContext* viewPointer = &view;
  EventRecord event{};
  event.contextHandle = &viewPointer;
  // The view and its handle are valid, so the event is passed over for its type and not for a
  // missing context.
  event.eventType = 0;
  EXPECT_EQ(session->call(kCmdEvent, nullptr, &event), 0);
  EXPECT_EQ(event.eventOutFlags, 0);
  EXPECT_EQ(session->globalTeardown(), 0);
  EXPECT_TRUE(session->checkLeaks().empty());
}

}  // namespace
