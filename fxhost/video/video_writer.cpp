/*
 * Turns rendered frames, and the source's other streams, into a finished video file through
 * FFmpeg. The encoder and pixel format are settled first, from the path's extension, the options
 * asked for and the depth of the source. VideoWriter then opens the encoder, adds the streams,
 * writes the header, takes frames and packets, and writes the trailer in finish(). Frames reach
 * the muxer by one of three paths: through the writer's own encoder, as coded packets from
 * FrameEncoder objects opened with the same setup, or untouched when the output is raw video. The
 * muxer's bytes go through C callbacks to an OutputFile, and the first write failure is kept in
 * the shared Sink so that it can be reported later.
 */
#include <algorithm>
#include <cctype>

#include "stream_metadata.h"
#include "video_io.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace fxhost {

namespace {

// Takes what follows the last dot, in lower case, so "a/Clip.MOV" gives "mov". A path without a
// dot gives an empty string.
std::string extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127, hence the cast to unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// A format FFmpeg does not describe, AV_PIX_FMT_NONE among them, counts as having no alpha.
bool hasAlpha(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

bool isRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// False also when the codec publishes no list, which means "unknown" rather than "nothing".
// Callers that must tell the two apart test pix_fmts for null themselves.
bool supports(const AVCodec* codec, AVPixelFormat format) {
  if (codec->pix_fmts == nullptr) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

// Bits in the first component: 10 for yuv420p10le. An unknown format counts as 8, so it never sets
// off the search for a deeper one.
int depthOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr ? descriptor->comp[0].depth : 8;
}

// For a source deeper than 8 bits, the codec's format nearest to its depth with the rendered
// frames' alpha and chroma (gbrap10le for FFV1, yuv444p10le for H.264); NONE for an 8-bit
// source, or a codec with nothing deeper.
AVPixelFormat deepFormatFor(const AVCodec* codec, const VideoOutputSettings& settings) {
  const int depth = depthOf(settings.source->format);
  if (depth <= 8 || codec->pix_fmts == nullptr) return AV_PIX_FMT_NONE;
  const bool alpha = hasAlpha(settings.renderedFormat);
  // The depth is rounded up to 10, 12 or 16 bits: a 9-bit source asks for 10, a 12-bit one with
  // alpha for GBRAP12LE. This is only the target of the search below; the codec need not have it.
  const AVPixelFormat wanted = depth <= 10   ? (alpha ? AV_PIX_FMT_GBRAP10LE : AV_PIX_FMT_GBRP10LE)
                               : depth <= 12 ? (alpha ? AV_PIX_FMT_GBRAP12LE : AV_PIX_FMT_GBRP12LE)
                                             : (alpha ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_GBRP16LE);
  int loss = 0;
  // The 1 tells FFmpeg that the alpha is in use, so a format that drops it counts as a loss.
  const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, wanted, 1, &loss);
  // The nearest format may still have only 8 bits. NONE then sends chooseCodec() on to the
  // rendered format.
  return best != AV_PIX_FMT_NONE && depthOf(best) > 8 ? best : AV_PIX_FMT_NONE;
}

// --pix-fmt, as the encoder takes it.
AVPixelFormat askedPixelFormat(const VideoOutputSettings& settings, const AVCodec* codec) {
  const std::string& name = settings.pixelFormat;
  const AVPixelFormat format = av_get_pix_fmt(name.c_str());
  if (format == AV_PIX_FMT_NONE) {
    throw VideoError("--pix-fmt '" + name + "': FFmpeg has no pixel format of that name");
  }
  // A codec without a list cannot be checked here, so the format goes through and opening the
  // encoder decides.
  if (codec->pix_fmts != nullptr && !supports(codec, format)) {
    std::string takes;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
      takes += std::string(takes.empty() ? "" : " ") + av_get_pix_fmt_name(*f);
    }
    throw VideoError("--pix-fmt '" + name + "': " + codec->name + " cannot take it (it takes " +
                     takes + ")");
  }
  return format;
}

// The audio encoder for a stream whose codec the container cannot hold, or the one asked for.
const AVCodec* audioEncoderFor(const std::string& asked, const AVOutputFormat* container) {
  if (!asked.empty()) {
    // An encoder's own name, such as "libopus", is tried first. A codec's name, such as "opus",
    // then gives FFmpeg's default encoder for that codec.
    const AVCodec* codec = avcodec_find_encoder_by_name(asked.c_str());
    if (codec == nullptr) {
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(asked.c_str());
      if (descriptor != nullptr) codec = avcodec_find_encoder(descriptor->id);
    }
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_AUDIO) {
      throw VideoError("--audio-codec '" + asked +
                       "': this FFmpeg has no audio encoder of that name");
    }
    // The query gives 1 for yes, 0 for no and a negative value for unknown. Unknown is refused
    // here, while chooseCodec() refuses only a plain no.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1) {
      throw VideoError("--audio-codec '" + asked + "': the container cannot hold " + codec->name +
                       " audio");
    }
    return codec;
  }
  // Null is returned, not thrown, when the container names no audio codec or FFmpeg has no encoder
  // for it. It can only happen when no encoder was asked for, and open() then reports the stream
  // that does not fit.
  if (container->audio_codec == AV_CODEC_ID_NONE) return nullptr;
  return avcodec_find_encoder(container->audio_codec);
}

