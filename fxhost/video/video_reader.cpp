#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "declared_size.h"
#include "stream_metadata.h"
#include "video_io.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace fxhost {

namespace {

// The libraries' largest single allocation: at least this, more where the pixel budget allows
// larger frames (a packed frame at up to 8 bytes a pixel: 1 GiB for the default budget).
constexpr int64_t kSmallestAllocationLimit = int64_t{256} << 20;
constexpr int64_t kLargestBytesPerPixel = 8;
// FFmpeg's own limit, which holds at every other time.
constexpr size_t kLibraryAllocationDefault = INT_MAX;

// Codecs that code every frame in many slices, each decoded on its own: their decoder's threads
// share out the slices of one frame instead of holding a frame each, which is as fast and holds
// one frame where frame threads hold one a thread (33 MB each for 4K 4:2:2 in 10 bits).
bool slicesShareTheThreads(const AVCodec& codec) {
  return (codec.id == AV_CODEC_ID_PRORES || codec.id == AV_CODEC_ID_DNXHD) &&
         (codec.capabilities & AV_CODEC_CAP_SLICE_THREADS) != 0;
}

}  // namespace

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

bool isVideoPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kVideo[] = {"mov", "mp4", "m4v", "mkv",  "webm", "avi",
                                       "mxf", "ts",  "mts", "m2ts", "mpg",  "mpeg",
                                       "flv", "ogv", "y4m", "nut",  "gif",  "wmv"};
  return std::any_of(std::begin(kVideo), std::end(kVideo),
                     [&](const char* known) { return extension == known; });
}

namespace {

// A tag as the container stored it: FFmpeg copies any number a file holds into these enums, so
// the field is read as its number, and a number no enumerator has is `unknown`.
template <typename Enum>
Enum known(const Enum& field, int count, Enum unknown) {
  std::underlying_type_t<Enum> raw{};
  std::memcpy(&raw, &field, sizeof raw);
  return raw >= 0 && static_cast<int64_t>(raw) < count ? static_cast<Enum>(raw) : unknown;
}

FieldOrder fieldOrderOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      return FieldOrder::kUpperFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      return FieldOrder::kLowerFirst;
    default:
      return FieldOrder::kWholeFrame;
  }
}

}  // namespace

VideoReader::VideoReader(const std::string& path, int decodeThreads, bool keepOtherStreams,
                         const VideoReadLimits& limits)
    : path_(path), packet_(av_packet_alloc()), limits_(limits) {
  try {
    open(decodeThreads, keepOtherStreams);
  } catch (...) {
    release();
    throw;
  }
}

void VideoReader::release() {
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
}

