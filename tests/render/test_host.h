// A small host for driving renderFrame: the records of one render call, a pixel format suite and
// a background frame suite whose answers a test chooses, and a log of the suite traffic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect_host.h"

namespace crop::test {

Fixed percent(double value);

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The layer's size in full-resolution pixels follows the buffer unless set afterwards.
  void setLayer(const PixelBuffer& layer);
  void setCrop(double left, double top, double right, double bottom);
  void setZoom(bool on) { records_[5].u.value = on ? 1 : 0; }
  void setFeather(int32_t pixels) { records_[6].u.value = pixels; }
  ParamRecord& param(int index) { return records_[index]; }

  int32_t render(PixelBuffer* output);

  HostInput in{};
  HostOutput out{};

  bool offerPixelFormatSuite = true;
  bool offerBackgroundSuite = true;
  bool answerPixelFormat = true;
  PixelFormat pixelFormat = PIXEL_FORMAT_BGRA;
  uint32_t backgroundMode = kBackgroundModeFrame;
  PixelBuffer* backgroundFrame = nullptr;  // null: the host answers without a frame

  std::vector<std::string> calls;
  std::map<std::string, int> held;  // suites obtained and not yet given back, by name

 private:
  static int32_t acquireSuite(const char* name, int32_t version, const void** suite);
  static int32_t releaseSuite(const char* name, int32_t version);
  static int32_t getPixelFormat(const PixelBuffer* buffer, PixelFormat* format);
  static int32_t getBackgroundFrame(EffectRef effectRef, PixelBuffer** frame, uint32_t* mode);

  BasicSuite basicSuite_{};
  PixelFormatSuite1 pixelFormatSuite_{};
  BackgroundFrameSuite1 backgroundSuite_{};
  ParamRecord records_[7]{};
  ParamRecord* params_[7]{};
};

}  // namespace crop::test
