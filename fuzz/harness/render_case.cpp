// The render command through the loaded module, with everything a host or a stored project
// decides chosen by the fuzzer: buffer sizes; every layout a host can hand over (rows padded from
// nothing to tens of kilobytes, bottom-up, a field interleaved in its frame or in a buffer of its
// own, the output's memory offered as the background frame, records without data); pixel format
// (also one the effect cannot render), field, downsampling, pixel aspect, source origin, a
// background frame offered properly or oddly, suites withheld or misreported, and the six
// parameter values as raw 32-bit words.
//
// What must hold: the host saw no misuse; the canaries and guard pages are intact; the result is
// 514 exactly when the host reports a format other than "bgra" and "vuya" (and nothing is
// written), else 0; and every pixel of every buffer is what the render's rules give, worked out
// here from the parameter values: transparent black from the fill, the feathered copy bit for bit
// (kernel_oracle.h), the zoom within one level of the stated filter (zoom_oracle.h), and every
// other byte as it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crop_module.h"
#include "crop_params.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "kernel_oracle.h"
#include "param_choices.h"
#include "pixel_buffers.h"
#include "pixel_fill.h"
#include "rastermill.h"
#include "text.h"
#include "zoom_oracle.h"

namespace crop::fuzz {

namespace {

// Plays a host for one render call, then works out the answer a second time and compares the two.
// chooseRender draws the settings from the input first; runRenderCase builds three HostBuffer
// objects from them and fills their pixels from the bytes that follow, so the order of the reads
// fixes what an input means. The buffers' contents are copied before the call. After it, ruleEdges
// and the oracles turn the same choice and the copied source pixels into one Expected per writable
// buffer, laid out in memory order. The first rule that fails ends the run with a text; an empty
// string means that all held.
constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxWideSide = 200;
constexpr int64_t kMaxPaddingBytes = int64_t{1} << 18;  // per buffer

// An offer counts as a frame for kFrame, for kOutputItself, and for kOddMode when the chosen mode
// word happens to equal kBackgroundModeFrame. kNullFrame and kUnusable must give the same picture
// as kNone.
enum class BackgroundOffer { kNone, kFrame, kOddMode, kNullFrame, kOutputItself, kUnusable };

// The padding is a multiple of 4 bytes. packedField and extraFrameRow change something only in
// field rendering, because HostBuffer consults them only there.
struct Layout {
  int32_t width = 1;
  int32_t height = 1;  // rows of the record (of the field, in field rendering)
  int32_t padding = 0;
  bool bottomUp = false;
  bool packedField = false;  // the field in a buffer of its own, not interleaved in its frame
  int32_t extraFrameRow = 0;
};

// A buffer as a host hands it over: guarded memory, and the record that points into it.
class HostBuffer {
 public:
  // The initialisers depend on the order in which the members are declared: rows_ calls
  // interleaved(), which reads layout_ and field_, and memory_ needs rows_. An interleaved field
  // of 2 rows with an extra row gets 5 memory rows, of which its record covers 2.
  HostBuffer(const Layout& layout, int32_t field)
      : layout_(layout),
        field_(field),
        rows_(interleaved() ? 2 * layout.height + layout.extraFrameRow : layout.height),
        memory_(layout.width, rows_, fxhost::PixelMemoryOptions{true, layout.padding}) {
    // An interleaved record steps over the other field's row, hence twice the memory's row size.
    // Bottom-up storage starts at a later memory row and walks back, so the step is negative.
    const int32_t step = interleaved() ? 2 * memory_.rowBytes() : memory_.rowBytes();
    record_ = {memory_.row(memoryRow(0)), layout.bottomUp ? -step : step, layout.width,
               layout.height};
  }

  // Memory row of row r of the record.
  int32_t memoryRow(int32_t r) const {
    // Field 1 takes picture rows 0, 2, 4 and so on, field 2 takes 1, 3, 5. With 5 memory rows
    // stored bottom-up, row 0 of field 2 is picture row 1 and lies in memory row 5 - 1 - 1 = 3.
    // All expected pixels are placed through this mapping, so it must agree with the record's data
    // pointer and step.
    const int32_t pictureRow = interleaved() ? (field_ == 1 ? 2 * r : 2 * r + 1) : r;
    return layout_.bottomUp ? rows_ - 1 - pictureRow : pictureRow;
  }
  int32_t rows() const { return rows_; }
  int32_t width() const { return layout_.width; }
  const Layout& layout() const { return layout_; }
  PixelBuffer& record() { return record_; }
  fxhost::PixelMemory& memory() { return memory_; }