// What both open() and encoderChoiceFor() get from chooseCodec(), so that a choice foretold before
// the writer exists matches the one it makes.
struct CodecChoice {
  const AVCodec* codec = nullptr;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};

// The defaults keep alpha: ProRes 4444 in .mov, VP9 with alpha in .webm, FFV1 in .mkv (in the
// rendered format itself, so nothing is converted).
CodecChoice chooseCodec(const VideoOutputSettings& settings, const AVOutputFormat* container) {
  CodecChoice choice;
  const std::string extension = extensionOf(settings.path);
  std::string name = settings.codec;
  // An extension outside these three leaves the name empty, and the container's own default video
  // codec is taken below.
  if (name.empty()) {
    if (extension == "mov") name = "prores_ks";
    if (extension == "webm") name = "libvpx-vp9";
    if (extension == "mkv") name = "ffv1";
  }
  if (!name.empty()) {
    choice.codec = avcodec_find_encoder_by_name(name.c_str());
    if (choice.codec == nullptr) {
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
      if (descriptor != nullptr) choice.codec = avcodec_find_encoder(descriptor->id);
    }
    if (choice.codec == nullptr || choice.codec->type != AVMEDIA_TYPE_VIDEO) {
      throw VideoError("--codec '" + name + "': this FFmpeg has no video encoder of that name");
    }
  } else {
    choice.codec = avcodec_find_encoder(container->video_codec);
    if (choice.codec == nullptr) {
      throw VideoError("'" + settings.path +
                       "': no video encoder for this container; name one "
                       "with --codec");
    }
  }
  // Only a definite no is refused. A negative answer means the muxer does not know, and writing
  // the header settles it.
  if (avformat_query_codec(container, choice.codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    throw VideoError("'" + settings.path + "': the ." + extension + " container cannot hold " +
                     choice.codec->name + " video");
  }
  // The order of the cases matters. The formats fixed for ProRes and VPx come first because they
  // carry alpha, then a deeper format for a deep source, then the rendered format unconverted, and
  // last the nearest one the codec lists.
  if (name == "prores_ks") {
    choice.format = AV_PIX_FMT_YUVA444P10LE;
  } else if (name == "libvpx-vp9" || name == "libvpx") {
    choice.format = AV_PIX_FMT_YUVA420P;
  } else if (const AVPixelFormat deep = deepFormatFor(choice.codec, settings);
             deep != AV_PIX_FMT_NONE) {
    choice.format = deep;
  } else if (supports(choice.codec, settings.renderedFormat)) {
    choice.format = settings.renderedFormat;
  } else if (choice.codec->pix_fmts != nullptr) {
    int loss = 0;
    choice.format = avcodec_find_best_pix_fmt_of_list(choice.codec->pix_fmts,
                                                      settings.renderedFormat, 1, &loss);
  } else {
    choice.format = settings.renderedFormat;
  }
  // The fixed formats above were not checked against the codec's list, and the search can come
  // back with NONE. Either way the first listed format is used.
  if (!supports(choice.codec, choice.format) && choice.codec->pix_fmts != nullptr) {
    choice.format = choice.codec->pix_fmts[0];
  }
  // Done last, so that a format asked for replaces whatever was worked out above.
  if (!settings.pixelFormat.empty()) choice.format = askedPixelFormat(settings, choice.codec);
  return choice;
}

// Whether every frame is coded from that frame alone, so that separate encoders give the same
// packets as one: libavcodec's own rule for coding frames on contexts of their own (intra-only,
// frame threads, no delay), less its exceptions: MJPEG's rate control and huffyuv's adaptive
// tables carry state from frame to frame.
bool codesFramesAlone(const AVCodec* codec,
                      const std::vector<std::pair<std::string, std::string>>& options) {
  // Each test can only rule the codec out, and a codec FFmpeg does not describe is ruled out too.
  // A wrong yes would give packets that depend on frames another encoder has seen.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  if (descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) == 0) return false;
  if ((codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) == 0) return false;
  if ((codec->capabilities & AV_CODEC_CAP_DELAY) != 0) return false;
  if (codec->id == AV_CODEC_ID_MJPEG) return false;
  if (codec->id == AV_CODEC_ID_HUFFYUV || codec->id == AV_CODEC_ID_FFVHUFF) {
    for (const auto& [key, value] : options) {
      // With "context" at 0, or not given, these two codecs carry no tables over to the next
      // frame.
      if (key == "context" && value != "0") return false;
    }
  }
  for (const auto& [key, value] : options) {
    if (key == "flags" || key == "pass") return false;  // two-pass statistics
  }
  return true;
}

// FFV1 of frames of more pixels than 720 x 576 is coded in this many slices, each on a thread
// of its own (the encoder's own choice is 4, which leaves most cores idle). Not taken from the
// thread count, so that a clip's frames are coded the same at any --threads and a farm's chunks
// join.
constexpr int kFfv1Slices = 16;

// Whether FFV1's slices are ours to choose: a frame of more pixels than 720 x 576 (smaller ones
// the encoder codes whole, in its first version), and no slices or version asked for.
bool slicesAreOurs(const VideoWriter::EncoderSetup& setup,
                   const std::vector<std::pair<std::string, std::string>>& asked) {
  // Widened to 64 bits before multiplying, so that huge sizes do not overflow. The limit is 414720
  // pixels: 720 x 576 itself does not pass, 1280 x 720 with 921600 does.
  if (int64_t{setup.width} * setup.height <= 720 * 576) return false;
  return std::none_of(asked.begin(), asked.end(), [](const auto& option) {
    return option.first == "slices" || option.first == "level";
  });
}

// Whether raw frames of `format` are one packed plane, so that a frame whose rows lie end to end
// is its packet's bytes as they are: the raw encoder would only copy it.
bool passesFramesThrough(const AVCodec* codec, AVPixelFormat format) {
  // The flags leave out formats whose pixels are not plain bytes in one plane: separate planes, a
  // palette kept apart, pixels not aligned to bytes, or frames held by hardware. So rgba passes
  // and yuv420p does not.
  if (codec->id != AV_CODEC_ID_RAWVIDEO) return false;
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && descriptor->nb_components > 0 &&
         (descriptor->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL |
                               AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) == 0 &&
         av_pix_fmt_count_planes(format) == 1;
}

// Containers that need no seeking back, and so can go to a pipe, a device or standard output.
bool streams(const AVOutputFormat* container) {
  // Compared with the muxer's full name, so a container not listed here is taken to need seeking.
  const std::string name = container->name;
  return name == "matroska" || name == "webm" || name == "mpegts" || name == "nut";
}

// 64 KiB between the muxer and the output file.
constexpr int kSinkBufferBytes = 1 << 16;
// Packets of 1 MiB or more skip that buffer; see writeCoded().
constexpr int kDirectWriteBytes = 1 << 20;

// Follows the contract of FFmpeg's seek callback: the new position, or a negative error code.
int64_t seekSink(void* opaque, int64_t offset, int whence) {
  auto* sink = static_cast<OutputFile*>(opaque);
  // FFmpeg may add AVSEEK_FORCE to whence as a hint. Left in, it would match none of the cases.
  switch (whence & ~AVSEEK_FORCE) {
    // A question, not a move: the size is returned and the position stays where it was.
    case AVSEEK_SIZE:
      return sink->size();
    case SEEK_SET:
      return sink->seek(offset) ? offset : AVERROR(EINVAL);
    case SEEK_CUR:
      return sink->seek(sink->position() + offset) ? sink->position() : AVERROR(EINVAL);
    case SEEK_END:
      return sink->seek(sink->size() + offset) ? sink->position() : AVERROR(EINVAL);
    default:
      return AVERROR(EINVAL);
  }
}

// Opens `encoder` as `setup` says, with `threads` of its own. `asked` (--codec-opt) are refused
// when the encoder does not know them. Returns libavcodec's result.
int openEncoder(AVCodecContext* encoder, const VideoWriter::EncoderSetup& setup, int threads,
                const std::vector<std::pair<std::string, std::string>>* asked) {
  encoder->width = setup.width;
  encoder->height = setup.height;
  encoder->pix_fmt = setup.format;
  encoder->time_base = setup.timeBase;
  encoder->framerate = setup.frameRate;
  encoder->sample_aspect_ratio = setup.sampleAspect;
  encoder->thread_count = threads;
  encoder->field_order = setup.fieldOrder;
  // Added to the flags the context already has, so that its defaults stay.
  encoder->flags |= setup.flags;
  encoder->colorspace = setup.colourSpace;
  encoder->color_range = setup.colourRange;
  encoder->color_primaries = setup.primaries;
  encoder->color_trc = setup.transfer;
  AVDictionary* options = nullptr;
  // av_dict_set replaces an earlier value of the same key, so the last one wins. As open() puts
  // the asked options after its own, "crf" 24 followed by an asked "crf" 18 opens with 18.
  for (const auto& [key, value] : setup.options) {
    av_dict_set(&options, key.c_str(), value.c_str(), 0);
  }
  const int error = avcodec_open2(encoder, setup.codec, &options);
  // What the encoder left in the dictionary it does not know.
  if (asked != nullptr) {
    for (const auto& [key, value] : *asked) {
      if (av_dict_get(options, key.c_str(), nullptr, 0) != nullptr) {
        // The dictionary is a plain C allocation that no destructor frees, so it must go before
        // the throw.
        av_dict_free(&options);
        throw VideoError("--codec-opt '" + key + "=" + value + "': " + setup.codec->name +
                         " has no option '" + key + "'");
      }
    }
  }
  av_dict_free(&options);
  return error;
}

}  // namespace

