#include <algorithm>
#include <cctype>

#include "stream_metadata.h"
#include "video_io.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace fxhost {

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

VideoReader::VideoReader(const std::string& path, int decodeThreads, bool keepOtherStreams)
    : path_(path), packet_(av_packet_alloc()) {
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
  int error = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (error < 0) throw VideoError("cannot open " + name + ": " + avErrorText(error));
  error = avformat_find_stream_info(format_, nullptr);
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
  decoder_->pkt_timebase = stream->time_base;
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
  if (info_.frameCount <= 0 && stream->duration > 0) {
    info_.frameCount = av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
  } else if (info_.frameCount <= 0 && format_->duration > 0) {
    info_.frameCount = av_rescale_q(format_->duration, AV_TIME_BASE_Q, av_inv_q(rate));
  }
  info_.startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  info_.fieldOrder = fieldOrderOf(stream->codecpar->field_order);
  info_.fieldOrderTagged = stream->codecpar->field_order != AV_FIELD_UNKNOWN;
  info_.colourSpace = stream->codecpar->color_space;
  info_.colourRange = stream->codecpar->color_range;
  info_.primaries = stream->codecpar->color_primaries;
  info_.transfer = stream->codecpar->color_trc;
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

void VideoReader::receiveFrames() {
  while (true) {
    FramePtr frame(av_frame_alloc());
    const int error = avcodec_receive_frame(decoder_, frame.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    const std::string which = "frame " + std::to_string(framesDecoded_) + " of '" + path_ + "'";
    if (error < 0) throw VideoError("cannot decode " + which + ": " + avErrorText(error));
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
      throw VideoError("cannot decode " + which + ": the frame is corrupt");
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
    ++framesDecoded_;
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
    return !ready_.empty();
  }
  if (error < 0) {
    throw VideoError("cannot read '" + path_ + "' after frame " + std::to_string(framesDecoded_) +
                     ": " + avErrorText(error));
  }
  if (packet_->stream_index == videoStream_) {
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      av_packet_unref(packet_.get());
      throw VideoError("cannot decode frame " + std::to_string(framesDecoded_) + " of '" + path_ +
                       "': its data is corrupt");
    }
    const int sent = avcodec_send_packet(decoder_, packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      throw VideoError("cannot decode frame " + std::to_string(framesDecoded_) + " of '" + path_ +
                       "': " + avErrorText(sent));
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

bool VideoReader::frameAt(Rational seconds, FramePtr& frame) {
  const AVRational base = info_.timeBase;
  // seconds ÷ time base, from the first frame.
  const int64_t target = info_.startTime + av_rescale(seconds.num, base.den,
                                                      seconds.den * static_cast<int64_t>(base.num));
  ready_.clear();
  drained_ = false;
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