 private:
  // Any field value but 0 counts here, so the constructor must be given the folded value 0, 1 or 2
  // that runRenderCase works out.
  bool interleaved() const { return field_ != 0 && !layout_.packedField; }

  Layout layout_;
  int32_t field_;
  int32_t rows_;
  fxhost::PixelMemory memory_;
  PixelBuffer record_{};
};

// Holds the values as the host will hand them over, not as the rules read them: field may be any
// word, and downsampleY is already doubled in its denominator for a field.
struct RenderChoice {
  PixelFormat bufferFormat = PIXEL_FORMAT_BGRA;
  PixelFormat reportedFormat = PIXEL_FORMAT_BGRA;
  int32_t field = 0;
  Layout input, output, background;
  bool unusableInput = false;
  BackgroundOffer offer = BackgroundOffer::kNone;
  uint32_t offerMode = 0;
  bool withholdFormatSuite = false;
  bool withholdBackgroundSuite = false;
  fxhost::AcquireFault acquireFault = fxhost::AcquireFault::kNone;
  int32_t layerWidth = 0, layerHeight = 0;
  Ratio downsampleX{1, 1}, downsampleY{1, 1}, pixelAspect{1, 1};
  int32_t originX = 0, originY = 0;
  std::array<int32_t, 7> params{};  // 1 .. 6 used
};

// Cases 6 and 7 can give a zero or negative numerator and a zero denominator, so what is computed
// from a ratio has to cope with infinities and NaN.
Ratio chooseRatio(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 4:
      return {1, static_cast<uint32_t>(bytes.small(1, 4))};
    case 5:
      return {bytes.small(1, 8), static_cast<uint32_t>(bytes.small(1, 8))};
    case 6:
      return {bytes.i32(), bytes.u32()};
    case 7:
      return {bytes.small(-4, 4), static_cast<uint32_t>(bytes.small(0, 4))};
    default:
      return {1, 1};
  }
}

int32_t chooseOrigin(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 2:
      return bytes.small(0, 16);
    case 3:
      return bytes.i32();
    default:
      return 0;
  }
}

// The default ties the layer to the input buffer's size. The other cases break that tie, which is
// what brings the source origin into play in ruleEdges; case 2 can also give zero or a negative
// size.
int32_t chooseLayerSide(FuzzBytes& bytes, int32_t bufferSide) {
  switch (bytes.pick(4)) {
    case 1:
      return bytes.small(1, 128);
    case 2:
      return bytes.i32();
    default:
      return bufferSide;
  }
}

Layout chooseLayout(FuzzBytes& bytes, int32_t width, int32_t height, bool ownSize) {
  Layout layout;
  layout.width = ownSize ? bytes.small(1, kMaxSide) : width;
  layout.height = ownSize ? bytes.small(1, kMaxSide) : height;
  switch (bytes.pick(8)) {
    case 6:
      layout.padding = 4 * bytes.small(4, 255);
      break;
    case 7:
      layout.padding = 4 * static_cast<int32_t>(bytes.below(16384));
      break;
    default:
      layout.padding = 4 * bytes.small(0, 3);
  }
  // The cap assumes the tallest memory the layout can need, an interleaved frame with its extra
  // row, because the field is not known here. For 64 rows that is 129 memory rows, so the padding
  // is cut to 262144 / 129 = 2032 bytes; dividing and multiplying by 4 keeps it a whole number of
  // pixels.
  const int64_t rows = 2 * int64_t{layout.height} + 1;
  if (layout.padding * rows > kMaxPaddingBytes)
    layout.padding = static_cast<int32_t>(kMaxPaddingBytes / rows) / 4 * 4;
  const uint8_t flags = bytes.byte();
  layout.bottomUp = (flags & 1) != 0;
  // Both bits must be set, so one flag byte value in four asks for a packed field.
  layout.packedField = (flags & 6) == 6;
  layout.extraFrameRow = (flags >> 3) & 1;
  return layout;
}

