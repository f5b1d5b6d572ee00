// Video files in and out through FFmpeg's libraries: the first video stream of a file decoded
// frame by frame with the other streams' packets alongside, and frames encoded into a new file
// with those packets copied through unchanged. Timestamps are the source's, in its time base.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio_transcoder.h"
#include "host_error.h"
#include "output_file.h"
#include "rational.h"
#include "render_call.h"

namespace fxhost {

class VideoError : public HostError {
 public:
  using HostError::HostError;
};

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// "Invalid data found when processing input", for messages.
std::string avErrorText(int error);

struct VideoStreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  std::string codec;
  AVRational timeBase{1, 25};
  Rational frameRate{25, 1};     // nominal; a variable rate keeps its own timestamps
  int64_t frameCount = 0;        // as the container tells it; 0 when unknown
  bool frameCountExact = false;  // counted by the container, not estimated from its duration
  int64_t duration = 0;          // of the stream as the container declares it, in the time base
  int64_t startTime = 0;         // of the first frame, in the time base
  FieldOrder fieldOrder = FieldOrder::kWholeFrame;  // as the stream is tagged
  bool fieldOrderTagged = false;                    // else each frame's own flags tell
  AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVRational sampleAspect{1, 1};  // width over height of a stored pixel
  double rotation = 0;            // clockwise degrees a player turns the picture, [0, 360)
};

// What the reader hands out, in file order: a decoded frame of the video stream, or a packet of
// another stream for the writer to copy.
struct DemuxedItem {
  FramePtr frame;    // a video frame, or null
  PacketPtr packet;  // another stream's packet, its stream_index the source's
};

// What a clip may cost and what it may lack. The frame size the container declares is checked
// before the decoder is opened (and the decoder is held to it too).
struct VideoReadLimits {
  int64_t maxPixels = int64_t{1} << 27;  // as for stills (--max-pixels)
  // Frames the decoder cannot decode, and fewer frames than the container declares, are noted and
  // skipped instead of refused (--accept-damaged).
  bool acceptDamaged = false;
  std::function<void(const std::string&)> note;  // told what was missing when accepted
  // The decoder's threads, chosen once the stream's frame size is known: given the bytes of one
  // decoded frame, its size, and whether the decoder holds one frame whatever its threads (they
  // share out its slices) instead of one a thread. Unset: the constructor's count.
  std::function<int(int64_t frameBytes, int32_t width, int32_t height, bool oneFrameHeld)>
      threadsFor;
};

class VideoReader {
 public:
  // `decodeThreads` 0: the decoder's own choice. Throws VideoError naming the file.
  VideoReader(const std::string& path, int decodeThreads, bool keepOtherStreams,
              const VideoReadLimits& limits = {});
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoStreamInfo& info() const { return info_; }
  const std::string& path() const { return path_; }
  AVFormatContext* format() const { return format_; }
  // The streams whose packets next() hands out besides the video, by source index.
  const std::vector<int>& otherStreams() const { return otherStreams_; }
  // The video stream's index in format().
  int videoStream() const { return videoStream_; }

  // False at the end. Throws VideoError for a frame that cannot be decoded, a frame whose size
  // or layout differs from the first, or a read error, naming the frame.
  bool next(DemuxedItem& item);
  // The next frame at or after `seconds` (from the start); false when there is none.
  bool frameAt(Rational seconds, FramePtr& frame);
  // Video frames handed out so far.
  int64_t framesRead() const { return framesRead_; }
  // Video frames the decoder gave, those decoded only to be passed over included: the work done.
  int64_t framesDecoded() const { return framesDecodedHere_; }
  // A packet's time in seconds from the video stream's first frame.
  double packetSeconds(const AVPacket& packet) const;

  // Before anything is read: positions the reader so that next() begins at frame `first` (frames
  // numbered as a decode from the start counts them), with the other streams' packets from
  // before that frame's time on. The demuxer seeks to a keyframe at or before it and the frames
  // up to it are decoded and passed over. False where the numbering cannot be known from the
  // timestamps (a seek that fails or lands after `first`, a frame off its time, another stream's
  // packets not all reached, damage on the way): the reader is then in no state to use, and a
  // new one decodes from the start. Only where numbersByTime().
  // `last` (INT64_MAX: to the end) bounds how far the other streams are looked for.
  bool startAt(int64_t first, int64_t last);
  // Whether startAt may be tried: the container counts frames that fill the stream's span at its
  // rate, and damage (which a decode from the start numbers around) is refused.
  bool numbersByTime() const { return !limits_.acceptDamaged && evenlySpaced(); }