void VideoReader::open(int decodeThreads, bool keepOtherStreams) {
  const std::string& path = path_;
  const std::string name = "'" + path + "'";
  // Pictures read as clips (GIF's every frame, a still's header) are held to the still budget
  // from their bytes: FFmpeg's probe would decode them first.
  // A picture cut short (a GIF's last frame) is damage as it is for a still.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    ImageReadOptions budget;
    budget.maxPixels = limits_.maxPixels;
    const ByteReader read = [file](uint64_t offset, void* out, size_t size) {
      if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return size_t{0};
      return std::fread(out, 1, size, file);
    };
    std::string missing;
    try {
      checkDeclaredSizes(read, path, budget);
      missing = findTruncation(read);
    } catch (const ImageError& error) {
      std::fclose(file);
      throw VideoError(error.what());
    }
    std::fclose(file);
    if (!missing.empty()) {
      const std::string message = "'" + path + "' is damaged or cut short: " + missing;
      if (!limits_.acceptDamaged) {
        throw VideoError(message + " (--accept-damaged renders what can be decoded)");
      }
      if (limits_.note) limits_.note(message + "; rendered what there was (--accept-damaged)");
    }
  }
  // FFmpeg's demuxers size some tables by the counts a file declares, before anything of ours can
  // look: while the container's header is read, no single allocation of the libraries may pass
  // what the largest frame of the budget could need, and never less than
  // kSmallestAllocationLimit. A file that declares more is refused as the library's own
  // out-of-memory. The limit is the libraries' one setting for the process, so it is lifted
  // again at once: encoders size their buffers by more than a frame. No other thread of fxhost
  // uses the libraries while an input is opened.
  av_max_alloc(static_cast<size_t>(std::max<int64_t>(
      kSmallestAllocationLimit,
      std::min<int64_t>(limits_.maxPixels, int64_t{1} << 40) * kLargestBytesPerPixel)));
  int error = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  av_max_alloc(kLibraryAllocationDefault);
  if (error < 0) throw VideoError("cannot open " + name + ": " + avErrorText(error));
  // What the headers declare, before any decoder is opened for it (the probe below opens them).
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters* declared = format_->streams[i]->codecpar;
    if (declared->codec_type == AVMEDIA_TYPE_VIDEO &&
        (declared->width > 0 || declared->height > 0)) {
      checkSize(declared->width, declared->height, "its header declares");
    }
  }
  {
    // The probe's decoders are held to the budget as well.
    std::vector<AVDictionary*> probeOptions(format_->nb_streams, nullptr);
    for (AVDictionary*& options : probeOptions) {
      av_dict_set_int(&options, "max_pixels", limits_.maxPixels, 0);
      av_dict_set_int(&options, "threads", 1, 0);
    }
    error = avformat_find_stream_info(format_, probeOptions.data());
    for (AVDictionary*& options : probeOptions) av_dict_free(&options);
  }
  if (error < 0) throw VideoError("cannot read " + name + ": " + avErrorText(error));
  const AVCodec* codec = nullptr;
  videoStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (videoStream_ == AVERROR_STREAM_NOT_FOUND) {
    throw VideoError(name + " has no video stream");
  }
  if (videoStream_ < 0 || codec == nullptr) {
    const AVCodecParameters* parameters = format_->streams[std::max(videoStream_, 0)]->codecpar;
    throw VideoError(name + ": no decoder for its video codec '" +
                     avcodec_get_name(parameters->codec_id) + "'");
  }
  AVStream* stream = format_->streams[videoStream_];
  checkSize(stream->codecpar->width, stream->codecpar->height, "its video stream is");
  // VP8/VP9 carry alpha in side data that only libvpx's decoders read.
  bool vpxAlpha = false;
  if (stream->codecpar->codec_id == AV_CODEC_ID_VP9 ||
      stream->codecpar->codec_id == AV_CODEC_ID_VP8) {
    const AVDictionaryEntry* alpha = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (alpha != nullptr && std::string(alpha->value) == "1") {
      const AVCodec* vpx = avcodec_find_decoder_by_name(
          stream->codecpar->codec_id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx");
      if (vpx != nullptr) {
        codec = vpx;
        vpxAlpha = true;
      }
    }
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (decoder_ == nullptr) throw VideoError("out of memory opening " + name);
  avcodec_parameters_to_context(decoder_, stream->codecpar);
  decoder_->thread_count = decodeThreads;
  const bool slices = slicesShareTheThreads(*codec);
  if (slices) decoder_->thread_type = FF_THREAD_SLICE;
  if (limits_.threadsFor) {
    const AVCodecParameters* declared = stream->codecpar;
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(declared->format),
                                               declared->width, declared->height, 1);
    decoder_->thread_count =
        limits_.threadsFor(bytes > 0 ? bytes : int64_t{declared->width} * declared->height * 8,
                           declared->width, declared->height, slices);
  }
  decoder_->pkt_timebase = stream->time_base;
  decoder_->max_pixels = limits_.maxPixels;
  error = avcodec_open2(decoder_, codec, nullptr);
  if (error < 0) {
    throw VideoError("cannot decode " + name + " (" + codec->name + "): " + avErrorText(error));
  }
  if (decoder_->width <= 0 || decoder_->height <= 0 || decoder_->pix_fmt == AV_PIX_FMT_NONE) {
    throw VideoError(name + ": the video stream has no frame size or pixel format");
  }

  info_.width = decoder_->width;
  info_.height = decoder_->height;
  info_.format = decoder_->pix_fmt;
  // The stream's parameters describe the colour planes only; libvpx adds the alpha plane.
  if (vpxAlpha && info_.format == AV_PIX_FMT_YUV420P) info_.format = AV_PIX_FMT_YUVA420P;
  info_.codec = codec->name;
  info_.timeBase = stream->time_base;
  AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
  info_.frameRate = {rate.num, rate.den};
  info_.frameCount = stream->nb_frames;
  info_.frameCountExact = stream->nb_frames > 0;
  info_.duration = stream->duration > 0 ? stream->duration
                   : format_->duration > 0
                       ? av_rescale_q(format_->duration, AV_TIME_BASE_Q, stream->time_base)
                       : 0;
  if (info_.frameCount <= 0 && stream->duration > 0) {
    info_.frameCount = av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
  } else if (info_.frameCount <= 0 && format_->duration > 0) {
    info_.frameCount = av_rescale_q(format_->duration, AV_TIME_BASE_Q, av_inv_q(rate));
  }
  info_.startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const AVCodecParameters& tags = *stream->codecpar;
  const AVFieldOrder fieldOrder = known(tags.field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
  info_.fieldOrder = fieldOrderOf(fieldOrder);
  info_.fieldOrderTagged = fieldOrder != AV_FIELD_UNKNOWN;
  info_.colourSpace = known(tags.color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  info_.colourRange = known(tags.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  info_.primaries = known(tags.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  info_.transfer = known(tags.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  info_.sampleAspect = sampleAspectOf(format_, stream);
  info_.rotation = displayRotationOf(stream);

  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    if (index == videoStream_) continue;
    const AVMediaType type = format_->streams[i]->codecpar->codec_type;
    if (keepOtherStreams && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE)) {
      otherStreams_.push_back(index);
    } else {
      format_->streams[i]->discard = AVDISCARD_ALL;
    }
  }
}

VideoReader::~VideoReader() { release(); }

void VideoReader::checkSize(int64_t width, int64_t height, const char* where) const {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
    throw VideoError("cannot read '" + path_ + "': " + where + " " + size +
                     " pixels; at most 32768 wide and tall are accepted");
  }
  if (width * height > limits_.maxPixels) {
    throw VideoError("cannot read '" + path_ + "': " + where + " " + size + " pixels, more than " +
                     std::to_string(limits_.maxPixels) +
                     " pixels a frame (--max-pixels raises the limit)");
  }
}

void VideoReader::damaged(const std::string& message) {
  if (!limits_.acceptDamaged) {
    throw VideoError(message + " (--accept-damaged renders what can be decoded)");
  }
  ++framesSkipped_;
  if (limits_.note) limits_.note(message + "; skipped (--accept-damaged)");
}

// At the end of the file: the container's count (or, without one, its duration) against what was
// decoded.
void VideoReader::checkComplete() {
  if (sought_) return;
  if (starting_) {
    endReached_ = true;
    return;
  }
  std::string message;
  if (info_.frameCountExact) {
    if (framesDecoded_ >= info_.frameCount) return;
    message = "its container counts " + std::to_string(info_.frameCount) + " frames, " +
              std::to_string(framesDecoded_) + " could be decoded (frame " +
              std::to_string(framesDecoded_) + " on are missing)";
  } else if (info_.duration > 0) {
    const int64_t covered = lastEnd_ == AV_NOPTS_VALUE ? 0 : lastEnd_ - info_.startTime;
    // Two frames (or 2 %) short is rounding, or a last frame's duration the container counts.
    const int64_t frame = av_rescale_q(
        1, AVRational{static_cast<int>(info_.frameRate.den), static_cast<int>(info_.frameRate.num)},
        info_.timeBase);
    if (covered + std::max(2 * frame, info_.duration / 50) >= info_.duration) return;
    const auto seconds = [&](int64_t t) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(t) * av_q2d(info_.timeBase));
      return std::string(text);
    };
    message = "its container lasts " + seconds(info_.duration) + ", the " +
              std::to_string(framesDecoded_) + " frames that could be decoded end at " +
              seconds(covered) + " (frame " + std::to_string(framesDecoded_) + " on are missing)";
  } else {
    return;
  }
  message = "'" + path_ + "' is damaged or cut short: " + message;
  if (!limits_.acceptDamaged) {
    throw VideoError(message + " (--accept-damaged renders what can be decoded)");
  }
  if (limits_.note) limits_.note(message + "; rendered what there was (--accept-damaged)");
}