RenderChoice chooseRender(FuzzBytes& bytes) {
  RenderChoice c;
  const uint32_t format = bytes.pick(8);
  c.bufferFormat = format >= 4 && format < 7 ? PIXEL_FORMAT_VUYA : PIXEL_FORMAT_BGRA;
  // A freely chosen word can still equal one of the two supported formats, so the expected result
  // is worked out later from the value and not from this case.
  c.reportedFormat = format == 7 ? bytes.u32() : c.bufferFormat;
  switch (bytes.pick(6)) {
    case 2:
      c.field = 1;
      break;
    case 3:
      c.field = 2;
      break;
    case 4:
      c.field = bytes.i32();
      break;
    default:
      c.field = 0;
  }
  // Wide buffers are kept to few rows, which bounds the pixels that must be filled and evaluated
  // one by one.
  const bool wide = bytes.pick(8) == 0;
  const int32_t width = wide ? bytes.small(kMaxSide, kMaxWideSide) : bytes.small(1, kMaxSide);
  const int32_t height = bytes.small(1, wide ? 8 : kMaxSide);
  const bool sameSizes = bytes.pick(4) != 3;
  c.input = chooseLayout(bytes, width, height, false);
  c.output = chooseLayout(bytes, width, height, !sameSizes);
  c.background = chooseLayout(bytes, width, height, !sameSizes);
  c.unusableInput = bytes.pick(16) == 0;
  switch (bytes.pick(8)) {
    case 3:
      c.offer = BackgroundOffer::kFrame;
      break;
    case 4:
      c.offer = BackgroundOffer::kOddMode;
      c.offerMode = bytes.pick(2) == 0 ? bytes.u32() : static_cast<uint32_t>(bytes.small(0, 3));
      break;
    case 5:
      c.offer = BackgroundOffer::kNullFrame;
      break;
    case 6:
      c.offer = BackgroundOffer::kOutputItself;
      break;
    case 7:
      c.offer = bytes.flag() ? BackgroundOffer::kUnusable : BackgroundOffer::kFrame;
      break;
    default:
      c.offer = BackgroundOffer::kNone;
  }
  const uint8_t suites = bytes.byte();
  // Each suite needs its own bit together with bits 4 and 5, so a byte of 0x33 withholds both and
  // 0x03 withholds neither. The acquire fault needs bits 6 and 7, with bit 2 choosing its kind,
  // and can therefore occur with or without a withheld suite.
  c.withholdFormatSuite = (suites & 0x31) == 0x31;
  c.withholdBackgroundSuite = (suites & 0x32) == 0x32;
  if ((suites >> 6) == 3) {
    c.acquireFault = (suites & 4) != 0 ? fxhost::AcquireFault::kErrorButFilled
                                       : fxhost::AcquireFault::kSuccessButNull;
  }
  c.layerWidth = chooseLayerSide(bytes, c.input.width);
  c.layerHeight = chooseLayerSide(bytes, c.input.height);
  c.downsampleX = chooseRatio(bytes);
  c.downsampleY = chooseRatio(bytes);
  // A field is half the frame's rows: a host reports it as halved vertical resolution.
  if (c.field != 0 && c.downsampleY.den != 0 && c.downsampleY.den < (1u << 30))
    c.downsampleY.den *= 2;
  c.pixelAspect = chooseRatio(bytes);
  c.originX = chooseOrigin(bytes);
  c.originY = chooseOrigin(bytes);
  for (int i = kCropParamLeft; i <= kCropParamBottom; ++i)
    c.params[static_cast<size_t>(i)] = choosePercent(bytes);
  c.params[kCropParamZoom] = chooseZoom(bytes);
  c.params[kCropParamEdgeFeather] = chooseFeather(bytes);
  return c;
}

std::string ratioText(Ratio r) { return textOf(r.num, "/", r.den); }

std::string layoutText(const Layout& b) {
  return textOf(b.width, "x", b.height, " pad ", b.padding, b.bottomUp ? " bottom-up" : "",
                b.packedField ? " packed" : "", b.extraFrameRow != 0 ? " +1 row" : "");
}