 private:
  void open(int decodeThreads, bool keepOtherStreams);
  void release();
  bool pump();
  void receiveFrames();
  void checkSize(int64_t width, int64_t height, const char* where) const;
  // A frame that cannot be decoded: refused, or noted and skipped when damage is accepted.
  void damaged(const std::string& message);
  void checkComplete();
  // Whether the container's frame count fills its span at the nominal rate: no frame missing.
  bool evenlySpaced() const;
  // The other streams' first packets after a seek to `target` all lie before frame `first`;
  // `earlier` is told a target that would take them in.
  bool otherStreamsReached(int64_t first, int64_t last, int64_t target, int64_t& earlier);
  bool tryStartAt(int64_t first, int64_t last, int64_t target, int64_t& earlier);
  int64_t frameTicks(int64_t frames) const;  // frames at the nominal rate, in the time base

  std::string path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  int videoStream_ = -1;
  std::vector<int> otherStreams_;
  VideoStreamInfo info_;
  std::deque<DemuxedItem> ready_;
  PacketPtr packet_;
  bool drained_ = false;
  int64_t framesRead_ = 0;
  int64_t framesDecoded_ = 0;      // the number of the next frame decoded, damage aside
  int64_t framesDecodedHere_ = 0;  // what the decoder gave, in this reader
  int64_t framesSkipped_ = 0;
  int64_t lastEnd_ = AV_NOPTS_VALUE;  // where the latest decoded frame ends, in the time base
  bool sought_ = false;               // frames were skipped by seeking: the count says nothing
  int64_t firstVideoPacket_ = AV_NOPTS_VALUE;  // the decode time of the first one read
  bool starting_ = false;    // within startAt: the frames' numbers are not known yet
  bool endReached_ = false;  // within startAt: checkComplete waits for them
  VideoReadLimits limits_;
};

struct VideoOutputSettings {
  std::string path;            // the name the user gave: chooses container and default codec
  OutputFile* file = nullptr;  // where the bytes go: every write checked, committed by the owner
  std::string codec;           // an encoder name; empty: the container's default with alpha
  AVPixelFormat renderedFormat = AV_PIX_FMT_BGRA;  // what the frames handed in are
  int encodeThreads = 0;
  // Workers code the frames themselves (VideoWriter::frameEncoder) where the codec codes each
  // frame alone; the writer then only muxes what they give it.
  bool workersEncode = false;
  AVColorSpace matrix = AVCOL_SPC_BT709;  // of YUV output: the source's, as resolved for it
  int32_t width = 0;  // of the frames handed in; 0: the source's (a turned clip swaps them)
  int32_t height = 0;
  AVRational sampleAspect{0, 0};  // written to the output; 0/0: the source's
  const VideoStreamInfo* source = nullptr;
  const VideoReader* copyFrom = nullptr;  // its other streams are copied; may be null
  // As ffmpeg's users write them. Refused before anything is written: a pixel format the
  // encoder cannot take, an option it does not know, an audio codec that is no audio encoder.
  std::string pixelFormat;                                        // empty: chosen here
  std::vector<std::pair<std::string, std::string>> codecOptions;  // the video encoder's
  std::string audioCodec;  // empty: copied, or converted where the container cannot hold it
  int64_t firstFrame = 0;  // the source frame the output begins with (its timecode is the output's)
};

class VideoWriter;

// A worker's own encoder, set up as the writer's: it codes one frame at a time into the packet
// the writer muxes (VideoWriter::writeCoded). One per thread.
class FrameEncoder {
 public:
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // The frame (in the writer's encoderFormat(), pts in the source's time base) coded.
  PacketPtr encode(AVFrame* frame);

 private:
  friend class VideoWriter;
  explicit FrameEncoder(const VideoWriter& writer) : writer_(writer) {}
  const VideoWriter& writer_;
  AVCodecContext* context_ = nullptr;
};

