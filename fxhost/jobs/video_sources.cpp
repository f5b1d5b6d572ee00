/*
 * Turns a job's input into a stream of items. openInput decides whether the input is an image
 * sequence or a clip, fills in the stream description, frame count and first number, and then
 * builds the matching source over the pattern or reader that Input owns. Each call of next yields
 * one item and false marks the end. A clip's items carry decoded frames or other streams' packets,
 * while a sequence's carry file names, so its pictures are decoded later on the workers.
 */
#include "video_sources.h"

#include <algorithm>

#include "image_io.h"
#include "video_render.h"

namespace fxhost::pipeline {

bool ClipSource::next(Item& item) {
  const VideoStreamInfo& info = reader_.info();
  while (true) {
    if (range_ && index_ > range_->last) return false;
    DemuxedItem demuxed;
    if (!reader_.next(demuxed)) return false;
    if (demuxed.packet) {
      if (range_ && !insideRange(*demuxed.packet)) continue;
      item.packet = std::move(demuxed.packet);
      return true;
    }
    // Frames before the range are counted too, so a frame keeps its number in the clip whatever
    // range is asked for.
    const int64_t index = index_++;
    if (range_ && index < range_->first) continue;
    item.isFrame = true;
    item.number = index;
    // A frame without a timestamp gets one from its number: at 25 fps and a time base of 1/1000,
    // frame 10 lies 400 ticks after startTime. It is stored back in the frame because
    // Worker::render takes the encoder's pts from there.
    const int64_t pts =
        demuxed.frame->pts == AV_NOPTS_VALUE
            ? info.startTime + av_rescale_q(index,
                                            AVRational{static_cast<int>(info.frameRate.den),
                                                       static_cast<int>(info.frameRate.num)},
                                            info.timeBase)
            : demuxed.frame->pts;
    demuxed.frame->pts = pts;
    item.seconds = {(pts - info.startTime) * info.timeBase.num, info.timeBase.den};
    item.frame = std::move(demuxed.frame);
    return true;
  }
}

// Dereferences range_, so call it only with a range set. The span is half open: frames 25 to 49 at
// 25 fps keep packets from 1.0 s up to, not including, 2.0 s. A last of INT64_MAX means no end,
// and is tested first because adding 1 to it would overflow.
bool ClipSource::insideRange(const AVPacket& packet) const {
  if (packet.pts == AV_NOPTS_VALUE) return true;
  const VideoStreamInfo& info = reader_.info();
  const double rate =
      static_cast<double>(info.frameRate.num) / static_cast<double>(info.frameRate.den);
  const double at = reader_.packetSeconds(packet);
  return at >= static_cast<double>(range_->first) / rate &&
         (range_->last == INT64_MAX || at < static_cast<double>(range_->last + 1) / rate);
}

bool SequenceSource::next(Item& item) {
  if (position_ >= frames_.size()) return false;
  item.isFrame = true;
  item.number = frames_[position_];
  item.imagePath = pattern_.fileFor(item.number);
  // From the sequence's first file, so that a range renders as those frames of the whole do.
  item.seconds = {(item.number - first_) * rate_.den, rate_.num};
  ++position_;
  return true;
}

void openInput(const VideoJob& job, bool keepOtherStreams, Input& input,
               const std::function<void(const std::string&)>& note,
               const std::function<int(int64_t, int32_t, int32_t, bool)>& threadsFor) {
  VideoStreamInfo& info = input.info;
  if (SequencePattern::isPattern(job.input)) {
    // The pattern must live in Input, as SequenceSource keeps a reference to it.
    input.pattern.emplace(job.input);
    std::vector<int64_t> frames = input.pattern->framesPresent(job.frames);
    input.total = static_cast<int64_t>(frames.size());
    input.firstNumber = frames.front();
    const std::string firstFile = input.pattern->fileFor(frames.front());
    const RgbaImage first = readImage(firstFile, job.imageRead);
    info.width = first.width;
    info.height = first.height;
    // From the headers: a frame of another size is found before the first is rendered.
    for (const int64_t number : frames) {
      const std::string file = input.pattern->fileFor(number);
      const ImageSize size = readImageSize(file);
      if (size.width != info.width || size.height != info.height) {
        throw SequenceError("frame " + std::to_string(number) + " ('" + file + "') is " +
                            std::to_string(size.width) + " x " + std::to_string(size.height) +
                            ", the sequence began " + std::to_string(info.width) + " x " +
                            std::to_string(info.height) + " at frame " +
                            std::to_string(frames.front()) + " ('" + firstFile + "')");
      }
    }
    info.format = AV_PIX_FMT_RGBA;
    info.codec = "png";
    info.frameRate = job.sequenceRate;
    // One tick lasts one frame, so a picture's number can serve as its pts.
    info.timeBase = {static_cast<int>(job.sequenceRate.den),
                     static_cast<int>(job.sequenceRate.num)};
    input.source =
        std::make_unique<SequenceSource>(*input.pattern, std::move(frames), job.sequenceRate);
    return;
  }
  VideoReadLimits limits;
  limits.maxPixels = job.maxPixels;
  limits.acceptDamaged = job.acceptDamaged;
  limits.note = note;
  limits.threadsFor = threadsFor;
  input.reader = std::make_unique<VideoReader>(job.input, 1, keepOtherStreams, limits);
  // A range within the clip starts decoding at a keyframe before it where the timestamps tell
  // the frames' numbers; else from the first frame, passing over those before the range.
  int64_t readerFirst = 0;
  if (job.frames && job.frames->first > 0 && input.reader->numbersByTime()) {
    if (input.reader->startAt(job.frames->first, job.frames->last)) {
      readerFirst = job.frames->first;
    } else {
      // After a failed startAt a new reader begins at the clip's first frame, which is what a
      // readerFirst of 0 tells ClipSource.
      input.reader.reset();
      input.reader = std::make_unique<VideoReader>(job.input, 1, keepOtherStreams, limits);
    }
  }
  info = input.reader->info();
  int64_t total = info.frameCount;
  if (job.frames) {
    // With 100 frames and a range of 90 to 120, the total is min(120, 99) - 90 + 1 = 10. An open
    // range on a clip of unknown length gives last = -1 and so a total of 0, still meaning
    // unknown.
    const int64_t last = job.frames->last == INT64_MAX ? total - 1 : job.frames->last;
    total =
        std::max<int64_t>(0, std::min(last, total > 0 ? total - 1 : last) - job.frames->first + 1);
  }
  input.total = total;
  input.firstNumber = job.frames ? job.frames->first : 0;
  input.source = std::make_unique<ClipSource>(*input.reader, job.frames, readerFirst);
}

}  // namespace fxhost::pipeline
