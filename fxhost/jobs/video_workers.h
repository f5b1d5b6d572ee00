// The render of one frame on a worker thread: the decoded frame or the sequence's image converted
// to the host's pixels, the module's render with the frame's animated values (both fields when
// interlaced), and the result converted for the encoder or written as the sequence's image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "effect_host.h"
#include "host_session.h"
#include "output_file.h"
#include "rational.h"
#include "render_call.h"
#include "sequence_io.h"
#include "video_colour.h"
#include "video_io.h"
#include "video_sources.h"

namespace fxhost {

struct VideoJob;

namespace pipeline {

class FramePool;
class StageTimes;

// A worker's pixels in the host's format: the frame in, the effect's output (unless it draws into
// the encoder's frame) and a turned frame as it is stored.
struct HostBuffers {
  std::vector<uint8_t> stored;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

// Host buffers shared by workers that code their own frames, one frame's pixels each (a stored,
// an input and an output frame have the same bytes): a worker holds the input only while it
// converts and renders, the output until it is converted for the encoder, and neither while it
// encodes (most of its time with a slow codec), so a few serve many workers. Thread-safe.
class HostBufferPool {
 public:
  std::vector<uint8_t> take();  // a free buffer, or a new empty one
  void give(std::vector<uint8_t>&& buffer);

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;
};

struct Shape {
  int32_t width = 0;
  int32_t height = 0;
};

// What every worker shares, read only while the pool runs.
struct Plan {
  FramePool* framePool = nullptr;
  EffectMainFunction entryPoint = nullptr;
  const VideoJob* job = nullptr;
  ColourPlan colour;
  Shape shape;        // as the effect sees the frame: upright
  Shape sourceShape;  // as it is stored (the same unless turned)
  int turn = 0;       // clockwise degrees that make the stored frame upright: 0, 90, 180, 270
  Ratio pixelAspect{1, 1};
  AVPixelFormat encoderFormat = AV_PIX_FMT_NONE;  // NONE: images out
  const VideoWriter* frameCoder = nullptr;        // set when the workers code the frames
  HostBufferPool* hostBuffers = nullptr;          // their host buffers, when they do
  AVColorSpace outputMatrix = AVCOL_SPC_BT709;
  std::optional<std::array<uint8_t, 3>> flatten;
  Rational frameRate{25, 1};
  FieldOrder streamFields = FieldOrder::kWholeFrame;
  bool streamFieldsKnown = false;
  std::optional<SequencePattern> outputPattern;
  int64_t outputNumberShift = 0;        // an output picture's number less its frame's
  OutputFileSet* frameFiles = nullptr;  // a sequence's, committed together at the end
  StageTimes* times = nullptr;          // null unless asked for
};

// One per thread: its own session of the shared module, converter and pixel memory.
class Worker {
 public:
  explicit Worker(const Plan& plan);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Renders the item's frame; leaves the encoder's frame in it, or the image written.
  void render(Item& item);

 private:
  void expectOk(int32_t result, const char* command);
  // `buffer` sized for `bytes` of pixels (and the scaler's slack): the worker's own, or one from
  // the pool.
  std::vector<uint8_t>& held(std::vector<uint8_t>& buffer, size_t bytes);
  // Back to the pool, where the worker takes its buffers from one.
  void giveBack(std::vector<uint8_t>& buffer);
  // Only workers that code their own frames share buffers; the others make theirs as they start.
  // A shared buffer is first made during a frame, and a slow frame behind a slow writer would
  // start more workers and hold more frames in flight (raw frames out: 0.66 -> 0.9-1.0 GB at 4K).
  bool pooled() const { return plan_.hostBuffers != nullptr && encoder_ != nullptr; }
  FieldOrder fieldsOf(const Item& item) const;

  const Plan& plan_;
  HostSession session_;
  FrameConverter converter_;
  int32_t rowBytes_;
  bool ownOutput_;     // false where the module draws straight into the encoder's frame
  size_t frameBytes_;  // one frame of host pixels
  HostBuffers host_;
  std::unique_ptr<FrameEncoder> encoder_;  // where the workers code the frames
  bool setUp_ = false;
};

}  // namespace pipeline
}  // namespace fxhost
