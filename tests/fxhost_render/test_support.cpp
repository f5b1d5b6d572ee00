/*
 * Builds deterministic test pictures and runs a module session around each test. Setup loads the
 * module and completes global and parameter setup before a test changes parameters; teardown ends
 * the session, then reports collected faults and leaks.
 */
#include "test_support.h"

#include <cmath>

#include "crop_params.h"
#include "module_loader.h"

namespace fxhost::test {

RgbaImage patternImage(int32_t width, int32_t height, uint32_t seed) {
  RgbaImage image = RgbaImage::blank(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      // The same position and seed give the same pixel on every call, so tests can rebuild a
      // picture instead of keeping it.
      const uint32_t u = static_cast<uint32_t>(x) * 7 + static_cast<uint32_t>(y) * 13 + seed * 29;
      p[0] = static_cast<uint8_t>(40 + u % 181);
      p[1] = static_cast<uint8_t>(30 + (u * 3 + 11) % 191);
      p[2] = static_cast<uint8_t>(20 + (u * 5 + 7) % 201);
      p[3] = 255;
    }
  }
  return image;
}

void CropSessionTest::SetUp() {
  session_ = std::make_unique<CheckedSession>(LoadedModule::load(CROP_MODULE_PATH));
  ASSERT_EQ(session_->globalSetup(), kResultOk);
  ASSERT_EQ(session_->paramSetup(), kResultOk);
  ASSERT_GE(session_->paramCount(), kCropParamCount);
}

void CropSessionTest::TearDown() {
  // gtest runs TearDown even when SetUp failed, so the session may not exist.
  if (session_ == nullptr) return;
  EXPECT_EQ(session_->globalTeardown(), kResultOk);
  EXPECT_EQ(session_->faults(), std::vector<std::string>{});
  EXPECT_EQ(session_->checkLeaks(), std::vector<std::string>{});
}

void CropSessionTest::setPercent(int index, double percent) {
  // Converts to 16.16 fixed point, rounding to nearest: 12.5 becomes 819200.
  session_->setParamValue(index, static_cast<int32_t>(std::lround(percent * 65536.0)));
}

void CropSessionTest::setCrop(double left, double top, double right, double bottom, int32_t feather,
                              bool zoom) {
  setPercent(kCropParamLeft, left);
  setPercent(kCropParamTop, top);
  setPercent(kCropParamRight, right);
  setPercent(kCropParamBottom, bottom);
  session_->setParamValue(kCropParamEdgeFeather, feather);
  session_->setParamValue(kCropParamZoom, zoom ? 1 : 0);
}

}  // namespace fxhost::test
