/*
 * Plays the host for renderFrame: the setters fill parameter records, render passes them on with
 * the in and out records, and the suite callbacks answer from the host's public fields. The
 * callbacks are static, so they find their object through currentHost, which the constructor sets
 * and the destructor clears. They also log their calls, letting a test check order and balance.
 */
#include "test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_frame.h"

namespace crop::test {

namespace {
// The suites are plain function pointers without a context argument.
TestHost* currentHost = nullptr;

void formatText(char* destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(destination, RETURN_MESSAGE_SIZE, format, args);
  va_end(args);
}
}  // namespace

// Converts to 16.16 fixed point, rounding halves away from zero. The cast truncates, so the offset
// takes the value's sign: 0.1 gives 6553.6 + 0.5, cut to 6554, and -0.1 gives -6554.
Fixed percent(double value) {
  return static_cast<Fixed>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
}

TestHost::TestHost() {
  // Two live hosts would share one pointer and mix up their answers, so a second one aborts.
  if (currentHost != nullptr) std::abort();
  currentHost = this;
  basicSuite_ = {&TestHost::acquireSuite, &TestHost::releaseSuite};
  pixelFormatSuite_.getPixelFormat = &TestHost::getPixelFormat;
  backgroundSuite_.getBackgroundFrame = &TestHost::getBackgroundFrame;
  in.effectRef = this;
  in.formatText = &formatText;
  in.basicSuite = &basicSuite_;
  in.downsampleX = {1, 1};
  in.downsampleY = {1, 1};
  in.pixelAspect = {1, 1};
  // The index order is a contract with the setters: 0 layer, 1 to 4 crop edges, 5 zoom, 6 feather.
  records_[0].paramType = kParamTypeLayer;
  for (int i = 1; i <= 4; ++i) records_[i].paramType = kParamTypeFixedSlider;
  records_[5].paramType = kParamTypeCheckbox;
  records_[6].paramType = kParamTypeIntSlider;
  for (int i = 0; i < 7; ++i) params_[i] = &records_[i];
}

TestHost::~TestHost() { currentHost = nullptr; }

void TestHost::setLayer(const PixelBuffer& layer) {
  records_[0].u.layer = layer;
  in.width = layer.width;
  in.height = layer.height;
}

void TestHost::setCrop(double left, double top, double right, double bottom) {
  records_[1].u.value = percent(left);
  records_[2].u.value = percent(top);
  records_[3].u.value = percent(right);
  records_[4].u.value = percent(bottom);
}

int32_t TestHost::render(PixelBuffer* output) { return renderFrame(&in, &out, params_, output); }

int32_t TestHost::acquireSuite(const char* name, int32_t version, const void** suite) {
  TestHost& host = *currentHost;
  const std::string key = name;
  // Logged before the checks, so refused requests show up too, while held counts just the granted
  // ones.
  host.calls.push_back("acquire " + key);
  *suite = nullptr;
  if (version != 1) return 1;
  if (key == PIXEL_FORMAT_SUITE_NAME && host.offerPixelFormatSuite) {
    *suite = &host.pixelFormatSuite_;
  } else if (key == BACKGROUND_FRAME_SUITE_NAME && host.offerBackgroundSuite) {
    *suite = &host.backgroundSuite_;
  }
  if (*suite == nullptr) return 1;
  ++host.held[key];
  return 0;
}

int32_t TestHost::releaseSuite(const char* name, int32_t /*version*/) {
  TestHost& host = *currentHost;
  host.calls.push_back(std::string("release ") + name);
  // An unmatched release drives the count to -1, so it stays visible.
  --host.held[name];
  return 0;
}

int32_t TestHost::getPixelFormat(const PixelBuffer* /*buffer*/, PixelFormat* format) {
  TestHost& host = *currentHost;
  host.calls.push_back("getPixelFormat");
  // Without an answer the call still reports success and leaves the caller's value untouched.
  if (host.answerPixelFormat) *format = host.pixelFormat;
  return 0;
}

int32_t TestHost::getBackgroundFrame(EffectRef effectRef, PixelBuffer** frame, uint32_t* mode) {
  TestHost& host = *currentHost;
  host.calls.push_back(effectRef == &host ? "getBackgroundFrame" : "getBackgroundFrame(bad ref)");
  *frame = host.backgroundFrame;
  *mode = host.backgroundMode;
  return 0;
}

}  // namespace crop::test
