// The pixel memory a job hands to an effect, as the program running the job provides it: plain
// memory for a production host, or memory laid out to catch an effect that strays (checks/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_host.h"

namespace fxhost {

// One frame of four-byte pixels, alive as long as the object.
class FrameMemory {
 public:
  virtual ~FrameMemory() = default;
  // The whole frame as the host's record; rows may be longer than width * 4 bytes.
  virtual PixelBuffer buffer() const = 0;
  // One line, naming `name`, for each place around the pixels the effect wrote into and must not
  // have; empty when all is intact or the memory has nothing to look at.
  virtual std::vector<std::string> checkCanaries(const std::string& name) const = 0;
};

// Where the rows of a frame lie, and what they hold, through the record alone.
uint8_t* frameRow(const PixelBuffer& frame, int32_t y);
// Every pixel set to these four bytes.
void fillFrame(const PixelBuffer& frame, const uint8_t pixel[4]);
// The pixels, rows tightly packed (width * 4 bytes each).
std::vector<uint8_t> packedPixels(const PixelBuffer& frame);

class FrameAllocator {
 public:
  virtual ~FrameAllocator() = default;
  // Throws HostError when the size is not positive or the memory cannot be had.
  virtual std::unique_ptr<FrameMemory> allocate(int32_t width, int32_t height) const = 0;
};

}  // namespace fxhost