class VideoWriter {
 public:
  explicit VideoWriter(const VideoOutputSettings& settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // The encoder's pixel format: frames handed to writeFrame have it.
  AVPixelFormat encoderFormat() const { return encoder_->pix_fmt; }
  bool keepsAlpha() const;
  std::string codecName() const { return encoder_->codec->name; }
  AVColorSpace colourSpace() const { return encoder_->colorspace; }
  AVColorRange colourRange() const { return encoder_->color_range; }
  // What was decided that a person should hear: audio converted.
  const std::vector<std::string>& notes() const { return notes_; }

  // A frame in encoderFormat(), pts in the source's time base.
  void writeFrame(AVFrame* frame);
  // Whether the workers code the frames (settings' workersEncode, and a codec that codes every
  // frame alone); then frames come to writeCoded from their frameEncoder()s, not to writeFrame.
  bool workersEncode() const { return setup_.framesAlone; }
  std::unique_ptr<FrameEncoder> frameEncoder() const;
  // A frame's packet from a FrameEncoder, in file order.
  void writeCoded(AVPacket* packet);
  // A packet of one of the reader's other streams.
  void writePacket(AVPacket* packet);
  // Flushes the encoder and writes the trailer; the file is complete afterwards.
  void finish();

 private:
  void open(const VideoOutputSettings& settings);
  void release();
  void drainEncoder(bool flush);
  [[noreturn]] void fail(const char* what, int error) const;

 public:
  // How the encoder is opened: the writer's own and every worker's alike.
  struct EncoderSetup {
    const AVCodec* codec = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    AVRational timeBase{1, 25};
    AVRational frameRate{25, 1};
    AVRational sampleAspect{0, 1};
    AVFieldOrder fieldOrder = AV_FIELD_PROGRESSIVE;
    int flags = 0;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    std::vector<std::pair<std::string, std::string>> options;
    bool framesAlone = false;  // the workers code the frames
  };

  // The muxer's bytes into the output file; the first failure is kept for the message.
  struct Sink {
    OutputFile* file = nullptr;
    std::string failure;
  };

 private:
  AVFormatContext* format_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* videoOut_ = nullptr;
  friend class FrameEncoder;
  void prepareFrame(AVFrame* frame) const;

  EncoderSetup setup_;
  bool passThrough_ = false;  // raw frames of one packed plane: the frame is the packet
  AVRational sourceTimeBase_{1, 25};
  std::vector<int> copiedStream_;  // source index → output index, -1 not copied
  std::vector<AVRational> copiedTimeBase_;
  std::vector<std::unique_ptr<AudioTranscoder>> transcoders_;  // by source index, or null
  std::vector<std::string> notes_;
  PacketPtr packet_;
  bool finished_ = false;
  std::string path_;
  Sink sink_;
};

// Refuses, before the output is opened, a container that cannot go to a pipe, a device or
// standard output (it seeks back to finish the file). Throws VideoError.
void checkStreamingContainer(const std::string& path);

// A muxer's I/O context over `sink.file` (seekable unless the file writes through), for muxers
// other than VideoWriter's own; `sink.failure` keeps the first failed write. Throws VideoError
// when out of memory. Free it with freeSinkContext.
AVIOContext* openSinkContext(VideoWriter::Sink& sink);
void freeSinkContext(AVIOContext** context);

// What VideoWriter would choose for `path` (with `codec`, `pixelFormat` (--pix-fmt, may be
// empty), frames of `source` rendered in `renderedFormat` and --codec-opt `codecOptions`, as in its
// settings): the pixel format it encodes in (AV_PIX_FMT_NONE where it would refuse), and whether,
// with workersEncode, the workers would code the frames.
struct EncoderChoice {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool framesAlone = false;
};
EncoderChoice encoderChoiceFor(
    const std::string& path, const std::string& codec, const std::string& pixelFormat,
    AVPixelFormat renderedFormat, const VideoStreamInfo& source,
    const std::vector<std::pair<std::string, std::string>>& codecOptions);

// Whether the path names a file for the video writer (by its extension) rather than an image.
bool isVideoPath(const std::string& path);

}  // namespace fxhost