// Added to failure texts so that a case can be understood without decoding its input. It prints
// the field and the ratios as handed over, before runRenderCase folds the field and ruleEdges
// undoes the halving.
std::string describe(const RenderChoice& c) {
  std::ostringstream text;
  text << "[format " << c.bufferFormat << " reported " << c.reportedFormat << ", field " << c.field
       << ", input " << layoutText(c.input) << (c.unusableInput ? " unusable" : "") << ", output "
       << layoutText(c.output) << ", background " << layoutText(c.background) << " offer "
       << static_cast<int>(c.offer) << " mode " << c.offerMode << ", withheld "
       << c.withholdFormatSuite << c.withholdBackgroundSuite << " acquire fault "
       << static_cast<int>(c.acquireFault) << ", layer " << c.layerWidth << "x" << c.layerHeight
       << ", downsample " << ratioText(c.downsampleX) << "," << ratioText(c.downsampleY)
       << ", aspect " << ratioText(c.pixelAspect) << ", origin " << c.originX << "," << c.originY
       << ", params";
  for (int i = 1; i < 7; ++i) text << " " << c.params[static_cast<size_t>(i)];
  text << "]";
  return text.str();
}

// ---- The render's rules, worked out from the values as the host handed them over ----

struct Edges {
  // Positions are in pixels of the input picture, and vertical ones count rows of the whole frame
  // even when the buffers hold one field. empty comes from the percentages alone; edges can also
  // end up reversed or not finite without it, which the zoom branch tests for itself.
  float left, top, right, bottom;
  float featherX, featherY;
  bool empty;
};

