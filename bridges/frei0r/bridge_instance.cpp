/*
 * Runs one effect instance of the module on frei0r frames. The constructor shares the module's
 * global setup, declares the parameters in a session of its own and stores their defaults. Value
 * changes are only stored and flagged; the next update pushes them into the session and recomputes
 * the kept area before it renders. A mutex guards the values, the scratch frame and the session,
 * so setters and updates may come from different threads.
 */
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

// The limit is compared while the side is still unsigned, so a value above the signed range throws
// instead of turning negative in the cast.
int32_t checkedSide(uint32_t side, int32_t limit) {
  if (side > static_cast<uint32_t>(limit)) {
    throw fxhost::HostError("frame size " + std::to_string(side) + " is too large");
  }
  return static_cast<int32_t>(side);
}

// The host's clock in the module's units: milliseconds, NaN or out of range as 0.
int32_t frameTime(double seconds) {
  const double milliseconds = std::round(seconds * kMillisecondsPerSecond);
  // Negated on purpose: comparisons with NaN are false, so NaN takes this branch and never reaches
  // the cast, which would be undefined for it.
  if (!(milliseconds >= std::numeric_limits<int32_t>::min() &&
        milliseconds <= std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<int32_t>(milliseconds);
}

// Half-open ranges of equal length: the same pointer twice overlaps, while a frame that starts
// exactly where the other ends does not.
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
  // The global setup has to be in place before paramSetup runs.
  session_.shareGlobalSetup(module_->globalSession());
  const int32_t result = session_.paramSetup();
  if (result != kResultOk) {
    throw fxhost::HostError("the module's parameter setup returned " + std::to_string(result));
  }
  for (const ExposedParam& param : module_->params()) {
    // Checked once here, so that pushValues can use each sessionIndex without a test of its own.
    if (param.sessionIndex >= session_.paramCount()) {
      throw fxhost::HostError("the module declared other parameters for this instance");
    }
    values_.push_back(param.defaultValue);
  }
  // currentTime is counted in these units: 1.5 seconds becomes 1500.
  session_.input().timeScale = kMillisecondsPerSecond;
}

void BridgeInstance::setValue(int index, const double* value) {
  if (value == nullptr || index < 0 || static_cast<size_t>(index) >= values_.size()) return;
  const std::lock_guard lock(mutex_);
  // NaN stands for the default: never equal, so always pushed again, which is harmless.
  if (values_[static_cast<size_t>(index)] == *value) return;
  values_[static_cast<size_t>(index)] = *value;
  valuesChanged_ = true;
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

void BridgeInstance::clearAround(uint32_t* out, const PixelBox& keep) const {
  const auto at = [&](int32_t x, int32_t y) {
    return out + static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  };
  const auto clearRange = [](uint32_t* from, uint32_t* to) {
    if (to > from) std::memset(from, 0, static_cast<size_t>(to - from) * kBytesPerPixel);
  };
  // Rows are packed: the right of one row and the left of the next are one range.
  clearRange(at(0, 0), at(keep.left, keep.top));
  // With width 10 and a box from 2 to 8, each step clears 4 pixels: 8 and 9 of row y, then 0 and 1
  // of the next. A box as wide as the frame gives empty ranges, which clearRange skips.
  for (int32_t y = keep.top; y + 1 < keep.bottom; ++y)
    clearRange(at(keep.right, y), at(keep.left, y + 1));
  clearRange(at(keep.right, keep.bottom - 1), at(0, height_));
}

// The caller must hold the mutex: the scratch frame and the counter are shared, and the returned
// pointer is good only until the next copy.
const void* BridgeInstance::copyInput(const uint32_t* in, const std::optional<KeptArea>& area) {
  scratch_.resize(frameBytes_);
  ++copiedFrames_;
  if (!area) {
    std::memcpy(scratch_.data(), in, frameBytes_);
    return scratch_.data();
  }
  // The render reads nothing outside the outer box: the rest of the scratch frame may be stale.
  const PixelBox& part = area->outer;
  const size_t rowBytes = static_cast<size_t>(width_) * kBytesPerPixel;
  const size_t offset = static_cast<size_t>(part.left) * kBytesPerPixel;
  const size_t bytes = static_cast<size_t>(part.right - part.left) * kBytesPerPixel;
  const auto* from = reinterpret_cast<const uint8_t*>(in);
  for (int32_t y = part.top; y < part.bottom; ++y) {
    const size_t start = static_cast<size_t>(y) * rowBytes + offset;
    std::memcpy(scratch_.data() + start, from + start, bytes);
  }
  return scratch_.data();
}

// Values are matched to parameters by position in the module's list. With crop controls, the first
// six entries must be those controls, in the order keptArea takes them.
void BridgeInstance::pushValues() {
  const auto& params = module_->params();
  std::vector<int32_t> pushed(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    pushed[i] = moduleValue(params[i].record, values_[i]);
    session_.setParamValue(params[i].sessionIndex, pushed[i]);
  }
  area_.reset();
  if (module_->hasCropControls()) {
    area_ = keptArea(width_, height_,
                     {pushed[0], pushed[1], pushed[2], pushed[3], pushed[4], pushed[5]});
  }
  valuesChanged_ = false;
}

void BridgeInstance::update(double time, const uint32_t* in, uint32_t* out) {
  if (out == nullptr) return;
  // Held until the render is done, so a value set meanwhile waits and takes effect in the next
  // frame.
  const std::lock_guard lock(mutex_);
  if (in == nullptr) {
    clear(out);
    return;
  }
  if (frameBytes_ == 0) return;

  if (valuesChanged_) pushValues();
  session_.input().currentTime = frameTime(time);

  // frei0r's layout is the host's (top row first, rows packed), so the frames go over as they
  // are; only an output on top of its input needs the input copied first.
  const void* input = overlaps(in, out, frameBytes_) ? copyInput(in, area_) : in;
  const int32_t rowBytes = width_ * kBytesPerPixel;
  fxhost::FrameSetup setup;
  setup.layerWidth = width_;
  setup.layerHeight = height_;
  fxhost::FrameBuffers buffers;
  // The module only reads its input layer.
  buffers.input = {const_cast<void*>(input), rowBytes, width_, height_};
  buffers.output = {out, rowBytes, width_, height_};
  if (area_) {
    // Must follow copyInput: with input and output in the same memory, clearing first would wipe
    // source pixels. The rows inside the inner box are left for the render to write.
    clearAround(out, area_->inner);
    buffers.background = buffers.output;
  }
  // A failed render may leave the output partly written, so the whole frame is zeroed.
  if (fxhost::renderFrame(session_, setup, buffers) != kResultOk) clear(out);
}

}  // namespace frei0r_bridge
