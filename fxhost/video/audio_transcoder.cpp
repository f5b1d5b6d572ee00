/*
 * Passes audio through a chain of decoder, resampler, sample FIFO and encoder into the output's
 * muxer. write pushes one packet in and takes out whatever full encoder frames result; the FIFO
 * bridges the decoder's frame sizes and the encoder's. Timestamps are set once from the first
 * decoded frame and then counted in samples. finish empties the stages in the same order, and must
 * follow the last write.
 */
#include "audio_transcoder.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "video_io.h"

namespace fxhost {

namespace {

// The source's rate when the encoder takes it, else the nearest above it, else its highest.
int sampleRateFor(const AVCodec* codec, int source) {
  // A null list says nothing about limits, so the source's rate is kept. With a list of 24000 and
  // 48000, a source of 44100 gets 48000, and so does one of 96000.
  if (codec->supported_samplerates == nullptr) return source;
  int above = 0;
  int highest = 0;
  for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
    if (*rate == source) return source;
    if (*rate > source && (above == 0 || *rate < above)) above = *rate;
    highest = std::max(highest, *rate);
  }
  return above > 0 ? above : highest > 0 ? highest : source;
}

}  // namespace

AudioTranscoder::AudioTranscoder(const AVStream* input, const AVCodec* encoder,
                                 AVFormatContext* output, const std::string& path)
    : output_(output), path_(path), inputTimeBase_(input->time_base) {
  try {
    const std::string what = "'" + path + "': cannot convert the source's " +
                             avcodec_get_name(input->codecpar->codec_id) + " audio (stream " +
                             std::to_string(input->index) + ") to " + encoder->name;
    const AVCodec* decoder = avcodec_find_decoder(input->codecpar->codec_id);
    if (decoder == nullptr) throw VideoError(what + ": no decoder for it");
    decoder_ = avcodec_alloc_context3(decoder);
    encoder_ = avcodec_alloc_context3(encoder);
    packet_ = av_packet_alloc();
    decoded_ = av_frame_alloc();
    if (decoder_ == nullptr || encoder_ == nullptr || packet_ == nullptr || decoded_ == nullptr) {
      throw std::bad_alloc();
    }
    avcodec_parameters_to_context(decoder_, input->codecpar);
    decoder_->pkt_timebase = input->time_base;
    int error = avcodec_open2(decoder_, decoder, nullptr);
    if (error < 0) throw VideoError(what + ": " + avErrorText(error));
    if (decoder_->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&decoder_->ch_layout, 2);
    }

    encoder_->sample_rate = sampleRateFor(encoder, decoder_->sample_rate);
    av_channel_layout_copy(&encoder_->ch_layout, &decoder_->ch_layout);
    // The channel count is known here but not which speakers they are, so the usual layout for
    // that count is used.
    if (encoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
    }
    encoder_->sample_fmt =
        encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    encoder_->time_base = {1, encoder_->sample_rate};
    // Has to be set before the encoder is opened, as that is when it puts its headers in extradata
    // instead of in the packets.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    error = avcodec_open2(encoder_, encoder, nullptr);
    if (error < 0) throw VideoError(what + ": " + avErrorText(error));

    error = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt,
                                encoder_->sample_rate, &decoder_->ch_layout, decoder_->sample_fmt,
                                decoder_->sample_rate, 0, nullptr);
    if (error < 0 || swr_init(resampler_) < 0) throw VideoError(what + ": no resampler for it");
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 4096);
    if (fifo_ == nullptr) throw std::bad_alloc();

    // Comes after the codecs and the resampler have opened, so a failure in those leaves no extra
    // stream in the output. The parameters are copied from the opened encoder, whose extradata the
    // muxer needs.
    stream_ = avformat_new_stream(output, nullptr);
    if (stream_ == nullptr) throw std::bad_alloc();
    avcodec_parameters_from_context(stream_->codecpar, encoder_);
    stream_->time_base = encoder_->time_base;
    av_dict_copy(&stream_->metadata, input->metadata, 0);
    stream_->disposition = input->disposition;
  } catch (...) {
    // The destructor does not run for an object whose constructor threw.
    release();
    throw;
  }
}

AudioTranscoder::~AudioTranscoder() { release(); }