// C's callback: no exception may cross it.
extern "C" int fxhostWriteSink(void* opaque, uint8_t* data, int size) {
  auto* sink = static_cast<VideoWriter::Sink*>(opaque);
  // After one failure nothing more is written. This keeps the first reason from being replaced by
  // a later one, and no bytes land after a gap.
  if (!sink->failure.empty()) return AVERROR(EIO);
  try {
    sink->file->write(data, static_cast<size_t>(size));
    // The file's write gives no count, so a call that does not throw is reported as having taken
    // the whole block.
    return size;
  } catch (const std::exception& error) {
    sink->failure = error.what();
    return AVERROR(EIO);
  }
}

extern "C" int64_t fxhostSeekSink(void* opaque, int64_t offset, int whence) {
  // The opaque pointer is the Sink, while seekSink() expects the OutputFile inside it.
  return seekSink(static_cast<VideoWriter::Sink*>(opaque)->file, offset, whence);
}

// The context keeps the address of `sink`, which must therefore outlive it and not move. The
// caller owns the result and gives it back through freeSinkContext().
AVIOContext* openSinkContext(VideoWriter::Sink& sink) {
  const bool seekable = !sink.file->writesThrough();
  auto* buffer = static_cast<unsigned char*>(av_malloc(kSinkBufferBytes));
  AVIOContext* context =
      buffer == nullptr ? nullptr
                        : avio_alloc_context(buffer, kSinkBufferBytes, 1, &sink, nullptr,
                                             fxhostWriteSink, seekable ? fxhostSeekSink : nullptr);
  // Until a context exists the buffer belongs to this function. av_free accepts null, so both
  // failures end here.
  if (context == nullptr) {
    av_free(buffer);
    throw VideoError("cannot write '" + sink.file->path() + "': out of memory");
  }
  // With 0 the muxer knows it cannot go back to fill in sizes or an index, and writes its
  // streaming form.
  context->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  return context;
}

