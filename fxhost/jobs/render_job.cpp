/*
 * Renders one layer through the effect and turns the buffers back into an RGBA image. The settings
 * are checked first; the layer is then shrunk if asked, placed inside its margins in the host's
 * pixel format and handed to renderFrame with an output buffer and perhaps a background. After
 * each call the buffers are inspected for writes outside the allowed area and for a changed input.
 * runRender reports such faults in its result, while renderImage throws for them. The version
 * taking an rvalue gives up the layer's memory early to hold fewer frames at once.
 */
#include "render_job.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "yuv.h"

namespace fxhost {

namespace {

// Beyond this a buffer is not a video frame but a mistake.
constexpr int64_t kMaxBufferSide = 65536;
// At 4 bytes a pixel this is 1 GiB a buffer. The side limit alone would let through 65536 × 65536,
// sixteen times as many pixels.
constexpr int64_t kMaxBufferPixels = int64_t{1} << 28;
// The field's halved resolution doubles the denominator, which must stay within 32 bits.
constexpr uint32_t kMaxRatioDenominator = 1u << 30;

std::string ratioText(Ratio ratio) {
  return std::to_string(ratio.num) + "/" + std::to_string(ratio.den);
}

// The weights are lengths in source pixels and do not add up to 1; downsample divides by the total
// area.
struct Span {
  int32_t first = 0;
  std::vector<double> weights;  // of source pixels first, first + 1, ...
};

// Output pixel o covers source pixels [o × in ÷ out, (o + 1) × in ÷ out).
std::vector<Span> areaSpans(int32_t in, int32_t out) {
  std::vector<Span> spans(static_cast<size_t>(out));
  // From 3 pixels to 2 the scale is 1.5: output 0 covers [0, 1.5) with weights 1 and 0.5, output 1
  // covers [1.5, 3) from pixel 1 with weights 0.5 and 1.
  const double scale = static_cast<double>(in) / out;
  for (int32_t o = 0; o < out; ++o) {
    const double begin = o * scale;
    const double end = (o + 1) * scale;
    Span& span = spans[static_cast<size_t>(o)];
    span.first = std::min(static_cast<int32_t>(begin), in - 1);
    for (int32_t k = span.first; k < in && k < end; ++k) {
      // The length that pixel [k, k + 1) shares with [begin, end).
      const double covered = std::min(end, k + 1.0) - std::max(begin, static_cast<double>(k));
      if (covered > 0) span.weights.push_back(covered);
    }
    // Should rounding leave no overlap, the first pixel counts in full, so that the area in
    // downsample cannot be zero.
    if (span.weights.empty()) span.weights.push_back(1.0);
  }
  return spans;
}

uint8_t roundToByte(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// The format's bytes of a transparent black pixel: what the margins around the layer hold.
std::array<uint8_t, 4> transparentIn(PixelFormat format) {
  // Converted, not assumed to be four zeros, because the bytes of transparent black depend on the
  // format.
  const uint8_t clear[4] = {0, 0, 0, 0};
  std::array<uint8_t, 4> pixel{};
  rgbaToFormat(clear, pixel.data(), 1, format);
  return pixel;
}

// The picture into a host buffer as the host holds it for this render: inside its margins, in
// the format. Row by row, so no other copy of the frame is made.
void placeInto(const PixelBuffer& frame, const RgbaImage& picture, const RenderSettings& settings) {
  const std::array<uint8_t, 4> clear = transparentIn(settings.format);
  const auto fill = [&](uint8_t* from, int32_t pixels) {
    for (int32_t x = 0; x < pixels; ++x, from += 4) std::memcpy(from, clear.data(), 4);
  };
  // Only the margins are filled: the picture's pixels are written once.
  const int32_t right = settings.originX + picture.width;
  for (int32_t y = 0; y < frame.height; ++y) {
    uint8_t* row = frameRow(frame, y);
    // Negative in the margin above the picture, and at least its height in the margin below.
    const int32_t layerRow = y - settings.originY;
    if (layerRow < 0 || layerRow >= picture.height) {
      fill(row, frame.width);
      continue;
    }
    // With an origin of 10 and a picture 100 wide in a frame of 120, this fills pixels 0 to 9, the
    // picture takes 10 to 109, and the last fill covers 110 to 119.
    fill(row, settings.originX);
    rgbaToFormat(picture.pixel(0, layerRow), row + settings.originX * 4,
                 static_cast<size_t>(picture.width), settings.format);
    fill(row + static_cast<size_t>(right) * 4, frame.width - right);
  }
}

// Whether the buffer still holds exactly what placeInto put there; compared a row at a time.
bool holdsUnchanged(const PixelBuffer& frame, const RgbaImage& picture,
                    const RenderSettings& settings) {
  // The expected rows are rebuilt from the picture by the same conversion, which saves keeping a
  // second copy of the frame. The layout here has to match placeInto exactly, or untouched input
  // would be reported as written to.
  const std::array<uint8_t, 4> clear = transparentIn(settings.format);
  const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
  std::vector<uint8_t> expected(rowBytes);
  for (int32_t y = 0; y < frame.height; ++y) {
    // The row is cleared afresh each time, since it still holds the previous row's pixels.
    for (size_t x = 0; x < rowBytes; x += 4) std::memcpy(expected.data() + x, clear.data(), 4);
    const int32_t layerRow = y - settings.originY;
    if (layerRow >= 0 && layerRow < picture.height) {
      rgbaToFormat(picture.pixel(0, layerRow), expected.data() + settings.originX * 4,
                   static_cast<size_t>(picture.width), settings.format);
    }
    if (std::memcmp(expected.data(), frameRow(frame, y), rowBytes) != 0) return false;
  }
  return true;
}

void checkDownsample(const char* axis, Ratio factor) {
  // The sign is tested before the cast to unsigned, which would turn a negative numerator into a
  // large one. 1/1 passes and means no downsampling.
  if (factor.den == 0 || factor.num <= 0 || static_cast<uint32_t>(factor.num) > factor.den ||
      factor.den > kMaxRatioDenominator) {
    throw RenderError(std::string(axis) + " downsample factor " + ratioText(factor) +
                      " is not a ratio between 0 (excluded) and 1");
  }
}

// A fault is listed once however many calls repeat it, in the order first found.
void addNew(std::vector<std::string>& faults, std::vector<std::string> found) {
  for (auto& fault : found) {
    if (std::find(faults.begin(), faults.end(), fault) == faults.end()) {
      faults.push_back(std::move(fault));
    }
  }
}

std::string resultText(int32_t result) {
  switch (result) {
    case kResultOutOfMemory:
      return std::to_string(result) + " (out of memory)";
    case kResultUnsupportedPixelFormat:
      return std::to_string(result) + " (unsupported pixel format)";
    case kResultSuiteUnavailable:
      return std::to_string(result) + " (suite not available)";
    default:
      return std::to_string(result);
  }
}

}  // namespace

int32_t scaledSize(int32_t size, Ratio factor) {
  // In single precision, as the effect computes the size it expects the buffer to have.
  const float scale = static_cast<float>(factor.num) / static_cast<float>(factor.den);
  const double scaled = static_cast<double>(static_cast<float>(size) * scale) + 0.5;
  // Half is added and the rest cut off, so 5 × 1/2 = 2.5 becomes 3. A size that would come to 0,
  // such as 1 × 1/4, is held at 1.
  return std::max(1, static_cast<int32_t>(scaled));
}

// Averages the source area under each output pixel. The spans are worked out once per axis, and
// the product of a row weight and a column weight is the area shared with one source pixel.
RgbaImage downsample(const RgbaImage& image, Ratio factorX, Ratio factorY) {
  const int32_t width = scaledSize(image.width, factorX);
  const int32_t height = scaledSize(image.height, factorY);
  if (width == image.width && height == image.height) return image;
  const std::vector<Span> columns = areaSpans(image.width, width);
  const std::vector<Span> rows = areaSpans(image.height, height);
  RgbaImage result = RgbaImage::blank(width, height);
  for (int32_t y = 0; y < height; ++y) {
    const Span& rowSpan = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < width; ++x) {
      const Span& columnSpan = columns[static_cast<size_t>(x)];
      double area = 0, alpha = 0;
      double weighted[3] = {0, 0, 0};  // colour × alpha
      double plain[3] = {0, 0, 0};     // for an all-transparent area
      for (size_t j = 0; j < rowSpan.weights.size(); ++j) {
        const int32_t sy = rowSpan.first + static_cast<int32_t>(j);
        for (size_t i = 0; i < columnSpan.weights.size(); ++i) {
          const uint8_t* p = image.pixel(columnSpan.first + static_cast<int32_t>(i), sy);
          const double w = rowSpan.weights[j] * columnSpan.weights[i];
          area += w;
          alpha += w * p[3];
          for (int c = 0; c < 3; ++c) {
            // Weighting by alpha keeps transparent pixels from tinting the colour: opaque red 255
            // beside transparent black gives red 255 at alpha 128, not a darkened red.
            weighted[c] += w * p[3] * p[c];
            plain[c] += w * p[c];
          }
        }
      }
      uint8_t* out = result.pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        // With no alpha in the area the weighted form would be 0 / 0, so the plain average of the
        // hidden colours is taken.
        out[c] = roundToByte(alpha > 0 ? weighted[c] / alpha : plain[c] / area);
      }
      out[3] = roundToByte(alpha / area);
    }
  }
  return result;
}

