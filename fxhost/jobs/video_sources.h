// What a video job reads: a clip's frames and its other streams' packets, or an image sequence's
// file names, one item at a time on the pipeline's reading thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rational.h"
#include "sequence_io.h"
#include "video_io.h"

namespace fxhost {

struct VideoJob;

namespace pipeline {

// One entry of the file in order: a frame to render, or another stream's packet to copy.
struct Item {
  int64_t sequence = 0;
  bool isFrame = false;
  int64_t number = 0;  // the frame's number: its index in the clip, or in the sequence
  Rational seconds;    // from the first frame
  FramePtr frame;      // decoded; replaced by the encoder's frame when rendered
  PacketPtr packet;    // another stream's, copied as it is; or the frame coded by its worker
  int64_t cost = 0;    // the bytes it is counted as while in flight
  std::string imagePath;
  std::string writtenPath;  // an image written under its temporary name
  std::exception_ptr error;
};

// The source, read on its own thread: a clip's frames and packets, or a sequence's file names.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool next(Item& item) = 0;
};

class ClipSource : public Source {
 public:
  // `firstNumber`: the number of the reader's next frame (a reader started within the clip).
  ClipSource(VideoReader& reader, const std::optional<FrameRange>& range, int64_t firstNumber = 0)
      : reader_(reader), range_(range), index_(firstNumber) {}

  bool next(Item& item) override;

 private:
  // Packets of other streams within the frames asked for, by time.
  bool insideRange(const AVPacket& packet) const;

  VideoReader& reader_;
  std::optional<FrameRange> range_;
  int64_t index_ = 0;
};

class SequenceSource : public Source {
 public:
  SequenceSource(const SequencePattern& pattern, std::vector<int64_t> frames, Rational rate)
      : pattern_(pattern),
        frames_(std::move(frames)),
        rate_(rate),
        first_(pattern.firstPresent()) {}

  bool next(Item& item) override;

 private:
  const SequencePattern& pattern_;
  std::vector<int64_t> frames_;
  Rational rate_;
  int64_t first_;
  size_t position_ = 0;
};

// The job's input opened: its stream's description, how many frames it will give (0 when not
// known) and the source that gives them. Neither copied nor moved: the source refers to the rest.
struct Input {
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::unique_ptr<VideoReader> reader;  // a clip's; null for a sequence
  std::optional<SequencePattern> pattern;
  std::unique_ptr<Source> source;
  VideoStreamInfo info;
  int64_t total = 0;
  int64_t firstNumber = 0;  // of the first frame given: a sequence's file number, or a clip's
};

// Opens the job's input (a sequence whose pictures change size is refused here, before any is
// rendered); a clip's other streams are kept for copying when `keepOtherStreams`.
// `note` is told what damaged input lacked, when the job accepts it.
// `threadsFor` chooses the decoder's threads (VideoReadLimits::threadsFor).
void openInput(const VideoJob& job, bool keepOtherStreams, Input& input,
               const std::function<void(const std::string&)>& note,
               const std::function<int(int64_t, int32_t, int32_t, bool)>& threadsFor);

}  // namespace pipeline
}  // namespace fxhost