void freeSinkContext(AVIOContext** context) {
  if (*context == nullptr) return;
  // avio_context_free leaves the buffer alone. It is reached through the context because FFmpeg
  // may have replaced the one first given. Nothing is flushed here, so the caller calls avio_flush
  // first if bytes are still waiting.
  av_freep(&(*context)->buffer);
  avio_context_free(context);
}

// An unknown extension passes without a word, since open() has its own message for it.
void checkStreamingContainer(const std::string& path) {
  const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
  if (container != nullptr && !streams(container)) {
    throw VideoError("cannot write '" + path + "': the ." + extensionOf(path) +
                     " container needs a file it can seek in, not a pipe, a device or standard "
                     "output (.mkv, .webm, .ts and .nut can stream)");
  }
}

EncoderChoice encoderChoiceFor(
    const std::string& path, const std::string& codec, const std::string& pixelFormat,
    AVPixelFormat renderedFormat, const VideoStreamInfo& source,
    const std::vector<std::pair<std::string, std::string>>& codecOptions) {
  const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
  if (container == nullptr) return {};
  VideoOutputSettings settings;
  settings.path = path;
  settings.codec = codec;
  settings.renderedFormat = renderedFormat;
  settings.pixelFormat = pixelFormat;
  // Borrowed for this call only; the settings do not outlive `source`.
  settings.source = &source;
  try {
    const CodecChoice choice = chooseCodec(settings, container);
    // The same test as open() makes for framesAlone. Raw frames that pass through have nothing to
    // code, so they need no encoders of their own.
    return {choice.format, !passesFramesThrough(choice.codec, choice.format) &&
                               codesFramesAlone(choice.codec, codecOptions)};
  } catch (const VideoError&) {
    return {};  // the writer says why when it opens
  }
}

VideoWriter::VideoWriter(const VideoOutputSettings& settings)
    : packet_(av_packet_alloc()), path_(settings.path) {
  // A destructor does not run for an object whose constructor threw, so what open() had already
  // allocated is released by hand.
  try {
    open(settings);
  } catch (...) {
    release();
    throw;
  }
}

