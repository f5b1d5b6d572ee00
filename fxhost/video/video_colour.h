// How a video's frames become the host's pixels and back, decided once per stream and stated in
// one line. The matrix and range come from the stream's tags (BT.709 or BT.601 as tagged; when
// untagged, BT.709 from 720 rows up, else BT.601; video range unless tagged full). A stream that is
// already 4:4:4 8-bit video-range YUV is handed to the effect as "vuya" directly: its planes are
// interleaved, not converted, and the result goes back to the same planes, so no matrix is applied
// at all. Everything else becomes "bgra" in one conversion and goes to the encoder's format in one
// more, with the same matrix.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
struct SwsContext;
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effect_host.h"
#include "image.h"

namespace fxhost {

// Bytes past the last row of a buffer the scaler writes or reads: its vector loops go past a row's
// end (16 bytes at 90 pixels of BGRA), which on the last row is past the buffer.
inline constexpr size_t kScalerSlack = 64;

struct ColourPlan {
  PixelFormat hostFormat = PIXEL_FORMAT_BGRA;
  bool direct = false;     // vuya interleaved from 4:4:4 video-range planes
  bool upsampled = false;  // those planes made from another YUV layout first (--format vuya)
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  // The frames come as RGBA images (a sequence's files), not as decoded frames: no scaler in.
  bool imagesIn = false;
  AVColorSpace matrix = AVCOL_SPC_BT709;
  bool matrixTagged = false;
  bool fullRange = false;
  int sourceDepth = 8;    // bits per sample of the source
  bool dithered = false;  // deeper than 8 bits: made 8-bit with an ordered dither
  // What the rendered frames are handed on as: AV_PIX_FMT_BGRA, or AV_PIX_FMT_YUVA444P when direct.
  AVPixelFormat renderedFormat() const { return direct ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_BGRA; }
};

// `requested`: a format asked for on the command line. Unasked, vuya is chosen only for a 4:4:4
// video-range source; asked for, any video-range YUV source goes to 4:4:4 in its own matrix
// first. `wantRgbaOut` (images out) keeps bgra unless vuya is asked for.
ColourPlan planColour(AVPixelFormat source, AVColorSpace tagged, AVColorRange range, int32_t height,
                      std::optional<PixelFormat> requested, bool wantRgbaOut);

// "yuv420p, BT.709 (tagged), video range -> bgra -> yuva444p10le"
std::string describeColour(const ColourPlan& plan, AVPixelFormat encoderFormat);

// Straight alpha over an opaque colour, in the host format's own channels; alpha becomes 255,
// each channel rounded as composite.h's flattenOver does. The colour is RGB; for vuya it is taken
// into YUV with the plan's matrix, video range.
void flattenOver(uint8_t* pixels, ptrdiff_t rowBytes, int32_t width, int32_t height,
                 PixelFormat format, AVColorSpace matrix, std::array<uint8_t, 3> rgb);

// Whether frames for `encoderFormat` are the host's pixels as they are (a plain copy; the effect
// may then draw into the encoder's frame itself).
bool encoderTakesHostPixels(const ColourPlan& plan, AVPixelFormat encoderFormat);

// One per thread: scaler state is not shared.
class FrameConverter {
 public:
  // `encoderFormat` AV_PIX_FMT_NONE: frames go out as RGBA images only.
  FrameConverter(const ColourPlan& plan, int32_t width, int32_t height, AVPixelFormat encoderFormat,
                 AVColorSpace outputMatrix)
      : FrameConverter(plan, width, height, width, height, encoderFormat, outputMatrix) {}
  // Decoded frames of one size, rendered frames of another (a clip turned upright between).
  FrameConverter(const ColourPlan& plan, int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                 int32_t height, AVPixelFormat encoderFormat, AVColorSpace outputMatrix);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // A decoded frame into host pixels, of the source's size.
  void toHost(const AVFrame& frame, uint8_t* pixels, ptrdiff_t rowBytes);
  // Host pixels into a frame of the encoder's format (allocated here).
  void toEncoder(const uint8_t* pixels, ptrdiff_t rowBytes, AVFrame& frame);
  // An image's RGBA into host pixels, and back.
  void imageToHost(const RgbaImage& image, uint8_t* pixels, ptrdiff_t rowBytes) const;
  RgbaImage hostToImage(const uint8_t* pixels, ptrdiff_t rowBytes) const;

  // Whether toEncoder is a plain copy (the effect may then draw into the frame itself).
  bool encoderTakesHostPixels() const;

 private:
  void open();
  // vuya asked for where the source gives no video-range YUV: through RGBA, as stills are.
  bool viaRgba() const;

  ColourPlan plan_;
  int32_t sourceWidth_;
  int32_t sourceHeight_;
  int32_t width_;
  int32_t height_;
  AVPixelFormat encoderFormat_;
  AVColorSpace outputMatrix_;
  SwsContext* in_ = nullptr;
  SwsContext* out_ = nullptr;
  AVFrame* planes_ = nullptr;     // yuva444p between vuya and the encoder
  AVFrame* source444_ = nullptr;  // yuva444p from another YUV layout, before vuya
  std::vector<uint8_t> rgba_;     // vuya back to RGBA, before the encoder's format
  AVFrame* deep_ = nullptr;       // a deep source as 16-bit planes, before it is dithered
  // A deep source goes through deep_ a band of bandRows_ rows at a time, converted with
  // bandMargin_ rows more above and below where chroma rows are shared between luma rows (so that
  // the chroma filter sees the rows it would in the whole frame); a band's scaler by its height.
  SwsContext* bandScaler(int32_t rows);
  int32_t bandRows_ = 0;
  int32_t bandMargin_ = 0;
  std::vector<std::pair<int32_t, SwsContext*>> bandScalers_;
};

// Rows of a deep source dithered at a time: a 4K band's 16-bit planes (1.5 to 2 MB) stay in the
// cache, instead of a 66 MB frame a worker; fewer rows measured slower (the scaler's cost a call).
// A source with chroma rows shared by two luma rows converts 8 rows more above and below a band
// (with 2 the chroma filter's result changes at the seams, with 4 it does not; a last
// band shorter than the two margins joins the one before, as the filter is shortened for a few
// rows), and only at an even height (an odd one scales its chroma rows by another factor than a
// half).
inline constexpr int32_t kDeepBandRows = 64;
inline constexpr int32_t kDeepBandMargin = 8;

// The rows of 16-bit planes a converter holds for a deep source of `format` and `height`: a band
// and its margins, or the whole frame where bands would not convert as it does.
int32_t deepRowsHeld(AVPixelFormat format, int32_t height);

}  // namespace fxhost
