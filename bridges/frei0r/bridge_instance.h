// One frei0r instance: a session of the shared module at one frame size. It keeps the frei0r
// parameter values, the session's records and a scratch frame for in-place calls; a mutex makes
// calls on one instance from several threads take turns, while instances run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge_module.h"
#include "host_session.h"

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

  std::shared_ptr<const BridgeModule> module_;
  const int32_t width_;
  const int32_t height_;
  const size_t frameBytes_;
  mutable std::mutex mutex_;
  fxhost::HostSession session_;
  std::vector<double> values_;
  std::vector<uint8_t> scratch_;
  int64_t copiedFrames_ = 0;
};

}  // namespace frei0r_bridge