// The order is fixed by FFmpeg: the encoder opens first, because the stream copies its parameters,
// then the other streams are added, then the output is attached, and the header comes last.
void VideoWriter::open(const VideoOutputSettings& settings) {
  const VideoStreamInfo& source = *settings.source;
  const AVOutputFormat* container = av_guess_format(nullptr, settings.path.c_str(), nullptr);
  if (container == nullptr) {
    throw VideoError("'" + settings.path + "': no container format for this extension");
  }
  int error = avformat_alloc_output_context2(&format_, container, nullptr, settings.path.c_str());
  if (error < 0) throw VideoError("cannot write '" + settings.path + "': " + avErrorText(error));

  const CodecChoice choice = chooseCodec(settings, container);
  EncoderSetup& setup = setup_;
  setup.codec = choice.codec;
  setup.format = choice.format;
  // Zero or less means no size was asked for, and the source's is kept.
  setup.width = settings.width > 0 ? settings.width : source.width;
  setup.height = settings.height > 0 ? settings.height : source.height;
  setup.timeBase = source.timeBase;
  setup.frameRate = {static_cast<int>(source.frameRate.num),
                     static_cast<int>(source.frameRate.den)};
  // Both parts must be positive: 0/1 means unknown and would otherwise override the source's
  // aspect.
  setup.sampleAspect = settings.sampleAspect.num > 0 && settings.sampleAspect.den > 0
                           ? settings.sampleAspect
                           : source.sampleAspect;
  setup.fieldOrder = source.fieldOrder == FieldOrder::kUpperFirst   ? AV_FIELD_TT
                     : source.fieldOrder == FieldOrder::kLowerFirst ? AV_FIELD_BB
                                                                    : AV_FIELD_PROGRESSIVE;
  if (source.fieldOrder != FieldOrder::kWholeFrame) {
    // Coded as fields (libx264 and the MPEG encoders read these; the others ignore them).
    setup.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  }
  // RGB has no luma matrix and uses the full range. Other formats are tagged with the matrix from
  // the settings and the limited range.
  if (isRgb(choice.format)) {
    setup.colourSpace = AVCOL_SPC_RGB;
    setup.colourRange = AVCOL_RANGE_JPEG;
  } else {
    setup.colourSpace = settings.matrix;
    setup.colourRange = AVCOL_RANGE_MPEG;
  }
  setup.primaries = source.primaries;
  setup.transfer = source.transfer;
  // Such containers keep the codec's setup data once in their header. The encoder must know before
  // it opens, or it puts that data into the packets instead.
  if ((container->flags & AVFMT_GLOBALHEADER) != 0) setup.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const std::string codecName = choice.codec->name;
  if (codecName == "prores_ks") setup.options.emplace_back("profile", "4444");
  if (codecName == "libvpx-vp9") {
    // For this encoder "b" at 0 beside "crf" means constant quality, with no target bit rate.
    setup.options.insert(
        setup.options.end(),
        {{"row-mt", "1"}, {"deadline", "realtime"}, {"cpu-used", "8"}, {"crf", "24"}, {"b", "0"}});
  }
  if (codecName == "libx264") setup.options.emplace_back("preset", "veryfast");
  const bool slicesOfOurs = codecName == "ffv1" && slicesAreOurs(setup, settings.codecOptions);
  if (slicesOfOurs) setup.options.emplace_back("slices", std::to_string(kFfv1Slices));
  // Appended after the defaults so that the asked values replace them in openEncoder().
  setup.options.insert(setup.options.end(), settings.codecOptions.begin(),
                       settings.codecOptions.end());
  passThrough_ = passesFramesThrough(choice.codec, choice.format);
  // Judged on the merged options, since those are what each frame encoder will open with.
  setup.framesAlone =
      settings.workersEncode && !passThrough_ && codesFramesAlone(choice.codec, setup.options);

  // Opened for raw pass-through too: the stream takes its parameters from here, and frames that
  // cannot pass through still need it.
  encoder_ = avcodec_alloc_context3(choice.codec);
  // Where the workers code the frames, this one only describes the stream.
  const int encodeThreads = setup.framesAlone ? 1 : settings.encodeThreads;
  error = openEncoder(encoder_, setup, encodeThreads, &settings.codecOptions);
  if (error < 0 && slicesOfOurs) {
    // Slices too large for the encoder's limit (16-bit 8K): its own count, which is more.
    std::erase(setup.options,
               std::pair<std::string, std::string>("slices", std::to_string(kFfv1Slices)));
    // A fresh context replaces the one that failed to open. The slices were taken out of setup_
    // itself, so contexts made later by frameEncoder() match this one.
    avcodec_free_context(&encoder_);
    encoder_ = avcodec_alloc_context3(choice.codec);
    error = openEncoder(encoder_, setup, encodeThreads, &settings.codecOptions);
  }
  if (error < 0 && !settings.codecOptions.empty()) {
    throw VideoError("--codec-opt: " + codecName +
                     " does not open with these options: " + avErrorText(error));
  }
  if (error < 0) {
    throw VideoError("cannot encode '" + settings.path + "' with " + codecName + " (" +
                     av_get_pix_fmt_name(choice.format) + "): " + avErrorText(error));
  }
  sourceTimeBase_ = source.timeBase;
  videoOut_ = avformat_new_stream(format_, nullptr);
  // Copied only after opening, when the encoder has filled in its setup data.
  avcodec_parameters_from_context(videoOut_->codecpar, encoder_);
  // Only a wish: writing the header may change it. Later time stamps are therefore rescaled to the
  // stream's value, not assumed equal.
  videoOut_->time_base = encoder_->time_base;
  videoOut_->avg_frame_rate = encoder_->framerate;
  videoOut_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
  if (settings.copyFrom != nullptr) {
    copyClipMetadata(settings.copyFrom->format(), settings.copyFrom->videoStream(), format_,
                     videoOut_, settings.firstFrame);
  }
  // VP9 carries its alpha beside the main picture, and players look for this tag before they
  // decode it. It is set after the source's tags are copied, so that this value stands.
  if (hasAlpha(choice.format) && std::string(choice.codec->name) == "libvpx-vp9") {
    av_dict_set(&videoOut_->metadata, "alpha_mode", "1", 0);
  }

  if (settings.copyFrom != nullptr) {
    AVFormatContext* input = settings.copyFrom->format();
    // Indexed by the source's stream number; -1 marks a stream that is not copied, whose packets
    // writePacket() drops.
    copiedStream_.assign(input->nb_streams, -1);
    copiedTimeBase_.assign(input->nb_streams, AVRational{1, 1});
    for (const int index : settings.copyFrom->otherStreams()) {
      const AVStream* in = input->streams[index];
      const bool audio = in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      const bool held =
          avformat_query_codec(container, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
      // Audio is converted when the container cannot hold it, and also when it could but a codec
      // was asked for.
      if (audio && (!held || !settings.audioCodec.empty())) {
        const AVCodec* encoder = audioEncoderFor(settings.audioCodec, container);
        // Null happens only for audio that is not held, so falling through ends in the error below
        // and not in a copy.
        if (encoder != nullptr) {
          // Sized on first need, so the vector stays empty when nothing is converted.
          // writePacket() checks the size for that reason.
          transcoders_.resize(input->nb_streams);
          auto transcoder = std::make_unique<AudioTranscoder>(in, encoder, format_, settings.path);
          if (!settings.audioCodec.empty()) {
            notes_.push_back("audio: the source's " +
                             std::string(avcodec_get_name(in->codecpar->codec_id)) + " (stream " +
                             std::to_string(index) + ") converted to " + transcoder->encoderName() +
                             " (--audio-codec)");
          } else if (!held) {
            notes_.push_back(std::string("note: the .") + extensionOf(settings.path) +
                             " container cannot hold the source's " +
                             avcodec_get_name(in->codecpar->codec_id) + " audio (stream " +
                             std::to_string(index) + "): converted to " +
                             transcoder->encoderName() + " (--audio-codec chooses)");
          }
          transcoders_[static_cast<size_t>(index)] = std::move(transcoder);
          continue;
        }
      }
      if (!held) {
        throw VideoError("'" + settings.path + "': the container cannot hold the source's " +
                         avcodec_get_name(in->codecpar->codec_id) + " " +
                         av_get_media_type_string(in->codecpar->codec_type) + " (stream " +
                         std::to_string(index) +
                         "); choose another container or leave it out with --no-audio");
      }
      AVStream* out = avformat_new_stream(format_, nullptr);
      avcodec_parameters_copy(out->codecpar, in->codecpar);
      // The tag belongs to the source's container and may be wrong in this one. Zero lets the
      // muxer pick its own.
      out->codecpar->codec_tag = 0;
      out->time_base = in->time_base;
      av_dict_copy(&out->metadata, in->metadata, 0);
      copiedStream_[static_cast<size_t>(index)] = out->index;
      copiedTimeBase_[static_cast<size_t>(index)] = in->time_base;
    }
  }

  // The callbacks get the address of sink_, a member, so it lives as long as format_ does. The
  // file must be set before the header causes the first write.
  sink_.file = settings.file;
  const bool seekable = !settings.file->writesThrough();
  if (!seekable) checkStreamingContainer(settings.path);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kSinkBufferBytes));
  format_->pb = buffer == nullptr
                    ? nullptr
                    : avio_alloc_context(buffer, kSinkBufferBytes, 1, &sink_, nullptr,
                                         fxhostWriteSink, seekable ? fxhostSeekSink : nullptr);
  if (format_->pb == nullptr) {
    av_free(buffer);
    throw VideoError("cannot write '" + settings.path + "': out of memory");
  }
  format_->pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  // The streams must all be in place by now, as the header fixes their list and may change their
  // time bases.
  error = avformat_write_header(format_, nullptr);
  if (error < 0) fail("write", error);
}

