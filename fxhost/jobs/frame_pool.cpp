/*
 * Hands out encoder frames whose pixel memory comes from a libavutil buffer pool sized once for a
 * fixed format and size.
 */
#include "frame_pool.h"

#include <new>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace fxhost::pipeline {

FramePool::FramePool(AVPixelFormat format, int32_t width, int32_t height)
    : format_(format), width_(width), height_(height) {
  const int size = av_image_get_buffer_size(format, width, height, kAlign);
  if (size < 0) throw std::bad_alloc();
  pool_ = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
  if (pool_ == nullptr) throw std::bad_alloc();
}

// Buffers still held by frames stay valid; libavutil frees the pool when the last of them is
// returned.
FramePool::~FramePool() { av_buffer_pool_uninit(&pool_); }

FramePtr FramePool::frame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  frame->format = format_;
  frame->width = width_;
  frame->height = height_;
  // buf[0] owns the pooled buffer and the plane pointers merely point into it, so freeing the
  // frame's last reference returns the memory to the pool.
  frame->buf[0] = av_buffer_pool_get(pool_);
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, format_, width_,
                           height_, kAlign) < 0) {
    throw std::bad_alloc();
  }
  return frame;
}

}  // namespace fxhost::pipeline
