// Frames for the encoder from buffers that are used again once the encoder lets go of them:
// a frame of fresh memory each time costs the kernel more than the render.
#pragma once

#include <cstdint>

#include "video_io.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace fxhost::pipeline {

class FramePool {
 public:
  FramePool(AVPixelFormat format, int32_t width, int32_t height);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Thread-safe, as the buffer pool is.
  FramePtr frame();

 private:
  static constexpr int kAlign = 64;
  AVPixelFormat format_;
  int32_t width_;
  int32_t height_;
  AVBufferPool* pool_ = nullptr;
};

}  // namespace fxhost::pipeline