VideoWriter::~VideoWriter() { release(); }

// Copes with a writer that is only half open and does nothing the second time. It writes no
// trailer, so a writer destroyed without finish() leaves its file incomplete. The transcoders go
// first, since they were given format_.
void VideoWriter::release() {
  transcoders_.clear();
  avcodec_free_context(&encoder_);
  if (format_ != nullptr) {
    // avformat_free_context does not free a custom output context, so it goes first, along with
    // its buffer.
    if (format_->pb != nullptr) {
      av_freep(&format_->pb->buffer);
      avio_context_free(&format_->pb);
    }
    avformat_free_context(format_);
    format_ = nullptr;
  }
}

// Asks about the format being coded, which can lack the alpha the rendered frames had.
bool VideoWriter::keepsAlpha() const { return hasAlpha(encoder_->pix_fmt); }

// Loops because one frame may yield no packet or several. EAGAIN means the encoder wants another
// frame, AVERROR_EOF that it has been flushed empty.
void VideoWriter::drainEncoder(bool flush) {
  while (true) {
    const int error = avcodec_receive_packet(encoder_, packet_.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) throw VideoError("cannot encode '" + path_ + "': " + avErrorText(error));
    packet_->stream_index = videoOut_->index;
    // From 1/25 to a Matroska stream's 1/1000, for example, time stamp 3 becomes 120.
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, videoOut_->time_base);
    // Takes over the packet's data and leaves packet_ blank, even on failure, so the next turn can
    // reuse it.
    const int written = av_interleaved_write_frame(format_, packet_.get());
    if (written < 0) fail("write", written);
    (void)flush;
  }
}