void VideoReader::receiveFrames() {
  while (true) {
    FramePtr frame(av_frame_alloc());
    const int error = avcodec_receive_frame(decoder_, frame.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    const std::string which = "frame " + std::to_string(framesDecoded_) + " of '" + path_ + "'";
    if (error < 0) {
      damaged("cannot decode " + which + ": " + avErrorText(error));
      return;
    }
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
      damaged("cannot decode " + which + ": the frame is corrupt");
      continue;
    }
    if (frame->width != info_.width || frame->height != info_.height ||
        frame->format != info_.format) {
      const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
      throw VideoError(which + " is " + std::to_string(frame->width) + " x " +
                       std::to_string(frame->height) + " " + (formatName ? formatName : "?") +
                       ", the stream began " + std::to_string(info_.width) + " x " +
                       std::to_string(info_.height) + " " + av_get_pix_fmt_name(info_.format) +
                       ": a size that changes within the stream is not rendered");
    }
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
    if (frame->pts != AV_NOPTS_VALUE) {
      const int64_t length = frame->pkt_duration > 0
                                 ? frame->pkt_duration
                                 : av_rescale_q(1,
                                                AVRational{static_cast<int>(info_.frameRate.den),
                                                           static_cast<int>(info_.frameRate.num)},
                                                info_.timeBase);
      lastEnd_ = std::max(lastEnd_ == AV_NOPTS_VALUE ? frame->pts : lastEnd_, frame->pts + length);
    }
    ++framesDecoded_;
    ++framesDecodedHere_;
    DemuxedItem item;
    item.frame = std::move(frame);
    ready_.push_back(std::move(item));
  }
}

