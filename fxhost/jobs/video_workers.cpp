/*
 * Renders one frame at a time on a worker's own module session. The constructor sets the session
 * up and, unless buffers are shared, allocates the pixel memory; render then converts the source
 * to host pixels, applies the animated values, calls the effect and hands the result on as an
 * encoder frame, a coded packet or an image file. The Plan is common to all workers and only read.
 * Shared buffers are borrowed through held and returned by giveBack as soon as a step has finished
 * with them.
 */
#include "video_workers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "frame_pool.h"
#include "host_error.h"
#include "image_io.h"
#include "ordered_writer.h"
#include "stage_times.h"
#include "upright.h"
#include "video_render.h"

namespace fxhost::pipeline {

namespace {

std::string resultText(int32_t result) {
  return std::to_string(result) + (result == kResultUnsupportedPixelFormat
                                       ? " (unsupported pixel format)"
                                   : result == kResultOutOfMemory ? " (out of memory)"
                                                                  : "");
}

// Runs before each frame's render and, for interlaced frames, again between the fields. The next
// frame must set its values anew, since the session was last given those of the second field.
void applyValues(HostSession& session, const std::vector<AnimatedParam>& params, Rational seconds,
                 Rational rate) {
  for (const AnimatedParam& param : params) {
    session.setParamValue(param.index, param.valueAt(seconds, rate));
  }
}

}  // namespace

Worker::Worker(const Plan& plan)
    : plan_(plan),
      session_(plan.entryPoint),
      converter_(plan.colour, plan.sourceShape.width, plan.sourceShape.height, plan.shape.width,
                 plan.shape.height, plan.encoderFormat, plan.outputMatrix),
      rowBytes_(plan.shape.width * 4),
      ownOutput_(plan.encoderFormat == AV_PIX_FMT_NONE || !converter_.encoderTakesHostPixels()),
      frameBytes_(static_cast<size_t>(rowBytes_) * static_cast<size_t>(plan.shape.height)) {
  // Must come before the first call of pooled, which tests encoder_.
  if (plan.frameCoder != nullptr) encoder_ = plan.frameCoder->frameEncoder();
  if (!pooled()) {
    held(host_.input, frameBytes_);
    if (ownOutput_) held(host_.output, frameBytes_);
  }
  expectOk(session_.globalSetup(), "global setup");
  setUp_ = true;
  expectOk(session_.paramSetup(), "parameter setup");
  session_.setDefaultPixelFormat(plan.colour.hostFormat);
}

// A render that threw can leave shared buffers in host_; they go back to the pool here, and empty
// ones are passed over.
Worker::~Worker() {
  if (setUp_) session_.globalTeardown();
  giveBack(host_.stored);
  giveBack(host_.input);
  giveBack(host_.output);
}

// A pooled buffer may arrive empty or with an earlier frame's pixels, so callers must overwrite or
// clear it. A buffer already held is kept and merely resized.
std::vector<uint8_t>& Worker::held(std::vector<uint8_t>& buffer, size_t bytes) {
  if (buffer.empty() && pooled()) buffer = plan_.hostBuffers->take();
  // The scaler writes the input and reads the output past their last row.
  buffer.resize(bytes + kScalerSlack);
  return buffer;
}

void Worker::giveBack(std::vector<uint8_t>& buffer) {
  if (!pooled() || buffer.empty()) return;
  plan_.hostBuffers->give(std::move(buffer));
  // Leaves the buffer definitely empty, so that the next held borrows again and a second giveBack
  // does nothing.
  buffer = {};
}

// Never waits for a buffer: when none is free the caller gets an empty vector, which held then
// sizes. The pool thus grows to as many buffers as are out at once.
std::vector<uint8_t> HostBufferPool::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void HostBufferPool::give(std::vector<uint8_t>&& buffer) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffer));
}