void VideoWriter::prepareFrame(AVFrame* frame) const {
  // Some encoders (ProRes) write each frame's own tags into its header, not the stream's.
  frame->color_primaries = setup_.primaries;
  frame->color_trc = setup_.transfer;
  frame->colorspace = setup_.colourSpace;
  frame->color_range = setup_.colourRange;
  // A frame already marked as interlaced keeps its own field order. Others get the output's order
  // when the output is coded as fields.
  if (frame->interlaced_frame == 0 &&
      (setup_.fieldOrder == AV_FIELD_TT || setup_.fieldOrder == AV_FIELD_BB)) {
    frame->interlaced_frame = 1;
    frame->top_field_first = setup_.fieldOrder == AV_FIELD_TT ? 1 : 0;
  }
}

void VideoWriter::writeFrame(AVFrame* frame) {
  // Needs a single buffer and rows without padding: 1920 rgba pixels must have a line size of
  // exactly 7680. Any other frame goes through the encoder below.
  if (passThrough_ && frame->buf[0] != nullptr && frame->buf[1] == nullptr &&
      frame->linesize[0] == av_image_get_linesize(setup_.format, frame->width, 0)) {
    // The frame's rows end to end are the packet: referenced, not copied.
    const int64_t bytes = int64_t{frame->linesize[0]} * frame->height;
    // The picture may begin partway into its buffer, so both its ends are checked. Otherwise the
    // packet could run past the memory it references.
    if (frame->data[0] >= frame->buf[0]->data &&
        frame->data[0] + bytes <= frame->buf[0]->data + frame->buf[0]->size) {
      // The muxer may hold the packet back while it interleaves streams. This reference keeps the
      // pixels alive after the caller lets go of the frame, but they must not be overwritten in
      // place meanwhile.
      packet_->buf = av_buffer_ref(frame->buf[0]);
      if (packet_->buf == nullptr) throw VideoError("cannot encode '" + path_ + "': out of memory");
      packet_->data = frame->data[0];
      packet_->size = static_cast<int>(bytes);
      // Raw frames are not reordered, so the decoding time equals the presentation time.
      packet_->pts = packet_->dts = frame->pts;
      packet_->flags |= AV_PKT_FLAG_KEY;
      writeCoded(packet_.get());
      av_packet_unref(packet_.get());
      return;
    }
  }
  prepareFrame(frame);
  const int error = avcodec_send_frame(encoder_, frame);
  if (error < 0) throw VideoError("cannot encode '" + path_ + "': " + avErrorText(error));
  drainEncoder(false);
}