// Reads one packet and decodes what it gives; false once everything is out.
bool VideoReader::pump() {
  if (drained_) return false;
  const int error = av_read_frame(format_, packet_.get());
  if (error == AVERROR_EOF) {
    avcodec_send_packet(decoder_, nullptr);
    receiveFrames();
    drained_ = true;
    checkComplete();
    return !ready_.empty();
  }
  if (error < 0) {
    damaged("cannot read '" + path_ + "' after frame " + std::to_string(framesDecoded_) + ": " +
            avErrorText(error));
    avcodec_send_packet(decoder_, nullptr);
    receiveFrames();
    drained_ = true;
    return !ready_.empty();
  }
  if (packet_->stream_index == videoStream_) {
    if (firstVideoPacket_ == AV_NOPTS_VALUE) {
      firstVideoPacket_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    }
    const std::string which =
        "frame " + std::to_string(framesDecoded_ + framesSkipped_) + " of '" + path_ + "'";
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      av_packet_unref(packet_.get());
      damaged("cannot decode " + which + ": its data is corrupt");
      return true;
    }
    const int sent = avcodec_send_packet(decoder_, packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      damaged("cannot decode " + which + ": " + avErrorText(sent));
      return true;
    }
    receiveFrames();
    return true;
  }
  if (std::find(otherStreams_.begin(), otherStreams_.end(), packet_->stream_index) !=
      otherStreams_.end()) {
    DemuxedItem item;
    item.packet.reset(av_packet_clone(packet_.get()));
    ready_.push_back(std::move(item));
  }
  av_packet_unref(packet_.get());
  return true;
}

bool VideoReader::next(DemuxedItem& item) {
  while (ready_.empty()) {
    if (!pump()) return false;
  }
  item = std::move(ready_.front());
  ready_.pop_front();
  if (item.frame) ++framesRead_;
  return true;
}

double VideoReader::packetSeconds(const AVPacket& packet) const {
  const AVStream* stream = format_->streams[packet.stream_index];
  const double start = static_cast<double>(info_.startTime) * av_q2d(info_.timeBase);
  return static_cast<double>(packet.pts) * av_q2d(stream->time_base) - start;
}

int64_t VideoReader::frameTicks(int64_t frames) const {
  return av_rescale_q(
      frames,
      AVRational{static_cast<int>(info_.frameRate.den), static_cast<int>(info_.frameRate.num)},
      info_.timeBase);
}

bool VideoReader::evenlySpaced() const {
  if (!info_.frameCountExact || info_.duration <= 0) return false;
  const AVRational frame{static_cast<int>(info_.frameRate.den),
                         static_cast<int>(info_.frameRate.num)};
  return av_rescale_q(info_.duration, info_.timeBase, frame) == info_.frameCount;
}

namespace {

// Tries of a seek moved earlier each time (a keyframe whose picture comes after the frame asked
// for, another stream's packets stored before it) before the reader decodes from the start.
constexpr int kSeekTries = 4;

struct PacketUnref {
  AVPacket* packet;
  ~PacketUnref() { av_packet_unref(packet); }
};

}  // namespace

bool VideoReader::startAt(int64_t first, int64_t last) {
  if (first <= 0) return true;
  if (!numbersByTime()) return false;
  int64_t target = info_.startTime + frameTicks(first);
  try {
    for (int attempt = 0; attempt < kSeekTries; ++attempt) {
      int64_t earlier = AV_NOPTS_VALUE;
      starting_ = true;
      endReached_ = false;
      const bool started = tryStartAt(first, last, target, earlier);
      starting_ = false;
      if (started) {
        if (endReached_) checkComplete();
        return true;
      }
      if (earlier == AV_NOPTS_VALUE || earlier >= target) return false;
      target = earlier;
    }
  } catch (const VideoError&) {
    // Damage, or the end, on the way: the decode from the start tells it as it is.
    starting_ = false;
  }
  return false;
}