void checkRenderSettings(const RgbaImage& layer, const RenderSettings& settings) {
  // The byte count must match the size exactly, because the rows are later read by width and
  // height alone.
  if (layer.width <= 0 || layer.height <= 0 ||
      layer.pixels.size() != static_cast<size_t>(layer.width) * layer.height * 4) {
    throw RenderError("the layer has no pixels");
  }
  if (settings.format != PIXEL_FORMAT_BGRA && settings.format != PIXEL_FORMAT_VUYA) {
    throw RenderError("the host renders bgra or vuya only");
  }
  checkDownsample("horizontal", settings.downsampleX);
  checkDownsample("vertical", settings.downsampleY);
  if (settings.pixelAspect.num <= 0 || settings.pixelAspect.den == 0) {
    throw RenderError("pixel aspect ratio " + ratioText(settings.pixelAspect) +
                      " is not a positive ratio");
  }
  if (settings.originX < 0 || settings.originY < 0) {
    throw RenderError("the source origin " + std::to_string(settings.originX) + "," +
                      std::to_string(settings.originY) + " is negative");
  }
  // Summed in 64 bits, so that a large origin cannot overflow before it is compared with the
  // limits.
  const int64_t width =
      int64_t{scaledSize(layer.width, settings.downsampleX)} + 2 * int64_t{settings.originX};
  const int64_t height =
      int64_t{scaledSize(layer.height, settings.downsampleY)} + 2 * int64_t{settings.originY};
  // The sides are tested first, which bounds the product that follows.
  if (width > kMaxBufferSide || height > kMaxBufferSide || width * height > kMaxBufferPixels) {
    throw RenderError("the input buffer would be " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels, too large");
  }
  // The height tested here includes the margins, as the fields are drawn over the whole buffer.
  if (settings.fields != FieldOrder::kWholeFrame && height < 2) {
    throw RenderError("a frame of one row has no two fields");
  }
  // The background goes through the same downsampling and margins as the layer, so equal sizes
  // here make the buffers equal later.
  if (settings.background &&
      (settings.background->width != layer.width || settings.background->height != layer.height)) {
    throw RenderError("the background frame is " + std::to_string(settings.background->width) +
                      " x " + std::to_string(settings.background->height) + " pixels, the layer " +
                      std::to_string(layer.width) + " x " + std::to_string(layer.height));
  }
}

namespace {

// The render itself. When `owned` is the layer and the caller gives it up, it is released as soon
// as the calls are done, before the result is made: three frames at most are held at once (the
// layer, the input and output buffers; then the buffers and the result).
RenderRun renderFrames(HostSession& session, const RgbaImage& layer, RgbaImage* owned,
                       const RenderSettings& settings, const FrameAllocator& frames) {
  checkRenderSettings(layer, settings);
  // Read before anything is released: layer and *owned may be the same object, and clearing one
  // empties the other.
  const int32_t layerWidth = layer.width;
  const int32_t layerHeight = layer.height;
  // A smaller picture when the host downsamples; the layer itself otherwise.
  std::optional<RgbaImage> small;
  if (scaledSize(layer.width, settings.downsampleX) != layer.width ||
      scaledSize(layer.height, settings.downsampleY) != layer.height) {
    small = downsample(layer, settings.downsampleX, settings.downsampleY);
    // From here on the smaller picture is the source, so the full layer is no longer needed.
    if (owned != nullptr) *owned = RgbaImage{};
  }
  const RgbaImage& source = small ? *small : layer;
  RenderRun run;
  run.width = source.width + 2 * settings.originX;
  run.height = source.height + 2 * settings.originY;

  const std::unique_ptr<FrameMemory> input = frames.allocate(run.width, run.height);
  placeInto(input->buffer(), source, settings);
  const std::unique_ptr<FrameMemory> output = frames.allocate(run.width, run.height);
  // Rows that the effect leaves alone in this buffer show this fill in the result.
  fillFrame(output->buffer(), settings.outputFill.data());
  std::unique_ptr<FrameMemory> background;
  std::optional<RgbaImage> backgroundSource;
  if (settings.background) {
    background = frames.allocate(run.width, run.height);
    const RgbaImage& picture = *settings.background;
    if (small) {
      backgroundSource = downsample(picture, settings.downsampleX, settings.downsampleY);
    }
    placeInto(background->buffer(), backgroundSource ? *backgroundSource : picture, settings);
  }

  FrameSetup setup;
  // The layer's size before downsampling; the factors go beside it.
  setup.layerWidth = layerWidth;
  setup.layerHeight = layerHeight;
  setup.downsampleX = settings.downsampleX;
  setup.downsampleY = settings.downsampleY;
  setup.pixelAspect = settings.pixelAspect;
  setup.originX = settings.originX;
  setup.originY = settings.originY;
  setup.fields = settings.fields;
  // What the effect is told may differ from the format the buffers really hold, which stays
  // settings.format in the conversions here.
  setup.reportedFormat = settings.reportedFormat.value_or(settings.format);
  FrameBuffers buffers;
  buffers.input = input->buffer();
  buffers.output = output->buffer();
  if (background) buffers.background = background->buffer();

  run.result = renderFrame(session, setup, buffers, [&](const FieldCall& field) {
    RenderCall call;
    call.field = field.field;
    call.result = field.result;
    call.tookBackground = field.tookBackground;
    // The frame after each call is kept when asked for, and when the call drew into the
    // background frame, whose rows become the result's.
    if (settings.keepCallFrames || call.tookBackground) {
      // Copied at once, because the call for the second field may draw into the same buffer.
      call.frameAfter = packedPixels(call.tookBackground ? background->buffer() : output->buffer());
    }
    addNew(run.faults, input->checkCanaries("input layer"));
    addNew(run.faults, output->checkCanaries("output buffer"));
    if (background) addNew(run.faults, background->checkCanaries("background frame"));
    // Compares against `source`, so the downsampled picture has to live until renderFrame has
    // returned.
    if (!holdsUnchanged(input->buffer(), source, settings)) {
      addNew(run.faults, {"the effect wrote into its input layer"});
    }
    run.calls.push_back(std::move(call));
  });
  // Released before the result is made, to keep the number of frames held at once down.
  small.reset();
  backgroundSource.reset();

  // Each call's rows come from the frame it drew into. Every byte of the result is written
  // below, so a layer given up and of the result's size lends its memory.
  const size_t resultBytes = static_cast<size_t>(run.width) * static_cast<size_t>(run.height) * 4;
  // Matches when there are no margins and no downsampling. A layer already cleared above has no
  // bytes and takes the other branch.
  if (owned != nullptr && owned->pixels.size() == resultBytes) {
    run.image = std::exchange(*owned, RgbaImage{});
    // Equal byte counts do not prove an equal shape, so the size is set explicitly.
    run.image.width = run.width;
    run.image.height = run.height;
  } else {
    if (owned != nullptr) *owned = RgbaImage{};
    run.image = RgbaImage::blank(run.width, run.height);
  }
  const size_t rowBytes = static_cast<size_t>(run.width) * 4;
  for (int32_t y = 0; y < run.height; ++y) {
    // The whole output buffer is converted first; rows drawn into the background then replace
    // theirs below.
    formatToRgba(frameRow(output->buffer(), y), run.image.pixel(0, y),
                 static_cast<size_t>(run.width), settings.format);
  }
  for (const RenderCall& call : run.calls) {
    if (!call.tookBackground) continue;
    // Field 0 is the whole frame and takes each row; field 2 takes rows 1, 3, 5 and field 1 rows
    // 0, 2, 4.
    for (int32_t y = call.field == 2 ? 1 : 0; y < run.height; y += call.field == 0 ? 1 : 2) {
      formatToRgba(call.frameAfter.data() + rowBytes * static_cast<size_t>(y),
                   run.image.pixel(0, y), static_cast<size_t>(run.width), settings.format);
    }
  }
  return run;
}

// A failed result is reported ahead of memory faults, and a fault refuses the image even when the
// effect returned success. Three faults read as the first one "(and 2 more)".
RgbaImage imageOf(RenderRun run) {
  if (run.result != kResultOk) {
    throw RenderError("the effect's render returned " + resultText(run.result));
  }
  if (!run.faults.empty()) {
    std::string more;
    if (run.faults.size() > 1) more = " (and " + std::to_string(run.faults.size() - 1) + " more)";
    throw RenderError("the effect wrote where it must not: " + run.faults.front() + more);
  }
  return std::move(run.image);
}

}  // namespace

// The layer is passed without an owner, so it is left untouched and can be rendered again.
RenderRun runRender(HostSession& session, const RgbaImage& layer, const RenderSettings& settings,
                    const FrameAllocator& frames) {
  return renderFrames(session, layer, nullptr, settings, frames);
}

RgbaImage renderImage(HostSession& session, const RgbaImage& layer, const RenderSettings& settings,
                      const FrameAllocator& frames) {
  RenderSettings lean = settings;
  // Just the image is returned, so the frame copies would be thrown away. Calls that drew into the
  // background are still copied, as the result needs their rows.
  lean.keepCallFrames = false;
  return imageOf(renderFrames(session, layer, nullptr, lean, frames));
}

// The layer is passed both to be read and to be given up. After a successful render it is empty;
// if the settings are refused it is still intact.
RgbaImage renderImage(HostSession& session, RgbaImage&& layer, const RenderSettings& settings,
                      const FrameAllocator& frames) {
  RenderSettings lean = settings;
  lean.keepCallFrames = false;
  return imageOf(renderFrames(session, layer, &layer, lean, frames));
}

}  // namespace fxhost
