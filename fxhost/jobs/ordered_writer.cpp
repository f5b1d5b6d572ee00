/*
 * Sets up the output side of a job, then passes items to the encoder as they come. For a sequence
 * the constructor records just the pattern and the set of files; for a clip it opens the file,
 * then the encoder on it, then a frame pool in the format the encoder chose. It fills in the plan
 * on the way, so the plan is complete only after construction and holds pointers into this object,
 * which must outlive their use.
 */
#include "ordered_writer.h"

#include "host_error.h"
#include "upright.h"
#include "video_render.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace fxhost::pipeline {

OrderedWriter::OrderedWriter(const VideoJob& job, const Input& input, int codecThreads,
                             bool workersEncode, Plan& plan,
                             const std::function<void(const std::string&)>& note) {
  plan.frameFiles = &frames_;
  if (SequencePattern::isPattern(job.output)) {
    plan.outputPattern.emplace(job.output);
    return;
  }
  VideoOutputSettings output;
  output.path = job.output;
  // Refused before a FIFO is opened, which would wait for its reader.
  if (writesThrough(job.output)) checkStreamingContainer(job.output);
  clip_ = std::make_unique<OutputFile>(job.output);
  output.file = clip_.get();
  output.codec = job.codec;
  output.renderedFormat = plan.colour.renderedFormat();
  output.encodeThreads = codecThreads;
  output.workersEncode = workersEncode;
  output.matrix = plan.colour.matrix;
  // A turned clip is written upright, in the upright frame's field order.
  VideoStreamInfo written = input.info;
  // The field order is worked out from the height before the turn, still in `written` at this
  // point.
  written.fieldOrder = turnedFieldOrder(written.fieldOrder, plan.turn, written.height);
  output.source = &written;
  output.width = plan.shape.width;
  output.height = plan.shape.height;
  output.sampleAspect = {plan.pixelAspect.num, static_cast<int>(plan.pixelAspect.den)};
  output.copyFrom = input.reader.get();
  output.pixelFormat = job.pixelFormat;
  output.codecOptions = job.codecOptions;
  output.audioCodec = job.audioCodec;
  output.firstFrame = job.frames ? job.frames->first : 0;
  writer_ = std::make_unique<VideoWriter>(output);
  for (const std::string& text : writer_->notes()) note(text);
  // The format is known only once the encoder is open, and the pool below is built from it.
  plan.encoderFormat = writer_->encoderFormat();
  // Asks the writer, not the argument: the workers may be wanted as coders and the codec still not
  // allow it.
  if (writer_->workersEncode()) plan.frameCoder = writer_.get();
  framePool_ = std::make_unique<FramePool>(plan.encoderFormat, plan.shape.width, plan.shape.height);
  plan.framePool = framePool_.get();
  if (!writer_->keepsAlpha()) {
    if (!plan.flatten) plan.flatten = std::array<uint8_t, 3>{0, 0, 0};
    note("note: " + writer_->codecName() + " in " + av_get_pix_fmt_name(plan.encoderFormat) +
         " has no alpha channel: the result is composited over " +
         (job.flatten ? "the --flatten colour" : "black (--flatten chooses the colour)"));
  }
}

void OrderedWriter::write(Item& item) {
  // A sequence has no encoder, so its items pass through without effect.
  if (!writer_) return;
  // A frame that carries a packet was already coded by a worker; one without is still to be
  // encoded. A packet that is no frame belongs to another stream.
  if (item.isFrame && item.packet) {
    writer_->writeCoded(item.packet.get());
  } else if (item.isFrame) {
    writer_->writeFrame(item.frame.get());
  } else {
    writer_->writePacket(item.packet.get());
  }
}

void OrderedWriter::finish() {
  // The encoder is finished and destroyed before the commit, since it writes through clip_'s file
  // and nothing may be added once that is in place. For a clip the frame set is normally empty.
  if (writer_) writer_->finish();
  writer_.reset();
  if (clip_) clip_->commit();
  frames_.commit();
}

}  // namespace fxhost::pipeline