bool VideoReader::otherStreamsReached(int64_t first, int64_t last, int64_t target,
                                      int64_t& earlier) {
  if (av_seek_frame(format_, videoStream_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  const double rate =
      static_cast<double>(info_.frameRate.num) / static_cast<double>(info_.frameRate.den);
  const double from = static_cast<double>(first) / rate;
  // Packets of a stream that ends before the range are not told from packets stored before the
  // seek's place: past the range, a stream not yet seen fails the seek.
  const double past = last == INT64_MAX ? HUGE_VAL : static_cast<double>(last + 1) / rate + 1.0;
  std::vector<int> waiting = otherStreams_;
  int64_t videoAt = AV_NOPTS_VALUE;
  while (!waiting.empty()) {
    if (av_read_frame(format_, packet_.get()) < 0) return false;
    const PacketUnref unref{packet_.get()};
    const AVPacket& packet = *packet_;
    if (packet.stream_index == videoStream_) {
      if (videoAt == AV_NOPTS_VALUE)
        videoAt = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
      if (packet.pts != AV_NOPTS_VALUE && packetSeconds(packet) >= past) return false;
      continue;
    }
    const auto stream = std::find(waiting.begin(), waiting.end(), packet.stream_index);
    if (stream == waiting.end()) continue;
    if (packet.pts == AV_NOPTS_VALUE) return false;
    if (packetSeconds(packet) >= from) {
      // Some of the range's packets may lie before this place: a second earlier.
      const int64_t second = av_rescale_q(1, AVRational{1, 1}, info_.timeBase);
      earlier = std::min(videoAt == AV_NOPTS_VALUE ? target : videoAt, target) -
                std::max(second, frameTicks(1));
      return false;
    }
    waiting.erase(stream);
  }
  return true;
}

bool VideoReader::tryStartAt(int64_t first, int64_t last, int64_t target, int64_t& earlier) {
  if (!otherStreams_.empty() && !otherStreamsReached(first, last, target, earlier)) return false;
  if (av_seek_frame(format_, videoStream_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(decoder_);
  ready_.clear();
  drained_ = false;
  framesDecoded_ = 0;
  lastEnd_ = AV_NOPTS_VALUE;
  firstVideoPacket_ = AV_NOPTS_VALUE;
  const AVRational frame{static_cast<int>(info_.frameRate.den),
                         static_cast<int>(info_.frameRate.num)};
  int64_t expected = -1;  // the number of the next frame, once the first is known
  while (true) {
    if (!pump()) return false;
    for (auto item = ready_.begin(); item != ready_.end();) {
      if (!item->frame) {
        ++item;
        continue;
      }
      const int64_t pts = item->frame->pts;
      if (pts == AV_NOPTS_VALUE) return false;
      // The number a decode from the start gives it: every frame before it is there, at the rate.
      const int64_t number = av_rescale_q(pts - info_.startTime, info_.timeBase, frame);
      if (frameTicks(number) != pts - info_.startTime || number < 0) return false;
      if (expected < 0) {
        if (number > first) {
          // A keyframe shown after the frame asked for: the one before it.
          earlier =
              std::min(firstVideoPacket_ == AV_NOPTS_VALUE ? target : firstVideoPacket_, target) -
              frameTicks(1);
          return false;
        }
        expected = number;
      }
      if (number != expected) return false;
      if (number == first) {
        framesDecoded_ = first + std::count_if(item, ready_.end(), [](const DemuxedItem& ready) {
                           return ready.frame != nullptr;
                         });
        return true;
      }
      ++expected;
      item = ready_.erase(item);
    }
  }
}

bool VideoReader::frameAt(Rational seconds, FramePtr& frame) {
  const AVRational base = info_.timeBase;
  // seconds ÷ time base, from the first frame.
  const int64_t target = info_.startTime + av_rescale(seconds.num, base.den,
                                                      seconds.den * static_cast<int64_t>(base.num));
  ready_.clear();
  drained_ = false;
  sought_ = true;
  if (av_seek_frame(format_, videoStream_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(decoder_);
  DemuxedItem item;
  while (next(item)) {
    if (item.frame && item.frame->pts != AV_NOPTS_VALUE && item.frame->pts >= target) {
      frame = std::move(item.frame);
      return true;
    }
  }
  return false;
}

}  // namespace fxhost
