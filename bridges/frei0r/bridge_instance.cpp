#include "bridge_instance.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "host_error.h"
#include "param_mapping.h"
#include "render_call.h"

namespace frei0r_bridge {

namespace {

constexpr uint32_t kMillisecondsPerSecond = 1000;
constexpr int32_t kBytesPerPixel = 4;

int32_t checkedSide(uint32_t side, int32_t limit) {
  if (side > static_cast<uint32_t>(limit)) {
    throw fxhost::HostError("frame size " + std::to_string(side) + " is too large");
  }
  return static_cast<int32_t>(side);
}

// The host's clock in the module's units: milliseconds, NaN or out of range as 0.
int32_t frameTime(double seconds) {
  const double milliseconds = std::round(seconds * kMillisecondsPerSecond);
  if (!(milliseconds >= std::numeric_limits<int32_t>::min() &&
        milliseconds <= std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<int32_t>(milliseconds);
}

bool overlaps(const void* a, const void* b, size_t bytes) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

}  // namespace

BridgeInstance::BridgeInstance(std::shared_ptr<const BridgeModule> module, uint32_t width,
                               uint32_t height)
    : module_(std::move(module)),
      // rowBytes is a signed 32-bit field.
      width_(checkedSide(width, std::numeric_limits<int32_t>::max() / kBytesPerPixel)),
      height_(checkedSide(height, std::numeric_limits<int32_t>::max())),
      frameBytes_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * kBytesPerPixel),
      session_(module_->entryPoint()) {
  session_.shareGlobalSetup(module_->globalSession());
  const int32_t result = session_.paramSetup();
  if (result != kResultOk) {
    throw fxhost::HostError("the module's parameter setup returned " + std::to_string(result));
  }
  for (const ExposedParam& param : module_->params()) {
    if (param.sessionIndex >= session_.paramCount()) {
      throw fxhost::HostError("the module declared other parameters for this instance");
    }
    values_.push_back(param.defaultValue);
  }
  session_.input().timeScale = kMillisecondsPerSecond;
}

void BridgeInstance::setValue(int index, const double* value) {
  if (value == nullptr || index < 0 || static_cast<size_t>(index) >= values_.size()) return;
  const std::lock_guard lock(mutex_);
  values_[static_cast<size_t>(index)] = *value;
}

void BridgeInstance::getValue(int index, double* value) const {
  if (value == nullptr || index < 0 || static_cast<size_t>(index) >= values_.size()) return;
  const std::lock_guard lock(mutex_);
  *value = values_[static_cast<size_t>(index)];
}

int64_t BridgeInstance::copiedFrames() const {
  const std::lock_guard lock(mutex_);
  return copiedFrames_;
}

void BridgeInstance::clear(uint32_t* out) const {
  if (frameBytes_ > 0) std::memset(out, 0, frameBytes_);
}

void BridgeInstance::update(double time, const uint32_t* in, uint32_t* out) {
  if (out == nullptr) return;
  const std::lock_guard lock(mutex_);
  if (in == nullptr) {
    clear(out);
    return;
  }
  if (frameBytes_ == 0) return;

  const auto& params = module_->params();
  for (size_t i = 0; i < params.size(); ++i) {
    session_.setParamValue(params[i].sessionIndex, moduleValue(params[i].record, values_[i]));
  }
  session_.input().currentTime = frameTime(time);

  // frei0r's layout is the host's (top row first, rows packed), so the frames go over as they
  // are; only an output on top of its input needs the input copied first.
  const void* input = in;
  if (overlaps(in, out, frameBytes_)) {
    scratch_.resize(frameBytes_);
    std::memcpy(scratch_.data(), in, frameBytes_);
    input = scratch_.data();
    ++copiedFrames_;
  }
  const int32_t rowBytes = width_ * kBytesPerPixel;
  fxhost::FrameSetup setup;
  setup.layerWidth = width_;
  setup.layerHeight = height_;
  fxhost::FrameBuffers buffers;
  // The module only reads its input layer.
  buffers.input = {const_cast<void*>(input), rowBytes, width_, height_};
  buffers.output = {out, rowBytes, width_, height_};
  if (fxhost::renderFrame(session_, setup, buffers) != kResultOk) clear(out);
}

}  // namespace frei0r_bridge