// A stored percentage has 16 fractional bits: 50% is 3276800, which gives 50.0 and then 0.5. The
// arithmetic is in double and rounds to float once at the end.
float fraction(int32_t value) {
  return static_cast<float>(static_cast<double>(value) * (1.0 / 65536.0) / 100.0);
}
// Numerator and denominator are each rounded to float before the division. A zero denominator
// gives an infinity, or NaN for 0/0, and the callers carry that on.
float ratio(Ratio r) { return static_cast<float>(r.num) / static_cast<float>(r.den); }
int32_t roundedSize(int32_t size, float scale) {
  // Adds a half and truncates toward zero: 33 at scale 0.5 is 16.5, then 17.0, so 17. The product
  // is taken in float before it is widened, and that rounding is part of the rule.
  const double value = static_cast<double>(static_cast<float>(size) * scale) + 0.5;
  // Converting NaN or a value out of range to int32_t is undefined, so these cases are settled
  // first. The lower bound lies one below the smallest int32_t because values just above it, such
  // as -2147483648.5, still truncate to one that fits.
  if (!(value == value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// For example, a layer 100 wide at downsample 1/2 scales to 50. With an input 64 wide, origin 8,
// left 10% and right 20%, the edges are 5 + 8 = 13 and 40 + 8 = 48. The literal indices into
// params must match the kCropParam constants.
Edges ruleEdges(const RenderChoice& c, const PixelBuffer& input) {
  const float l = fraction(c.params[1]), t = fraction(c.params[2]);
  const float r = fraction(c.params[3]), b = fraction(c.params[4]);
  const float scaleX = ratio(c.downsampleX);
  float scaleY = ratio(c.downsampleY);
  // Undoes the halved vertical resolution that a host reports for a field: 1/2 becomes 1.0 again,
  // so heights and the vertical feather are in frame rows.
  if (c.field != 0) scaleY = scaleY * 2.0f;
  const float aspect = ratio(c.pixelAspect);
  const int32_t scaledWidth = roundedSize(c.layerWidth, scaleX);
  const int32_t scaledHeight = roundedSize(c.layerHeight, scaleY);
  const int64_t frameHeight = c.field != 0 ? 2 * int64_t{input.height} : input.height;
  // The origin counts only when the scaled layer is smaller than the buffer. A layer of 100 in a
  // buffer of 64 ignores it.
  const int32_t originX = scaledWidth < input.width ? c.originX : 0;
  const int32_t originY = scaledHeight < frameHeight ? c.originY : 0;
  Edges e{};
  e.left = static_cast<float>(scaledWidth) * l + static_cast<float>(originX);
  e.top = static_cast<float>(scaledHeight) * t + static_cast<float>(originY);
  // The far edges are computed in double and rounded once, while the near edges above use float
  // throughout. The copy is compared bit for bit, so changing precision or order here could shift
  // a feathered pixel.
  e.right = static_cast<float>((1.0 - static_cast<double>(r)) * scaledWidth + originX);
  e.bottom = static_cast<float>((1.0 - static_cast<double>(b)) * scaledHeight + originY);
  const float feather = static_cast<float>(c.params[6]);
  e.featherX = feather * scaleX / aspect;
  e.featherY = feather * scaleY;
  // Exactly 100% in total, such as 50% and 50%, already leaves nothing.
  e.empty = l + r >= 1.0f || t + b >= 1.0f;
  return e;
}

bool usable(const PixelBuffer& b) {
  // The smallest int32_t is refused as a row step because it has no positive counterpart in 32
  // bits.
  return b.data != nullptr && b.width > 0 && b.height > 0 &&
         b.rowBytes != std::numeric_limits<int32_t>::min();
}

// What every pixel of one buffer must be afterwards: exact bytes, or the zoom's evaluation.
struct Expected {
  // Indexed by memory row and without row padding, so rows outside the record are covered too.
  // zoomed and loose are either empty or hold one entry per pixel; a zoomed entry replaces the
  // exact bytes, while a loose one is an alternative to them.
  std::vector<uint8_t> bytes;
  std::vector<std::optional<ZoomPixel>> zoomed;
  // Beyond the kernel's preconditions its result is not defined: a pixel of the area may also be
  // this source pixel with no more alpha.
  std::vector<const uint8_t*> loose;
};

std::array<uint8_t, 4> transparentBlack(PixelFormat format) {
  // In VUYA, zero chroma is stored as 128 and video black as luma 16, so black is not all zeros
  // there.
  if (format == PIXEL_FORMAT_VUYA) return {128, 128, 16, 0};
  return {0, 0, 0, 0};
}

}  // namespace

// Returns an empty string when all rules hold, otherwise the first failure followed by the
// settings. Misuse and damaged memory are reported before any result or pixel is judged.
std::string runRenderCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const RenderChoice c = chooseRender(bytes);
  // Any word other than 0 and 1 is treated as field 2. The raw word still goes to the host, so the
  // render has to fold it in the same way.
  const int32_t field = c.field == 0 ? 0 : c.field == 1 ? 1 : 2;

  HostBuffer input(c.input, field);
  HostBuffer output(c.output, field);
  HostBuffer background(c.background, field);
  // All memory rows get contents, including the other field's and the extra one, so that a write
  // outside the record shows up as a changed pixel.
  for (HostBuffer* b : {&input, &output, &background}) {
    const std::vector<uint8_t> pixels = chosenPixels(bytes, b->width(), b->rows());
    b->memory().setPixels(pixels.data());
  }
  // Only the record is spoilt; the memory keeps its pixels and is still checked for writes. Either
  // change makes usable() false.
  if (c.unusableInput) {
    if (bytes.flag()) {
      input.record().data = nullptr;
    } else {
      input.record().width = 0;
    }
  }
  PixelBuffer unusableBackground = background.record();
  unusableBackground.data = nullptr;
  const std::vector<uint8_t> inputBefore = input.memory().pixels();
  const std::vector<uint8_t> outputBefore = output.memory().pixels();
  const std::vector<uint8_t> backgroundBefore = background.memory().pixels();

  fxhost::CheckedSession& session = cropSession();
  resetCropSession(session);
  session.setInputLayer(input.record());
  for (int i = kCropParamLeft; i <= kCropParamEdgeFeather; ++i) {
    session.setParamValue(i, c.params[static_cast<size_t>(i)]);
  }
  session.setDefaultPixelFormat(c.reportedFormat);
  // Tracks the record that the rules may regard as a frame. It stays null where the answer carries
  // no frame or an odd mode, even though the session was given something.
  PixelBuffer* offered = nullptr;
  switch (c.offer) {
    case BackgroundOffer::kNone:
      break;
    case BackgroundOffer::kFrame:
      offered = &background.record();
      session.offerBackgroundFrame(offered);
      break;
    case BackgroundOffer::kOutputItself:
      offered = &output.record();
      session.offerBackgroundFrame(offered);
      break;
    case BackgroundOffer::kUnusable:
      offered = &unusableBackground;
      session.offerBackgroundFrame(offered);
      break;
    case BackgroundOffer::kOddMode:
      session.answerBackgroundFrame(&background.record(), c.offerMode);
      if (c.offerMode == kBackgroundModeFrame) offered = &background.record();
      break;
    case BackgroundOffer::kNullFrame:
      session.answerBackgroundFrame(nullptr, kBackgroundModeFrame);
      break;
  }
  if (c.withholdFormatSuite) session.withholdSuite(PIXEL_FORMAT_SUITE_NAME);
  if (c.withholdBackgroundSuite) session.withholdSuite(BACKGROUND_FRAME_SUITE_NAME);
  session.setAcquireFault(c.acquireFault);
  HostInput& in = session.input();
  in.field = c.field;
  in.width = c.layerWidth;
  in.height = c.layerHeight;
  in.downsampleX = c.downsampleX;
  in.downsampleY = c.downsampleY;
  in.pixelAspect = c.pixelAspect;
  in.sourceOriginX = c.originX;
  in.sourceOriginY = c.originY;

  // The render receives a copy, so with kOutputItself the same memory reaches it through two
  // different records.
  PixelBuffer outputRecord = output.record();
  const size_t faultsBefore = session.faults().size();
  const int32_t result = session.call(kCmdRender, &outputRecord);
  // Done before the checks, so that none of the early returns below can skip it.
  resetCropSession(session);

  const std::string context = textOf(" ", describe(c));
  const std::string faults = newFaults(session, faultsBefore);
  if (!faults.empty()) return textOf("the host saw misuse: ", faults, context);
  for (HostBuffer* b : {&input, &output, &background}) {
    const auto damaged = b->memory().checkCanaries(b == &input    ? "input"
                                                   : b == &output ? "output"
                                                                  : "background");
    if (!damaged.empty()) return damaged.front() + context;
  }

  // ---- The rules' answer.
  const bool suitesAnswer = c.acquireFault != fxhost::AcquireFault::kSuccessButNull;
  // Without an answer from the suite the rules fall back to BGRA, whatever the host would have
  // reported. An acquire that reports an error but fills the pointer counts as answered, which is
  // why suitesAnswer tests for the other fault alone.
  const PixelFormat format =
      !c.withholdFormatSuite && suitesAnswer ? c.reportedFormat : PIXEL_FORMAT_BGRA;
  const bool unsupported = format != PIXEL_FORMAT_BGRA && format != PIXEL_FORMAT_VUYA;
  if (result != (unsupported ? kResultUnsupportedPixelFormat : kResultOk)) {
    return textOf("render returned ", result, context);
  }
  Expected expectOutput{outputBefore, {}, {}};
  Expected expectBackground{backgroundBefore, {}, {}};
  const PixelBuffer& inputRecord = input.record();
  PixelBuffer* frame =
      !c.withholdBackgroundSuite && suitesAnswer && offered != nullptr && usable(*offered)
          ? offered
          : nullptr;
  const bool intoOutputItself = frame == &output.record();
  // Without a usable frame the render clears the output and draws there. With a separate frame it
  // draws into that, and the output must keep its old bytes. When the frame is the output's own
  // memory it draws there without clearing, so pixels outside the crop survive.
  HostBuffer& target = frame == nullptr || intoOutputItself ? output : background;
  Expected& expectTarget = &target == &output ? expectOutput : expectBackground;
  const auto setPixel = [&](Expected& e, const HostBuffer& b, int32_t recordRow, int32_t x,
                            const uint8_t* value) {
    std::memcpy(e.bytes.data() + (static_cast<size_t>(b.memoryRow(recordRow)) * b.width() + x) * 4,
                value, 4);
  };
  const auto sourcePixel = [&](int32_t recordRow, int32_t x) {
    return inputBefore.data() +
           (static_cast<size_t>(input.memoryRow(recordRow)) * input.width() + x) * 4;
  };
  // Covers the record's rows only: in an interleaved frame the other field and the extra row must
  // stay as they were.
  const auto fillOutput = [&] {
    const auto black = transparentBlack(format);
    for (int32_t r = 0; r < output.record().height; ++r)
      for (int32_t x = 0; x < output.width(); ++x)
        setPixel(expectOutput, output, r, x, black.data());
  };
  const Edges e = ruleEdges(c, inputRecord);
  const bool zoom = c.params[kCropParamZoom] != 0;
  // Field 2 holds the odd frame rows: its frame row 5 is record row (5 - 1) / 2 = 2.
  const int32_t phase = field == 2 ? 1 : 0;
  // Frame row y of the field rewrite is row (y - phase) / 2 of a field's record.
  const auto recordRowOf = [&](int32_t y) { return field == 0 ? y : (y - phase) / 2; };

  if (unsupported) {
    // Nothing is written.
  } else if (e.empty) {
    if (frame == nullptr) fillOutput();
  } else if (!zoom) {
    // The fill has to come before the copy, which overwrites the pixels it draws and leaves the
    // rest black.
    if (frame == nullptr) fillOutput();
    if (usable(inputRecord)) {
      KernelArguments a;
      a.fieldMode = field;
      a.left = e.left;
      a.top = e.top;
      a.right = e.right;
      a.bottom = e.bottom;
      a.featherX = e.featherX;
      a.featherY = e.featherY;
      const PixelBuffer& t = target.record();
      // The kernel is limited to the area that all buffers share. Its height is in frame rows, so
      // a field's common rows are doubled below.
      a.width = std::min({inputRecord.width, outputRecord.width, frame ? frame->width : t.width});
      const int32_t rows =
          std::min({inputRecord.height, outputRecord.height, frame ? frame->height : t.height});
      a.height = field == 0 ? rows : 2 * rows;
      if (!kernelOracleApplies(a)) {
        // The exact bytes stay in place, so each pixel of the area may match either them or its
        // source. Rows of the other field get no entry and must still match exactly.
        expectTarget.loose.resize(expectTarget.bytes.size() / 4);
        for (int32_t y = 0; y < a.height; ++y) {
          if (field != 0 && (y - phase) % 2 != 0) continue;
          for (int32_t x = 0; x < a.width; ++x) {
            expectTarget
                .loose[static_cast<size_t>(target.memoryRow(recordRowOf(y))) * target.width() + x] =
                sourcePixel(recordRowOf(y), x);
          }
        }
        a.width = 0;  // nothing more to evaluate
      }
      std::string stray;
      if (a.width > 0)
        evaluateKernel(a, [&](int32_t y, int32_t x, float factor) {
          // For frame row 0 of field 2 the remainder is -1, so the test has to be against 0 and
          // not for 1. The callback cannot leave runRenderCase, so the first stray row is noted
          // and reported after the evaluation.
          if (field != 0 && (y - phase) % 2 != 0) {
            if (stray.empty())
              stray = textOf("the rules draw frame row ", y, " of the other field");
            return;
          }
          uint32_t pixel;
          std::memcpy(&pixel, sourcePixel(recordRowOf(y), x), 4);
          pixel = scaledPixel(pixel, factor);
          setPixel(expectTarget, target, recordRowOf(y), x, reinterpret_cast<uint8_t*>(&pixel));
        });
      if (!stray.empty()) return stray + context;
    }
  } else {
    const int32_t dw = std::min(outputRecord.width, target.record().width);
    const int32_t dh = std::min(outputRecord.height, target.record().height);
    const int32_t sourceFrameRows = field == 0 ? inputRecord.height : 2 * inputRecord.height;
    const int32_t destinationFrameRows = field == 0 ? dh : 2 * dh;
    // Both comparisons are false for NaN edges, so those count as not scaled.
    bool scaled = usable(inputRecord) && e.right > e.left && e.bottom > e.top;
    // Arguments 17 and 18 as the render passes them; the scaler refuses what is not finite and
    // positive, and rows that overlap (a field in a buffer of its own).
    const RM_FloatPair srcOrigin{e.left / static_cast<float>(inputRecord.width),
                                 1.0f - e.top / static_cast<float>(sourceFrameRows)};
    // A crop from 10 to 42 shown 64 pixels wide gives 64 / 32 = 2.0.
    const RM_FloatPair scale{static_cast<float>(dw) / (e.right - e.left),
                             static_cast<float>(destinationFrameRows) / (e.bottom - e.top)};
    scaled = scaled && std::isfinite(srcOrigin.x) && std::isfinite(srcOrigin.y) &&
             std::isfinite(scale.x) && std::isfinite(scale.y) && scale.x > 0 && scale.y > 0;
    const auto overlapping = [&](const PixelBuffer& b, int32_t w) {
      // The scaler is taken to see a field as a frame with half the row step. An interleaved
      // record still has a full memory row there, but a packed one of 40 bytes and 10 pixels has
      // 20 where 40 are needed, unless its padding makes up the difference. One progressive row
      // cannot overlap itself; one field row stands for two frame rows, hence the exception for
      // fields.
      const int64_t frameRowBytes = field == 0 ? b.rowBytes : b.rowBytes / 2;
      return std::abs(frameRowBytes) < 4 * int64_t{w} && (field != 0 || b.height > 1);
    };
    scaled =
        scaled && !overlapping(inputRecord, inputRecord.width) && !overlapping(target.record(), dw);
    if (!scaled) {
      if (frame == nullptr) fillOutput();
    } else {
      // Nothing is filled here. Without a frame the zoom covers the whole output; with one, pixels
      // beyond dw and dh keep their old values.
      ZoomMapping m;
      m.sourceWidth = inputRecord.width;
      m.sourceRows = inputRecord.height;
      m.pixel = [&](int32_t x, int32_t row) { return sourcePixel(row, x); };
      // The offsets are recovered from the float arguments and not taken from the edges, so that
      // they carry the same rounding as the values passed to the scaler. With an origin of 0.75
      // and 100 rows this gives 25 again.
      m.offsetX = static_cast<double>(srcOrigin.x) * inputRecord.width;
      m.offsetY = (1.0 - static_cast<double>(srcOrigin.y)) * sourceFrameRows;
      m.scaleX = scale.x;
      m.scaleY = scale.y;
      m.phase = phase;
      m.field = field != 0;
      ZoomEvaluator zoomed(m, dw);
      expectTarget.zoomed.resize(expectTarget.bytes.size() / 4);
      for (int32_t r = 0; r < dh; ++r) {
        // The inverse of recordRowOf: record row 2 of field 2 is frame row 1 + 2 * 2 = 5.
        const int32_t frameRow = field == 0 ? r : phase + 2 * r;
        for (int32_t x = 0; x < dw; ++x) {
          expectTarget.zoomed[static_cast<size_t>(target.memoryRow(r)) * target.width() + x] =
              zoomed.at(x, frameRow);
        }
      }
    }
  }

  // ---- Every pixel of every buffer.
  const auto compare = [&](HostBuffer& b, const Expected& want, const char* name) -> std::string {
    // Walks the whole memory, so the row in a message is a memory row and not a row of the record;
    // for bottom-up or interleaved buffers the two differ.
    const std::vector<uint8_t> got = b.memory().pixels();
    for (size_t i = 0; i < got.size() / 4; ++i) {
      const uint8_t* p = &got[4 * i];
      const size_t row = i / static_cast<size_t>(b.width());
      const size_t x = i % static_cast<size_t>(b.width());
      const auto text = [&](const uint8_t* q) {
        return textOf("(", int{q[0]}, ",", int{q[1]}, ",", int{q[2]}, ",", int{q[3]}, ")");
      };
      if (i < want.zoomed.size() && want.zoomed[i]) {
        const ZoomPixel& z = *want.zoomed[i];
        if (!withinOneLevel(p, z)) {
          return textOf(name, " pixel ", x, " of memory row ", row, " is ", text(p),
                        ", the zoom's filter gives (", z.colour[0], ",", z.colour[1], ",",
                        z.colour[2], ",", z.alpha, ")");
        }
      } else if (std::memcmp(p, &want.bytes[4 * i], 4) != 0 &&
                 !(i < want.loose.size() && want.loose[i] != nullptr &&
                   std::memcmp(p, want.loose[i], 3) == 0 && p[3] <= want.loose[i][3])) {
        return textOf(name, " pixel ", x, " of memory row ", row, " is ", text(p),
                      ", the rules give ", text(&want.bytes[4 * i]));
      }
    }
    return "";
  };
  // The input has no Expected, since any change to it is a failure. It is checked before the
  // outputs, whose expected values come from the copy made before the call.
  if (input.memory().pixels() != inputBefore) return textOf("the input was written", context);
  std::string failure = compare(output, expectOutput, "output");
  if (failure.empty()) failure = compare(background, expectBackground, "background");
  return failure.empty() ? "" : failure + context;
}

}  // namespace crop::fuzz
