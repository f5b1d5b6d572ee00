/*
 * Carries pictures between the decoder's format, the host's 4-byte pixels and the encoder's
 * format. planColour first settles the matrix, the range and the route; FrameConverter then opens
 * the scalers and buffers that route needs, and toHost and toEncoder follow the same plan, so the
 * two must change together. The direct route only rearranges YUV samples, with chroma and depth
 * brought to 8-bit 4:4:4 where needed. The other routes pass through RGB, and deep sources are
 * dithered to 8 bits band by band. Still images bypass the scalers through imageToHost and
 * hostToImage.
 */
#include "video_colour.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "dither.h"
#include "yuv.h"

namespace fxhost {

namespace {

constexpr int kScaleFlags = SWS_BICUBIC;

// A format without a descriptor counts as not RGB.
bool isRgbFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// These formats imply full range by themselves, even when the stream's range is unset.
bool isFullRangeFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

const char* matrixName(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return "BT.709";
    // Two tags with the same coefficients, hence one name.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return "BT.601";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return "BT.2020";
    case AVCOL_SPC_SMPTE240M:
      return "SMPTE 240M";
    case AVCOL_SPC_FCC:
      return "FCC";
    default:
      return av_color_space_name(matrix);
  }
}

// The matrix as swscale names it.
const int* coefficients(AVColorSpace matrix) {
  // The cast holds because swscale numbers its coefficient tables as AVColorSpace does.
  return sws_getCoefficients(static_cast<int>(matrix));
}

// Input and output sizes are equal, so this changes the format and resamples chroma at most. The
// caller owns the context and must free it.
SwsContext* scaler(int32_t width, int32_t height, AVPixelFormat from, AVPixelFormat to) {
  SwsContext* context = sws_getContext(width, height, from, width, height, to, kScaleFlags, nullptr,
                                       nullptr, nullptr);
  if (context == nullptr) {
    throw std::runtime_error(std::string("no conversion from ") + av_get_pix_fmt_name(from) +
                             " to " + av_get_pix_fmt_name(to));
  }
  return context;
}

uint8_t mix(uint8_t value, uint8_t alpha, uint8_t under) {
  // Adding 127 rounds to the nearest: 200 at alpha 128 over 0 is 25727 / 255 = 100. Alpha 255
  // gives back `value` and alpha 0 gives `under`, both exactly.
  return static_cast<uint8_t>((value * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

// Without a request, 4:4:4 video in 8 bits goes direct and the rest becomes BGRA: yuv420p with
// nothing asked for is rendered as BGRA, while the same clip with vuya asked for is upsampled and
// goes direct. `wantRgbaOut` rules out the direct route even when vuya was asked for.
ColourPlan planColour(AVPixelFormat source, AVColorSpace tagged, AVColorRange range, int32_t height,
                      std::optional<PixelFormat> requested, bool wantRgbaOut) {
  ColourPlan plan;
  plan.sourceFormat = source;
  plan.matrixTagged =
      tagged != AVCOL_SPC_UNSPECIFIED && tagged != AVCOL_SPC_RESERVED && tagged != AVCOL_SPC_RGB;
  // An RGB tag names no YUV matrix and so counts as untagged. Untagged, 1080 rows are taken as
  // BT.709 and 576 rows as BT.601.
  plan.matrix = plan.matrixTagged ? tagged : height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  plan.fullRange = range == AVCOL_RANGE_JPEG || isFullRangeFormat(source);
  const bool fourFourFour = source == AV_PIX_FMT_YUV444P || source == AV_PIX_FMT_YUVA444P;
  const bool wantVuya = requested ? *requested == PIXEL_FORMAT_VUYA : !wantRgbaOut;
  // Asked for, vuya comes from any video-range YUV source: to 4:4:4 in its own matrix (chroma
  // and bit depth only), then interleaved.
  const bool videoRangeYuv = !isRgbFormat(source) && source != AV_PIX_FMT_RGBA && !plan.fullRange;
  plan.direct =
      wantVuya && videoRangeYuv && (fourFourFour || requested.has_value()) && !wantRgbaOut;
  // The 4:4:4 test above lists two 8-bit formats, so a 10-bit 4:4:4 source lands here as well: its
  // depth still has to come down.
  plan.upsampled = plan.direct && !fourFourFour;
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
  plan.sourceDepth = descriptor != nullptr ? descriptor->comp[0].depth : 8;
  // On the direct route swscale lowers the depth itself, on the way to yuva444p.
  plan.dithered = !plan.direct && plan.sourceDepth > 8;
  // Else vuya, when asked for, is the host's own BT.601 conversion of RGB, as for stills.
  plan.hostFormat = plan.direct || (requested && *requested == PIXEL_FORMAT_VUYA)
                        ? PIXEL_FORMAT_VUYA
                        : PIXEL_FORMAT_BGRA;
  return plan;
}

std::string describeColour(const ColourPlan& plan, AVPixelFormat encoderFormat) {
  std::string text = plan.imagesIn ? "rgba image" : av_get_pix_fmt_name(plan.sourceFormat);
  if (!plan.imagesIn && !isRgbFormat(plan.sourceFormat)) {
    text += std::string(", ") + matrixName(plan.matrix) +
            (plan.matrixTagged ? " (tagged)" : " (untagged: by frame height)") +
            (plan.fullRange ? ", full range" : ", video range");
  }
  // An upsampled plan is also direct, so it has to be tested first.
  text += plan.upsampled                         ? " -> yuva444p (chroma and depth only) -> vuya"
          : plan.direct                          ? " -> vuya as it is (no conversion)"
          : plan.hostFormat == PIXEL_FORMAT_VUYA ? " -> rgba -> vuya (BT.601 video range)"
                                                 : " -> bgra";
  if (plan.dithered) {
    text += " (" + std::to_string(plan.sourceDepth) + " bits to 8, dithered)";
  }
  if (encoderFormat != AV_PIX_FMT_NONE) {
    text += std::string(" -> ") + av_get_pix_fmt_name(encoderFormat);
    if (!isRgbFormat(encoderFormat)) {
      text += std::string(" ") + matrixName(plan.matrix) + " video range";
    }
  }
  return text;
}

// Blends in place over one colour and leaves the picture opaque, so a second call changes nothing.
// The colour channels must not be premultiplied, because mix applies alpha to them. For VUYA,
// `matrix` must be the one the pixels are in, or the background gets the wrong tint.
void flattenOver(uint8_t* pixels, ptrdiff_t rowBytes, int32_t width, int32_t height,
                 PixelFormat format, AVColorSpace matrix, std::array<uint8_t, 3> rgb) {
  uint8_t under[3];  // in the format's byte order
  if (format == PIXEL_FORMAT_VUYA) {
    // Kr and Kb of the matrix; video range.
    const double kr = matrix == AVCOL_SPC_BT709        ? 0.2126
                      : matrix == AVCOL_SPC_BT2020_NCL ? 0.2627
                                                       : 0.299;
    // Matrices other than the two named here use the BT.601 weights.
    const double kb = matrix == AVCOL_SPC_BT709        ? 0.0722
                      : matrix == AVCOL_SPC_BT2020_NCL ? 0.0593
                                                       : 0.114;
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    // Clamps to a byte and rounds to the nearest; the cast alone would cut the fraction off.
    const auto level = [](double v) {
      return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
    };
    // Red in BT.601 has y = 0.299, so V is 128 + 224 * 0.701 / 1.402 = 240, the top of video-range
    // chroma. U comes to 90 and Y to 81.
    under[0] = level(128 + 224 * (r - y) / (2 * (1 - kr)));  // V
    under[1] = level(128 + 224 * (b - y) / (2 * (1 - kb)));  // U
    under[2] = level(16 + 219 * y);
  } else {
    // Formats other than VUYA are taken to be in BGRA byte order.
    under[0] = rgb[2];
    under[1] = rgb[1];
    under[2] = rgb[0];
  }
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* p = pixels + row * rowBytes;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const uint8_t alpha = p[3];
      // Mixing would give an opaque pixel back unchanged, so this saves the work.
      if (alpha == 255) continue;
      p[0] = mix(p[0], alpha, under[0]);
      p[1] = mix(p[1], alpha, under[1]);
      p[2] = mix(p[2], alpha, under[2]);
      p[3] = 255;
    }
  }
}

namespace {

// 16-bit planes for a deep source: with alpha where it has alpha (an opaque source's is full).
AVPixelFormat deepFormat(AVPixelFormat source) {
  // An opaque source gets no alpha plane; toHost recognises that by this format and passes a null
  // plane on.
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0
             ? AV_PIX_FMT_GBRAP16LE
             : AV_PIX_FMT_GBRP16LE;
}

// The scaler from `rows` rows of the source into the host's RGB (or the deep planes before it), in
// the source's matrix and range.
SwsContext* sourceToRgb(const ColourPlan& plan, int32_t width, int32_t rows, AVPixelFormat to) {
  SwsContext* context = scaler(width, rows, plan.sourceFormat, to);
  // RGB sources have no matrix to set. For YUV the output side is full range, as the host's RGB
  // pixels are.
  if (!isRgbFormat(plan.sourceFormat)) {
    sws_setColorspaceDetails(context, coefficients(plan.matrix), plan.fullRange ? 1 : 0,
                             coefficients(plan.matrix), 1, 0, 1 << 16, 1 << 16);
  }
  return context;
}

// How many rows above and below a band are converted with it, or -1: the frame at once.
int32_t deepBandMargin(AVPixelFormat format, int32_t height) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (descriptor == nullptr ||
      (descriptor->flags &
       (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) != 0) {
    return -1;
  }
  // With a chroma row for each luma row, as in 4:2:2 and 4:4:4, no row needs its neighbours.
  if (descriptor->log2_chroma_h == 0) return 0;
  if (descriptor->log2_chroma_h == 1 && height % 2 == 0) return kDeepBandMargin;
  return -1;
}

}  // namespace

// Gives the height of the deep_ buffer. The 4 * margin - 1 extra rows are a margin above, a margin
// below and the at most 2 * margin - 1 rows that toHost joins to the last band. A change to that
// joining rule has to be made here too, or sws_scale writes past the buffer.
int32_t deepRowsHeld(AVPixelFormat format, int32_t height) {
  const int32_t margin = deepBandMargin(format, height);
  // A band, the short last band it may take in, and its margins.
  return margin < 0 ? height : std::min(height, kDeepBandRows + 4 * margin - (margin > 0 ? 1 : 0));
}

FrameConverter::FrameConverter(const ColourPlan& plan, int32_t sourceWidth, int32_t sourceHeight,
                               int32_t width, int32_t height, AVPixelFormat encoderFormat,
                               AVColorSpace outputMatrix)
    : plan_(plan),
      sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      encoderFormat_(encoderFormat),
      outputMatrix_(outputMatrix) {
  // A constructor that throws gets no destructor call, so whatever open() had made by then is
  // freed here. The free functions accept null, which covers the parts it had not reached. A new
  // scaler or frame member has to be added both here and in the destructor.
  try {
    open();
  } catch (...) {
    sws_freeContext(in_);
    for (const auto& band : bandScalers_) sws_freeContext(band.second);
    sws_freeContext(out_);
    av_frame_free(&planes_);
    av_frame_free(&source444_);
    av_frame_free(&deep_);
    throw;
  }
}

// Opens the input side first, then the output side if there is an encoder. in_ is set by one
// branch at most, since an upsampled plan is direct and the first block is for plans that are not.
void FrameConverter::open() {
  const ColourPlan& plan = plan_;
  const int32_t width = width_;
  const int32_t height = height_;
  const AVPixelFormat encoderFormat = encoderFormat_;
  const AVColorSpace outputMatrix = outputMatrix_;
  if (!plan.direct && !plan.imagesIn) {
    // Deep: to 16-bit planes (several times faster in swscale than packed 16-bit), then dithered.
    const AVPixelFormat host = plan.dithered ? deepFormat(plan.sourceFormat)
                               : viaRgba()   ? AV_PIX_FMT_RGBA
                                             : AV_PIX_FMT_BGRA;
    // in_ stays unset for a deep source: bandScaler makes its scalers when toHost first needs
    // them.
    if (plan.dithered) {
      const int32_t margin = deepBandMargin(plan.sourceFormat, sourceHeight_);
      // A margin of -1 turns into one band as high as the frame, with no margin rows.
      bandRows_ = margin < 0 ? sourceHeight_ : std::min(kDeepBandRows, sourceHeight_);
      bandMargin_ = std::max(margin, 0);
      deep_ = av_frame_alloc();
      if (deep_ == nullptr) throw std::bad_alloc();
      deep_->format = host;
      deep_->width = sourceWidth_;
      deep_->height = deepRowsHeld(plan.sourceFormat, sourceHeight_);
      if (av_frame_get_buffer(deep_, 0) < 0) throw std::bad_alloc();
    } else {
      in_ = sourceToRgb(plan, sourceWidth_, sourceHeight_, host);
    }
  }
  if (plan.upsampled) {
    in_ = scaler(sourceWidth_, sourceHeight_, plan.sourceFormat, AV_PIX_FMT_YUVA444P);
    // Same matrix and video range on both sides, so the colours pass through without a change of
    // matrix or range.
    sws_setColorspaceDetails(in_, coefficients(plan.matrix), 0, coefficients(plan.matrix), 0, 0,
                             1 << 16, 1 << 16);
    source444_ = av_frame_alloc();
    source444_->format = AV_PIX_FMT_YUVA444P;
    source444_->width = sourceWidth_;
    source444_->height = sourceHeight_;
    if (av_frame_get_buffer(source444_, 0) < 0) throw std::bad_alloc();
  }
  // Without an encoder format the converter serves toHost and the image functions alone, and out_
  // stays null.
  if (encoderFormat == AV_PIX_FMT_NONE) return;
  const AVPixelFormat rendered = plan.renderedFormat();
  // Holds the separated planes when the encoder takes neither of the two 4:4:4 formats that
  // toEncoder can fill directly.
  if (plan.direct) {
    planes_ = av_frame_alloc();
    planes_->format = AV_PIX_FMT_YUVA444P;
    planes_->width = width;
    planes_->height = height;
    if (av_frame_get_buffer(planes_, 0) < 0) throw std::bad_alloc();
  }
  if (viaRgba()) {
    rgba_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4 + kScalerSlack);
    out_ = scaler(width, height, AV_PIX_FMT_RGBA, encoderFormat);
    // RGBA comes in at full range; the result is full range for an RGB encoder and video range for
    // a YUV one.
    sws_setColorspaceDetails(out_, coefficients(outputMatrix), 1, coefficients(outputMatrix),
                             isRgbFormat(encoderFormat) ? 1 : 0, 0, 1 << 16, 1 << 16);
  } else if (encoderFormat != rendered && !(plan.direct && encoderFormat == AV_PIX_FMT_YUV444P)) {
    // Made only when the formats differ. toEncoder reads a null out_ as the sign that rows can be
    // copied as they are.
    out_ = scaler(width, height, rendered, encoderFormat);
    const bool fromYuv = plan.direct;
    const bool toRgb = isRgbFormat(encoderFormat);
    // Direct pixels are still in the source's matrix and video range, while BGRA is full-range
    // RGB. Mixing the two cases up would shift both contrast and hue.
    sws_setColorspaceDetails(out_, coefficients(fromYuv ? plan.matrix : outputMatrix),
                             fromYuv ? 0 : 1, coefficients(outputMatrix), toRgb ? 1 : 0, 0, 1 << 16,
                             1 << 16);
  }
}

FrameConverter::~FrameConverter() {
  sws_freeContext(in_);
  for (const auto& band : bandScalers_) sws_freeContext(band.second);
  sws_freeContext(out_);
  av_frame_free(&planes_);
  av_frame_free(&source444_);
  av_frame_free(&deep_);
}

// Keeps one scaler per band height, since a context is opened for a fixed height. Few are needed:
// the first band has no margin above, those in the middle have both, and the last has none below.
SwsContext* FrameConverter::bandScaler(int32_t rows) {
  for (const auto& band : bandScalers_) {
    if (band.first == rows) return band.second;
  }
  // Room is made before the context exists, so that emplace_back has nothing to allocate and
  // cannot throw and leak it.
  bandScalers_.reserve(bandScalers_.size() + 1);
  SwsContext* context = sourceToRgb(plan_, sourceWidth_, rows, deepFormat(plan_.sourceFormat));
  bandScalers_.emplace_back(rows, context);
  return context;
}

bool encoderTakesHostPixels(const ColourPlan& plan, AVPixelFormat encoderFormat) {
  // True when both sides are BGRA, so the encoder's frame may point at the host's pixels;
  // toEncoder then finds source and target rows equal and copies nothing.
  return !plan.direct && plan.hostFormat == PIXEL_FORMAT_BGRA && encoderFormat == AV_PIX_FMT_BGRA;
}

bool FrameConverter::encoderTakesHostPixels() const {
  // The qualifier is needed: inside the class the plain name finds this method, not the function
  // above.
  return fxhost::encoderTakesHostPixels(plan_, encoderFormat_);
}

// True when the host wants VUYA but the samples could not be taken over directly, so both
// directions go through RGBA.
bool FrameConverter::viaRgba() const {
  return !plan_.direct && plan_.hostFormat == PIXEL_FORMAT_VUYA;
}

// Writes sourceHeight_ rows of `rowBytes` each, by one of three routes: interleaving the planes,
// dithering from 16-bit planes, or one swscale call. The last two leave RGBA behind when viaRgba()
// holds, which the end of the method turns into VUYA.
void FrameConverter::toHost(const AVFrame& decoded, uint8_t* pixels, ptrdiff_t rowBytes) {
  if (plan_.direct) {
    if (plan_.upsampled) {
      sws_scale(in_, decoded.data, decoded.linesize, 0, sourceHeight_, source444_->data,
                source444_->linesize);
    }
    const AVFrame& frame = plan_.upsampled ? *source444_ : decoded;
    const bool alpha = frame.format == AV_PIX_FMT_YUVA444P;
    for (int32_t y = 0; y < sourceHeight_; ++y) {
      const uint8_t* luma = frame.data[0] + y * frame.linesize[0];
      const uint8_t* cb = frame.data[1] + y * frame.linesize[1];
      const uint8_t* cr = frame.data[2] + y * frame.linesize[2];
      const uint8_t* a = alpha ? frame.data[3] + y * frame.linesize[3] : nullptr;
      uint8_t* out = pixels + y * rowBytes;
      for (int32_t x = 0; x < sourceWidth_; ++x, out += 4) {
        // VUYA byte order: Cr, Cb, luma, alpha; toEncoder undoes exactly this.
        out[0] = cr[x];
        out[1] = cb[x];
        out[2] = luma[x];
        out[3] = a ? a[x] : 255;
      }
    }
    return;
  }
  if (plan_.dithered) {
    // gbrap16's planes are green, blue, red, alpha; gbrp16 has no alpha: full.
    const int order[4] = {viaRgba() ? 2 : 1, 0, viaRgba() ? 1 : 2, 3};
    // `order` maps each output byte to its plane. For BGRA, byte 0 is blue and comes from plane 1;
    // for RGBA, byte 0 is red and comes from plane 2.
    DeepPlanes planes;
    for (int c = 0; c < 4; ++c) {
      planes.plane[c] = reinterpret_cast<const uint16_t*>(deep_->data[order[c]]);
      // linesize counts bytes, while the planes are stepped through in 16-bit samples.
      planes.rowSamples[c] = deep_->linesize[order[c]] / 2;
    }
    if (deep_->format == AV_PIX_FMT_GBRP16LE) planes.plane[3] = nullptr;
    // Band by band, each converted with its margins (rows the chroma filter reads); a chroma
    // plane's rows start at half the luma row where two luma rows share one.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(plan_.sourceFormat);
    const int sourcePlanes = std::min(av_pix_fmt_count_planes(plan_.sourceFormat), 4);
    for (int32_t top = 0, rows = 0; top < sourceHeight_; top += rows) {
      rows = std::min(bandRows_, sourceHeight_ - top);
      // Fewer rows than the margins would be left for the last band: they join this one (the
      // chroma filter is shortened for a band of a few rows).
      if (bandMargin_ > 0 && sourceHeight_ - top - rows < 2 * bandMargin_) {
        // With bands of 32 rows, a margin of 8 and 100 rows, the third band would leave 4 rows,
        // fewer than 16, so it takes 36. `rows` also moves the loop on, which ends it here.
        rows = sourceHeight_ - top;
      }
      // Where two luma rows share a chroma row, `first` has to be even, or the shift below pairs
      // luma with the wrong chroma row. That asks for an even band height and an even margin.
      const int32_t first = std::max(0, top - bandMargin_);
      const int32_t end = std::min(sourceHeight_, top + rows + bandMargin_);
      const uint8_t* band[4] = {};
      for (int p = 0; p < sourcePlanes; ++p) {
        // Planes 1 and 2 are the ones that can have fewer rows; luma and alpha have them all.
        const int shift = p == 1 || p == 2 ? descriptor->log2_chroma_h : 0;
        band[p] = decoded.data[p] + ptrdiff_t{first >> shift} * decoded.linesize[p];
      }
      // Each band is written from row 0 of deep_, over the band before it, which has been dithered
      // by then.
      sws_scale(bandScaler(end - first), band, decoded.linesize, 0, end - first, deep_->data,
                deep_->linesize);
      DeepPlanes kept = planes;
      for (int c = 0; c < 4; ++c) {
        // Skips the margin rows above the band, which were converted just for the chroma filter.
        // The first band has none, so nothing is skipped there.
        if (kept.plane[c] != nullptr) kept.plane[c] += (top - first) * kept.rowSamples[c];
      }
      ditherTo8Bits(kept, pixels + top * rowBytes, rowBytes, sourceWidth_, rows, 3, top);
    }
  } else {
    uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    sws_scale(in_, decoded.data, decoded.linesize, 0, sourceHeight_, planes, strides);
  }
  if (viaRgba()) {
    for (int32_t y = 0; y < sourceHeight_; ++y) {
      uint8_t* row = pixels + y * rowBytes;
      // Source and target are the same row, so rgbaToFormat has to work in place, reading a pixel
      // before it overwrites it.
      rgbaToFormat(row, row, static_cast<size_t>(sourceWidth_), PIXEL_FORMAT_VUYA);
    }
  }
}

// Takes width_ by height_ host pixels and fills `frame` by the reverse of the route toHost used. A
// converter opened without an encoder format must not be used here.
void FrameConverter::toEncoder(const uint8_t* pixels, ptrdiff_t rowBytes, AVFrame& frame) {
  frame.format = encoderFormat_;
  frame.width = width_;
  frame.height = height_;
  // A frame that already has data keeps it, so a caller can supply its own memory. The format and
  // size are set first because av_frame_get_buffer sizes the planes by them.
  if (frame.data[0] == nullptr && av_frame_get_buffer(&frame, 0) < 0) throw std::bad_alloc();
  if (plan_.direct) {
    // The 4:4:4 formats are written straight into the frame; others go to planes_ and then through
    // out_.
    AVFrame& target = encoderFormat_ == AV_PIX_FMT_YUVA444P || encoderFormat_ == AV_PIX_FMT_YUV444P
                          ? frame
                          : *planes_;
    const bool alpha = target.format == AV_PIX_FMT_YUVA444P;
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* in = pixels + y * rowBytes;
      uint8_t* luma = target.data[0] + y * target.linesize[0];
      uint8_t* cb = target.data[1] + y * target.linesize[1];
      uint8_t* cr = target.data[2] + y * target.linesize[2];
      uint8_t* a = alpha ? target.data[3] + y * target.linesize[3] : nullptr;
      for (int32_t x = 0; x < width_; ++x, in += 4) {
        cr[x] = in[0];
        cb[x] = in[1];
        luma[x] = in[2];
        // A yuv444p frame has no alpha plane, so alpha is dropped there.
        if (a) a[x] = in[3];
      }
    }
    if (&target == planes_) {
      sws_scale(out_, planes_->data, planes_->linesize, 0, height_, frame.data, frame.linesize);
    }
    return;
  }
  if (viaRgba()) {
    const size_t rowPixels = static_cast<size_t>(width_);
    for (int32_t y = 0; y < height_; ++y) {
      // rgba_ is packed without gaps between rows, which the stride of width_ * 4 below depends
      // on.
      formatToRgba(pixels + y * rowBytes, rgba_.data() + rowPixels * 4 * y, rowPixels,
                   PIXEL_FORMAT_VUYA);
    }
    const uint8_t* const planes[4] = {rgba_.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width_ * 4, 0, 0, 0};
    sws_scale(out_, planes, strides, 0, height_, frame.data, frame.linesize);
    return;
  }
  // With the direct and RGBA routes gone, a null out_ means the encoder takes the rendered format
  // unchanged.
  if (out_ == nullptr) {
    for (int32_t y = 0; y < height_; ++y) {
      uint8_t* row = frame.data[0] + y * frame.linesize[0];
      const uint8_t* in = pixels + y * rowBytes;
      // The rows are the same memory when the frame wraps the host's pixels, and memcpy must not
      // be given overlapping ranges.
      if (row != in) std::memcpy(row, in, static_cast<size_t>(width_) * 4);
    }
    return;
  }
  const uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(rowBytes), 0, 0, 0};
  sws_scale(out_, planes, strides, 0, height_, frame.data, frame.linesize);
}

void FrameConverter::imageToHost(const RgbaImage& image, uint8_t* pixels,
                                 ptrdiff_t rowBytes) const {
  const size_t rowPixels = static_cast<size_t>(image.width);
  for (int32_t y = 0; y < image.height; ++y) {
    rgbaToFormat(image.pixel(0, y), pixels + y * rowBytes, rowPixels, plan_.hostFormat);
  }
}

// The way back, at the output size width_ by height_. It returns a new image and leaves the host's
// pixels as they were.
RgbaImage FrameConverter::hostToImage(const uint8_t* pixels, ptrdiff_t rowBytes) const {
  RgbaImage image = RgbaImage::blank(width_, height_);
  for (int32_t y = 0; y < height_; ++y) {
    formatToRgba(pixels + y * rowBytes, image.pixel(0, y), static_cast<size_t>(width_),
                 plan_.hostFormat);
  }
  return image;
}

}  // namespace fxhost