void Worker::render(Item& item) {
  const Shape& shape = plan_.shape;
  // Each later emplace destroys the running timer before it makes the next, so the stages do not
  // overlap.
  std::optional<StageTimer> stage(std::in_place, plan_.times, Stage::kToHost);
  std::vector<uint8_t>& input = held(host_.input, frameBytes_);
  if (item.frame && plan_.turn != 0) {
    // The stored frame has its own row length: turned by 90 degrees, 1920 x 1080 becomes 1080 x
    // 1920, with rows of 7680 bytes in and 4320 out. The total is the same, so one buffer size
    // serves both.
    const int32_t storedRowBytes = plan_.sourceShape.width * 4;
    std::vector<uint8_t>& stored =
        held(host_.stored,
             static_cast<size_t>(storedRowBytes) * static_cast<size_t>(plan_.sourceShape.height));
    converter_.toHost(*item.frame, stored.data(), storedRowBytes);
    turnClockwise(stored.data(), storedRowBytes, plan_.sourceShape.width, plan_.sourceShape.height,
                  plan_.turn, input.data(), rowBytes_);
    giveBack(host_.stored);
  } else if (item.frame) {
    converter_.toHost(*item.frame, input.data(), rowBytes_);
  } else {
    const RgbaImage image = readImage(item.imagePath, plan_.job->imageRead);
    // openInput compared the headers, but the file is read only now. The input buffer is sized for
    // the plan's shape, so a picture of another size must not reach the converter.
    if (image.width != shape.width || image.height != shape.height) {
      throw HostError("frame " + std::to_string(item.number) + " ('" + item.imagePath + "') is " +
                      std::to_string(image.width) + " x " + std::to_string(image.height) +
                      ", the sequence began " + std::to_string(shape.width) + " x " +
                      std::to_string(shape.height));
    }
    converter_.imageToHost(image, input.data(), rowBytes_);
  }
  // What the decoded frame says beside its pixels, kept as its buffer goes back to the decoder's
  // pool: a worker holds no decoded frame while it renders and codes.
  const FieldOrder fields = fieldsOf(item);
  const int64_t pts = item.frame ? item.frame->pts : item.number;
  item.frame.reset();

  stage.emplace(plan_.times, Stage::kRender);
  FramePtr encoded;
  PixelBuffer output{nullptr, rowBytes_, shape.width, shape.height};
  if (plan_.encoderFormat != AV_PIX_FMT_NONE) encoded = plan_.framePool->frame();
  if (ownOutput_) {
    output.data = held(host_.output, frameBytes_).data();
  } else {
    // encoded is set here: ownOutput_ is true whenever there is no encoder format. The encoder
    // frame's linesize may be longer than rowBytes_, so later steps use output.rowBytes.
    output = {encoded->data[0], encoded->linesize[0], shape.width, shape.height};
  }
  // What a field's last row keeps, and all the effect leaves: transparent black.
  for (int32_t y = 0; y < shape.height; ++y) {
    // Cleared row by row, as only the pixels of each row are to be touched, not the padding a
    // longer line may have.
    std::memset(static_cast<uint8_t*>(output.data) + y * output.rowBytes, 0,
                static_cast<size_t>(rowBytes_));
  }

  FrameSetup setup;
  setup.layerWidth = shape.width;
  setup.layerHeight = shape.height;
  setup.fields = fields;
  setup.reportedFormat = plan_.colour.hostFormat;
  setup.pixelAspect = plan_.pixelAspect;
  FrameBuffers buffers;
  buffers.input = {input.data(), rowBytes_, shape.width, shape.height};
  buffers.output = output;

  const Rational rate = plan_.frameRate;
  applyValues(session_, plan_.job->params, item.seconds, rate);
  // The frame's time in the host's records: ticks of 1 / rate.num seconds.
  HostInput& in = session_.input();
  in.timeScale = static_cast<uint32_t>(rate.num);
  // Rounded to the nearest tick and clamped to what the field holds. At 30000/1001 fps, frame 1
  // lies at 1001/30000 s and gets time 1001; a time before the start becomes 0.
  in.currentTime = static_cast<int32_t>(std::clamp<int64_t>(
      (item.seconds.num * rate.num + item.seconds.den / 2) / item.seconds.den, 0, INT32_MAX));
  // The second field lies half a frame later: t + 1 / (2 × rate).
  const Rational later{item.seconds.num * 2 * rate.num + item.seconds.den * rate.den,
                       item.seconds.den * 2 * rate.num};
  int calls = 0;
  const int32_t result = renderFrame(session_, setup, buffers, [&](const FieldCall&) {
    // The first callback switches to the second field's values; whole frames keep theirs. For a
    // frame at 400/1000 s and 25 fps, later is 21000/50000, or 0.42 s, half a frame on.
    if (++calls == 1 && setup.fields != FieldOrder::kWholeFrame) {
      applyValues(session_, plan_.job->params, later, rate);
    }
  });
  if (result != kResultOk) {
    throw HostError("the effect's render returned " + resultText(result) + " at frame " +
                    std::to_string(item.number));
  }
  // The frame in is done with: another worker may convert into it meanwhile.
  giveBack(host_.input);
  const bool flatten = plan_.flatten.has_value();
  // Done in place before the conversion, so encoded frames and written images alike get the
  // flattened pixels.
  if (flatten) {
    flattenOver(static_cast<uint8_t*>(output.data), output.rowBytes, shape.width, shape.height,
                plan_.colour.hostFormat, plan_.colour.matrix, *plan_.flatten);
  }

  stage.emplace(plan_.times, Stage::kToEncoder);
  if (encoded) {
    converter_.toEncoder(static_cast<const uint8_t*>(output.data), output.rowBytes, *encoded);
    encoded->pts = pts;
    if (setup.fields != FieldOrder::kWholeFrame) {
      encoded->interlaced_frame = 1;
      encoded->top_field_first = setup.fields == FieldOrder::kUpperFirst ? 1 : 0;
    }
    // The effect's output is done with: another worker may render into it meanwhile.
    giveBack(host_.output);
    // A worker with its own encoder leaves a packet in the item, and the raw frame is released on
    // return. Otherwise the item takes over the frame.
    if (encoder_) {
      stage.emplace(plan_.times, Stage::kEncode);
      item.packet = encoder_->encode(encoded.get());
    } else {
      item.frame = std::move(encoded);
    }
  } else {
    // With a shift of -99, frame 100 is written as picture 1.
    const std::string finalPath =
        plan_.outputPattern->fileFor(item.number + plan_.outputNumberShift);
    OutputFile& file = plan_.frameFiles->add(finalPath);
    // A copy, because the job is shared by the workers and the format is set per file from its
    // extension: ".png" gives "png".
    ImageWriteOptions write = plan_.job->imageWrite;
    write.format = std::filesystem::path(finalPath).extension().string();
    if (!write.format.empty()) write.format.erase(0, 1);
    writeImage(file,
               converter_.hostToImage(static_cast<const uint8_t*>(output.data), output.rowBytes),
               write);
    giveBack(host_.output);
  }
}

void Worker::expectOk(int32_t result, const char* command) {
  if (result != kResultOk) {
    throw HostError(std::string("the effect's ") + command + " returned " + std::to_string(result));
  }
}

// The job's explicit choice wins, then the stream's order where it is known, then the frame's own
// flags. Those flags are read from item.frame, so render must call this before it releases the
// frame; an image item has none and takes the stream's order.
FieldOrder Worker::fieldsOf(const Item& item) const {
  switch (plan_.job->fields) {
    case FieldChoice::kUpper:
      return FieldOrder::kUpperFirst;
    case FieldChoice::kLower:
      return FieldOrder::kLowerFirst;
    case FieldChoice::kNone:
      return FieldOrder::kWholeFrame;
    case FieldChoice::kAuto:
      break;
  }
  if (plan_.streamFieldsKnown || !item.frame) return plan_.streamFields;
  if (!item.frame->interlaced_frame) return FieldOrder::kWholeFrame;
  return item.frame->top_field_first ? FieldOrder::kUpperFirst : FieldOrder::kLowerFirst;
}

}  // namespace fxhost::pipeline
