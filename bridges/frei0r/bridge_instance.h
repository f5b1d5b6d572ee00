// One frei0r instance: a session of the shared module at one frame size. It keeps the frei0r
// parameter values, the session's records and a scratch frame for in-place calls; a mutex makes
// calls on one instance from several threads take turns, while instances run side by side.
// The values reach the module when they changed. For the Crop module with Zoom off the bridge
// makes transparent black only what lies outside the box the render is sure to write, and hands
// the output over as the background frame to draw into (the module, given none, would fill the
// whole output first and write the kept region a second time); an output on top of its input
// then needs only the part of the input the render reads copied.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge_module.h"
#include "host_session.h"
#include "kept_area.h"

namespace frei0r_bridge {

class BridgeInstance {
 public:
  // Throws HostError when the size cannot be addressed or the parameter setup fails.
  BridgeInstance(std::shared_ptr<const BridgeModule> module, uint32_t width, uint32_t height);

  // Index out of range or a null value: nothing happens.
  void setValue(int index, const double* value);
  void getValue(int index, double* value) const;

  // Renders `in` into `out`, both width × height, rows of 4 × width bytes. Null `in`, or a
  // render the module refuses, leaves `out` transparent black; null `out` is ignored.
  void update(double time, const uint32_t* in, uint32_t* out);

  // How many frames went through the scratch copy because input and output overlapped.
  int64_t copiedFrames() const;

 private:
  void clear(uint32_t* out) const;
  // Transparent black outside `keep`.
  void clearAround(uint32_t* out, const PixelBox& keep) const;
  // The input copied into scratch_: all of it, or, with a kept area, only its outer box.
  const void* copyInput(const uint32_t* in, const std::optional<KeptArea>& area);
  void pushValues();

  std::shared_ptr<const BridgeModule> module_;
  const int32_t width_;
  const int32_t height_;
  const size_t frameBytes_;
  mutable std::mutex mutex_;
  fxhost::HostSession session_;
  std::vector<double> values_;
  bool valuesChanged_ = true;
  std::optional<KeptArea> area_;  // with the values the module last got
  std::vector<uint8_t> scratch_;
  int64_t copiedFrames_ = 0;
};

}  // namespace frei0r_bridge
