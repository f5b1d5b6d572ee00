// A copied stream's audio decoded and encoded again, for a container that cannot hold the
// source's codec (AAC into WebM becomes Opus) or when another audio codec is asked for: resampled
// to what the encoder takes, in the encoder's frame size, its timestamps from the first packet's.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
struct SwrContext;
struct AVAudioFifo;
}

#include <cstdint>
#include <string>

namespace fxhost {

class AudioTranscoder {
 public:
  // Adds the output stream to `output` (before its header). Throws VideoError.
  AudioTranscoder(const AVStream* input, const AVCodec* encoder, AVFormatContext* output,
                  const std::string& path);
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  // A packet of the input stream, in its time base.
  void write(const AVPacket& packet);
  // Everything still held, then the encoder's last packets; before the trailer.
  void finish();

  std::string encoderName() const;

 private:
  void release();
  void decodeAll();
  void encodeFrames(bool last);
  void drainEncoder();

  AVFormatContext* output_;
  std::string path_;
  AVRational inputTimeBase_;
  AVStream* stream_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = AV_NOPTS_VALUE;  // in 1 / the encoder's sample rate
  bool finished_ = false;
};

}  // namespace fxhost