// For packets that did not come out of encoder_, so their time stamps are in setup_.timeBase.
// Packets must be given in frame order, because the muxer expects rising time stamps within a
// stream.
void VideoWriter::writeCoded(AVPacket* packet) {
  packet->stream_index = videoOut_->index;
  av_packet_rescale_ts(packet, setup_.timeBase, videoOut_->time_base);
  // A large frame goes to the file from the packet itself, not copied through the muxer's buffer
  // first (what the muxer writes through the buffer is flushed before it).
  format_->pb->direct = packet->size >= kDirectWriteBytes ? 1 : 0;
  const int written = av_interleaved_write_frame(format_, packet);
  // Put back before the error check, so that the small packets of other streams are buffered
  // again.
  format_->pb->direct = 0;
  if (written < 0) fail("write", written);
}

// The encoder returned refers back to this writer for its tags and path, so it must not outlive
// it.
std::unique_ptr<FrameEncoder> VideoWriter::frameEncoder() const {
  // Owned from the start, so a throw below also frees the codec context through the destructor.
  auto encoder = std::unique_ptr<FrameEncoder>(new FrameEncoder(*this));
  encoder->context_ = avcodec_alloc_context3(setup_.codec);
  if (encoder->context_ == nullptr)
    throw VideoError("cannot encode '" + path_ + "': out of memory");
  // One thread each, as the gain comes from running several encoders side by side. Null skips the
  // check for unknown options, which open() has already made.
  const int error = openEncoder(encoder->context_, setup_, 1, nullptr);
  if (error < 0) {
    throw VideoError("cannot encode '" + path_ + "' with " + setup_.codec->name + ": " +
                     avErrorText(error));
  }
  return encoder;
}

FrameEncoder::~FrameEncoder() { avcodec_free_context(&context_); }

// Takes one frame and gives back its one packet, still in the encoder's time base, for
// writeCoded() to place in the file.
PacketPtr FrameEncoder::encode(AVFrame* frame) {
  writer_.prepareFrame(frame);
  int error = avcodec_send_frame(context_, frame);
  PacketPtr packet(av_packet_alloc());
  if (error >= 0 && !packet) error = AVERROR(ENOMEM);
  // Runs only if the frame was accepted and the packet allocated; otherwise the earlier error is
  // the one reported.
  if (error >= 0) error = avcodec_receive_packet(context_, packet.get());
  // A frame coded alone comes back at once: anything else breaks what the writer was told.
  if (error == AVERROR(EAGAIN)) error = AVERROR_BUG;
  if (error < 0) {
    throw VideoError("cannot encode '" + writer_.path_ + "': " + avErrorText(error));
  }
  return packet;
}

// On entry stream_index is the source's number, not the output's. The packet is converted, copied,
// or dropped if its stream is not written.
void VideoWriter::writePacket(AVPacket* packet) {
  const size_t source = static_cast<size_t>(packet->stream_index);
  if (source < transcoders_.size() && transcoders_[source]) {
    transcoders_[source]->write(*packet);
    return;
  }
  if (source >= copiedStream_.size() || copiedStream_[source] < 0) return;
  const AVRational from = copiedTimeBase_[source];
  packet->stream_index = copiedStream_[source];
  // The stream index was replaced just above, so this looks up the output stream's time base,
  // which the header may have changed.
  av_packet_rescale_ts(packet, from, format_->streams[packet->stream_index]->time_base);
  // The position was a byte offset in the source file; -1 marks it as unknown here.
  packet->pos = -1;
  const int error = av_interleaved_write_frame(format_, packet);
  if (error < 0) fail("write", error);
}

void VideoWriter::finish() {
  if (finished_) return;
  // Set before the work, so that a second call after a failure does not flush or write the trailer
  // again.
  finished_ = true;
  // A null frame tells the encoder that no more will come. One that coded nothing, because the
  // frames came as finished packets, simply drains empty.
  const int error = avcodec_send_frame(encoder_, nullptr);
  if (error < 0 && error != AVERROR_EOF) {
    throw VideoError("cannot encode '" + path_ + "': " + avErrorText(error));
  }
  drainEncoder(true);
  // Converted audio still held back must reach the muxer before the trailer closes the file.
  for (const auto& transcoder : transcoders_) {
    if (transcoder) transcoder->finish();
  }
  const int trailer = av_write_trailer(format_);
  if (trailer < 0) fail("write", trailer);
  // The last bytes may still be in the buffer, and avio_flush returns no result. A failure shows
  // only in the context's error or in the sink, so both are checked afterwards.
  avio_flush(format_->pb);
  if (format_->pb->error < 0 || !sink_.failure.empty()) fail("write", format_->pb->error);
}

// Always throws, so callers need no return after it.
void VideoWriter::fail(const char* what, int error) const {
  // The system's reason, as the output file saw it, before the muxer's restatement of it.
  if (!sink_.failure.empty()) throw VideoError(sink_.failure);
  throw VideoError(std::string("cannot ") + what + " '" + path_ + "': " + avErrorText(error));
}

}  // namespace fxhost