// Works on a partly built object, since the free functions accept null and reset the pointers; the
// FIFO's takes a plain pointer, so that one is tested and cleared by hand. stream_ belongs to
// output_ and is not freed here.
void AudioTranscoder::release() {
  avcodec_free_context(&decoder_);
  avcodec_free_context(&encoder_);
  swr_free(&resampler_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  av_frame_free(&decoded_);
  av_packet_free(&packet_);
}

std::string AudioTranscoder::encoderName() const { return encoder_->codec->name; }

void AudioTranscoder::write(const AVPacket& packet) {
  const int error = avcodec_send_packet(decoder_, &packet);
  if (error < 0 && error != AVERROR(EAGAIN)) {
    throw VideoError("cannot decode the audio of '" + path_ + "': " + avErrorText(error));
  }
  // The decoder is emptied after each packet, because it may refuse more input while frames wait.
  decodeAll();
  encodeFrames(false);
}

void AudioTranscoder::decodeAll() {
  while (avcodec_receive_frame(decoder_, decoded_) == 0) {
    // Only the first frame's timestamp counts; after it encodeFrames advances nextPts_ by the
    // samples sent, so later gaps in the source are not carried over. A first pts of 1024 in
    // 1/44100 becomes 1115 in 1/48000.
    if (nextPts_ == AV_NOPTS_VALUE) {
      const int64_t pts =
          decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp : 0;
      nextPts_ = av_rescale_q(pts, inputTimeBase_, encoder_->time_base);
    }
    // An upper bound that includes samples the resampler holds from earlier frames; swr_convert
    // returns the real count.
    const int room = swr_get_out_samples(resampler_, decoded_->nb_samples);
    uint8_t** converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder_->ch_layout.nb_channels,
                                           std::max(room, 1), encoder_->sample_fmt, 0) < 0) {
      throw std::bad_alloc();
    }
    const int got =
        swr_convert(resampler_, converted, room,
                    const_cast<const uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
    if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), got);
    // The planes share one block, which converted[0] points to; the array of pointers is a second
    // allocation.
    av_freep(&converted[0]);
    av_freep(&converted);
    av_frame_unref(decoded_);
  }
}

void AudioTranscoder::encodeFrames(bool last) {
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  // With 2500 samples waiting and a frame size of 960, two frames go out and 580 samples stay for
  // the next call. Only with last set does such a short rest become a frame, as encoders take a
  // short frame only at the end.
  while (av_audio_fifo_size(fifo_) >= frameSize || (last && av_audio_fifo_size(fifo_) > 0)) {
    const int samples = std::min(frameSize, av_audio_fifo_size(fifo_));
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) throw std::bad_alloc();
    frame->nb_samples = samples;
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      throw std::bad_alloc();
    }
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->data), samples);
    frame->pts = nextPts_;
    nextPts_ += samples;
    const int error = avcodec_send_frame(encoder_, frame);
    // Freed before the error check so that a throw does not leak it; the encoder keeps its own
    // reference to what it needs.
    av_frame_free(&frame);
    if (error < 0) {
      throw VideoError("cannot encode the audio of '" + path_ + "': " + avErrorText(error));
    }
    drainEncoder();
  }
}

void AudioTranscoder::drainEncoder() {
  while (avcodec_receive_packet(encoder_, packet_) == 0) {
    packet_->stream_index = stream_->index;
    // The muxer may have changed the stream's time base when it wrote the header, so the encoder's
    // cannot be assumed.
    av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
    const int error = av_interleaved_write_frame(output_, packet_);
    if (error < 0) throw VideoError("cannot write '" + path_ + "': " + avErrorText(error));
  }
}

void AudioTranscoder::finish() {
  if (finished_) return;
  finished_ = true;
  // A null packet makes the decoder give up the frames it has delayed.
  avcodec_send_packet(decoder_, nullptr);
  decodeAll();
  // Without a decoded frame there is no start time, and the resampler has been given nothing.
  if (nextPts_ != AV_NOPTS_VALUE) {
    // What the resampler still holds.
    const int room = swr_get_out_samples(resampler_, 0);
    if (room > 0) {
      uint8_t** converted = nullptr;
      if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder_->ch_layout.nb_channels,
                                             room, encoder_->sample_fmt, 0) < 0) {
        throw std::bad_alloc();
      }
      // Null input asks for the resampler's delayed tail.
      const int got = swr_convert(resampler_, converted, room, nullptr, 0);
      if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), got);
      av_freep(&converted[0]);
      av_freep(&converted);
    }
  }
  encodeFrames(true);
  // The null frame must follow the last samples, since the encoder accepts no more after it.
  avcodec_send_frame(encoder_, nullptr);
  drainEncoder();
}

}  // namespace fxhost
