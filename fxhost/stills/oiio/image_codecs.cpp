// OpenImageIO's readers and writers for image_io (image_codecs.h): this file is built into
// lib/libfxhost_images.so, loaded when a picture needs them.
#include "image_codecs.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "declared_size.h"
#include "float_samples.h"

namespace fxhost {

namespace {

namespace fs = OIIO::Filesystem;

// Rows are decoded and encoded in bands of about this many bytes, never as a whole extra frame.
constexpr size_t kBandBytes = size_t{4} << 20;
// OpenImageIO's messages may run over lines; ours are one line.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Newlines left inside the text become spaces, so "a\nb\n" comes back as "a b". Text made up of
  // nothing but newlines and spaces comes back empty, and callers test for that to leave out the
  // bracketed reason.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A name whose extension tells OpenImageIO what the bytes are; for bytes that have no name.
std::string nameForContent(const uint8_t* data, size_t size) {
  // The length is passed explicitly because the TIFF signatures contain a zero byte that a string
  // function would stop at. The size test comes first, so input shorter than a signature, empty
  // input included, is a mismatch and is never read past its end.
  const auto starts = [&](const char* magic, size_t length, size_t at = 0) {
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "stdin.png";
  if (starts("\xff\xd8\xff", 3)) return "stdin.jpg";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "stdin.tif";
  if (starts("\x76\x2f\x31\x01", 4)) return "stdin.exr";
  if (starts("SDPX", 4) || starts("XPDS", 4)) return "stdin.dpx";
  if (starts("BM", 2)) return "stdin.bmp";
  // RIFF is a general container, so its tag alone proves nothing: the four bytes after the length
  // field, at offset 8, must read WEBP as well.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "stdin.webp";
  if (starts("GIF", 3)) return "stdin.gif";
  return "stdin.tga";  // the common format without a signature
}

// Where a file's samples go in RGBA.
struct ChannelMap {
  // Indexes into one pixel's samples. The zero defaults make a grey file feed its one sample to
  // all three colours; alpha of -1 means the file has none and the picture is opaque.
  int red = 0, green = 0, blue = 0;
  int alpha = -1;
};

// Chooses by channel count, with the header's own alpha index taking precedence: 1 channel gives
// grey, 2 grey and alpha, 3 colour, 4 or more colour with alpha at index 3. A five-channel file
// that names no alpha therefore has its fourth channel read as alpha, and the fifth is ignored.
ChannelMap channelMap(const OIIO::ImageSpec& header) {
  ChannelMap map;
  // A header may name an alpha channel the file does not have (a GIF's with fewer channels).
  map.alpha = header.alpha_channel < header.nchannels ? header.alpha_channel : -1;
  if (map.alpha < 0 && header.nchannels == 2) map.alpha = 1;  // grey + alpha
  if (map.alpha < 0 && header.nchannels >= 4) map.alpha = 3;
  if (header.nchannels >= 3) {
    map.green = 1;
    map.blue = 2;
  }
  return map;
}

// The file's samples of one row band as 8-bit RGBA.
template <typename Sample, typename Convert>
void toRgba(const Sample* in, uint8_t* out, size_t pixels, int channels, const ChannelMap& map,
            Convert convert) {
  // The input advances by the file's channel count and the output by four, so extra channels are
  // stepped over. Missing alpha is written as 255 directly, without going through convert.
  for (size_t i = 0; i < pixels; ++i, in += channels, out += 4) {
    out[0] = convert(in[map.red]);
    out[1] = convert(in[map.green]);
    out[2] = convert(in[map.blue]);
    out[3] = map.alpha >= 0 ? convert(in[map.alpha]) : 255;
  }
}

// Associated alpha divided out, in float before quantising.
void floatToRgbaAssociated(const float* in, uint8_t* out, size_t pixels, int channels,
                           const ChannelMap& map) {
  for (size_t i = 0; i < pixels; ++i, in += channels, out += 4) {
    const float a = map.alpha >= 0 ? in[map.alpha] : 1.0f;
    // Dividing by alpha undoes the premultiplication: a stored 0.25 under alpha 0.5 becomes 0.5.
    // Where alpha is zero there is nothing to divide by, so the colour is kept as stored instead
    // of turning into infinity or NaN.
    const float scale = a > 0.0f ? 1.0f / a : 1.0f;
    out[0] = floatTo8Bits(in[map.red] * scale);
    out[1] = floatTo8Bits(in[map.green] * scale);
    out[2] = floatTo8Bits(in[map.blue] * scale);
    out[3] = floatTo8Bits(a);
  }
}

// Copies out what ImageMetadata can hold. The resolutions are looked up as floats and stay unset
// when the header has none of that type; the unit becomes an empty string when it is absent.
void readMetadata(const OIIO::ImageSpec& header, ImageMetadata& metadata) {
  if (const OIIO::ParamValue* icc = header.find_attribute("ICCProfile")) {
    const auto* bytes = static_cast<const uint8_t*>(icc->data());
    metadata.iccProfile.assign(bytes, bytes + icc->datasize());
  }
  if (const OIIO::ParamValue* x = header.find_attribute("XResolution", OIIO::TypeFloat)) {
    metadata.xResolution = x->get_float();
  }
  if (const OIIO::ParamValue* y = header.find_attribute("YResolution", OIIO::TypeFloat)) {
    metadata.yResolution = y->get_float();
  }
  metadata.resolutionUnit = header.get_string_attribute("ResolutionUnit");
}

// Hands the header's declared sizes to checkDecodedLayout, which knows nothing of OpenImageIO's
// types. It has to run before decode sizes any buffer, since those sizes come straight from the
// file.
void checkBudget(const OIIO::ImageSpec& header, const ImageReadOptions& options,
                 const std::string& name) {
  DecodedLayout layout;
  layout.width = header.width;
  layout.height = header.height;
  layout.depth = header.depth;
  layout.channels = header.nchannels;
  layout.sampleType = header.format.c_str();
  layout.sampleBytes = static_cast<int64_t>(header.format.size());
  layout.tileWidth = header.tile_width;
  layout.tileHeight = header.tile_height;
  checkDecodedLayout(layout, name, options);
}

// Turns an opened input into 8-bit RGBA band by band: header checks first, then one reused sample
// buffer, converted into the rows of the picture as they arrive. A band that fails to read throws,
// and the rows gathered so far are dropped.
RgbaImage decode(OIIO::ImageInput& input, const std::string& name, const ImageReadOptions& options,
                 ImageMetadata* metadata) {
  const OIIO::ImageSpec header = input.spec();
  if (header.deep) throw ImageError(cannotRead(name, "deep images are not pictures"));
  checkBudget(header, options, name);
  if (metadata != nullptr) readMetadata(header, *metadata);

  const ChannelMap map = channelMap(header);
  const OIIO::TypeDesc::BASETYPE base =
      static_cast<OIIO::TypeDesc::BASETYPE>(header.format.basetype);
  // 8-bit and 16-bit samples are fetched as stored, so that they can be scaled in exact integers.
  // Every other type is asked for as float and converted by OpenImageIO, which leaves three sample
  // types to handle below.
  const OIIO::TypeDesc type = base == OIIO::TypeDesc::UINT8 || base == OIIO::TypeDesc::UINT16
                                  ? header.format
                                  : OIIO::TypeDesc::FLOAT;
  // Readers that can leave alpha unassociated were asked to and say so; the rest (OpenEXR) hand
  // over associated alpha.
  const bool associated = map.alpha >= 0 &&
                          header.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0 &&
                          std::string(input.format_name()) == "openexr";

  const size_t width = static_cast<size_t>(header.width);
  const size_t rowSamples = width * static_cast<size_t>(header.nchannels);
  const size_t rowBytes = rowSamples * type.size();
  // For example, 3840 pixels of four float channels take 61440 bytes a row, so 4 MiB gives bands
  // of 68 rows. The clamp keeps at least one row when a single row is larger than the band, and no
  // more rows than the picture has.
  int band = static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(header.height)));
  // A tiled read must start on a tile boundary and end on one or at the picture's edge, so the
  // band is rounded down to whole rows of tiles, but never below one: with tiles 64 high, 68 rows
  // become 64, and 30 become 64 too.
  if (header.tile_height > 0)
    band = std::max(header.tile_height, band / header.tile_height * header.tile_height);
  std::vector<uint8_t> samples(rowBytes * static_cast<size_t>(band));

  RgbaImage image;
  image.width = header.width;
  image.height = header.height;
  // Reserved, not touched: a truncated file with a large header never costs the whole frame.
  image.pixels.reserve(width * static_cast<size_t>(header.height) * 4);
  // y counts from the picture's top, while the file's rows may start elsewhere (an OpenEXR data
  // window, for one). The reads add header.y and header.x, so with an origin of 10 the picture's
  // row 0 is read as row 10.
  for (int y = 0; y < header.height; y += band) {
    const int end = std::min(header.height, y + band);
    // Tiled files are read by whole rows of tiles: OpenImageIO's scan-line reading of them divides
    // by zero (SIGFPE) in the version Debian ships.
    const bool read =
        header.tile_width > 0
            ? input.read_tiles(0, 0, header.x, header.x + header.width, y + header.y,
                               end + header.y, header.z, header.z + std::max(header.depth, 1), 0,
                               header.nchannels, type, samples.data())
            : input.read_scanlines(0, 0, y + header.y, end + header.y, header.z, 0,
                                   header.nchannels, type, samples.data());
    if (!read) {
      const std::string why = oneLine(input.geterror());
      throw ImageError(cannotRead(
          name, "damaged or truncated file" + (why.empty() ? std::string() : " (" + why + ")")));
    }
    const size_t first = static_cast<size_t>(y) * width * 4;
    // The vector grows just to the rows decoded so far. That stays within the reserved capacity,
    // so earlier rows are not moved; out has to be taken after the resize, because the new rows do
    // not exist before it.
    image.pixels.resize(static_cast<size_t>(end) * width * 4);
    uint8_t* out = image.pixels.data() + first;
    const size_t pixels = width * static_cast<size_t>(end - y);
    const int channels = header.nchannels;
    // The branches must match the types chosen for the read above, as samples is raw bytes
    // reinterpreted here. Associated alpha is handled for float alone, which is enough because
    // only OpenEXR sets it and its samples are fetched as float.
    if (type == OIIO::TypeDesc::UINT8) {
      toRgba(samples.data(), out, pixels, channels, map, [](uint8_t v) { return v; });
    } else if (type == OIIO::TypeDesc::UINT16) {
      // round(v / 257), exactly.
      toRgba(reinterpret_cast<const uint16_t*>(samples.data()), out, pixels, channels, map,
             [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); });
    } else if (associated) {
      floatToRgbaAssociated(reinterpret_cast<const float*>(samples.data()), out, pixels, channels,
                            map);
    } else {
      toRgba(reinterpret_cast<const float*>(samples.data()), out, pixels, channels, map,
             floatTo8Bits);
    }
  }
  return image;
}

// Opens by path when there is no proxy, otherwise from the proxy's bytes, with path serving just
// to pick the reader. Messages use name, so a made-up "stdin.png" does not reach the user as the
// file's name. Returns a non-null input or throws ImageError.
std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, const std::string& name,
                                            OIIO::Filesystem::IOProxy* proxy) {
  OIIO::ImageSpec config;
  // Asks readers to leave alpha unassociated. Without it a reader may premultiply the colours on
  // the way in, and the 8-bit result could not be divided back without loss.
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> input;
  if (proxy == nullptr) {
    input = OIIO::ImageInput::open(path, &config);
  } else {
    // Bytes in memory: the reader is the one their signature names.
    input = OIIO::ImageInput::create(path, false, &config, proxy);
    OIIO::ImageSpec header;
    if (input && (!input->set_ioproxy(proxy) || !input->open(path, header, config))) {
      (void)OIIO::geterror();
      // The reader exists here, so its own error says what went wrong. When no reader could be
      // created, the input is null and the message comes from the library-wide error further down.
      const std::string why = oneLine(input->geterror());
      throw ImageError(cannotRead(name, why.empty()
                                            ? "not an image file in a format fxhost reads"
                                            : "not an image fxhost can read (" + why + ")"));
    }
  }
  if (!input) {
    const std::string why = oneLine(OIIO::geterror());
    // OpenImageIO tries every reader when none takes the file.
    const std::string lower = lowerCase(why);
    // OpenImageIO gives text and no error code, so the cause is told by its wording: a message
    // that speaks of a format, says "not a", or is empty is reported as not being an image file.
    // Anything else, such as a failure to open, is quoted to the user.
    if (lower.find("format") != std::string::npos || lower.find("not a") != std::string::npos ||
        why.empty()) {
      throw ImageError(cannotRead(name, "not an image file in a format fxhost reads"));
    }
    throw ImageError(cannotRead(name, "not an image fxhost can read (" + why + ")"));
  }
  return input;
}

// A reader that sizes a container from a declared value no check above knows throws
// std::length_error; that is the file's fault, said as a refusal naming it.
RgbaImage openAndDecode(const std::string& path, const std::string& name,
                        OIIO::Filesystem::IOProxy* proxy, const ImageReadOptions& options,
                        ImageMetadata* metadata) {
  try {
    // The input is destroyed before this function returns or its handler runs, so a proxy needs to
    // outlive just this call. An ImageError from opening or decoding passes through unchanged.
    std::unique_ptr<OIIO::ImageInput> input = openInput(path, name, proxy);
    return decode(*input, name, options, metadata);
  } catch (const std::length_error&) {
    throw ImageError(cannotRead(name, "a size its header declares is more than any picture holds"));
  }
}

// The sample type written for the asked depth.
OIIO::TypeDesc typeFor(SampleDepth depth) {
  // The default branch serves both k8 and kDefault. For kDefault, 8 bits is a first request:
  // encode looks at what the writer really stores and follows it.
  switch (depth) {
    case SampleDepth::k16:
      return OIIO::TypeDesc::UINT16;
    case SampleDepth::kHalf:
      return OIIO::TypeDesc::HALF;
    case SampleDepth::kFloat:
      return OIIO::TypeDesc::FLOAT;
    default:
      return OIIO::TypeDesc::UINT8;
  }
}

const char* depthName(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::k8:
      return "8-bit";
    case SampleDepth::k16:
      return "16-bit";
    case SampleDepth::kHalf:
      return "half";
    case SampleDepth::kFloat:
      return "float";
    default:
      return "default";
  }
}

// One band of the image's rows as the file's samples: flattened where alpha cannot be stored,
// premultiplied where the format stores associated alpha.
struct EncodePlan {
  // Filled in by encode. flatten goes with three channels and premultiply with four, so the two
  // are never set together. type may change once the writer is open and has said what it stores.
  OIIO::TypeDesc type;
  int channels = 4;
  bool flatten = false;
  bool premultiply = false;
  FlatColor color{};
};

// The general path: each 8-bit value becomes a float in 0..1, and convert makes the file's sample
// from it. Alpha itself is never multiplied, and is written only when the plan has a fourth
// channel.
template <typename Sample, typename Convert>
void encodeBand(const uint8_t* in, Sample* out, size_t pixels, const EncodePlan& plan,
                Convert convert) {
  for (size_t i = 0; i < pixels; ++i, in += 4, out += plan.channels) {
    uint8_t rgba[4] = {in[0], in[1], in[2], in[3]};
    if (plan.flatten) {
      const unsigned a = rgba[3];
      for (int c = 0; c < 3; ++c) {
        // Adding 127 before dividing by 255 rounds to the nearest value. A sample of 200 with
        // alpha 128 over black gives (25600 + 127) / 255 = 100, where the exact result is 100.39.
        rgba[c] = static_cast<uint8_t>(
            (rgba[c] * a + plan.color[static_cast<size_t>(c)] * (255 - a) + 127) / 255);
      }
    }
    if (plan.premultiply) {
      const float a = static_cast<float>(rgba[3]) / 255.0f;
      // Multiplied in float before the conversion, so a deeper file keeps the fraction: 200 with
      // alpha 128 is stored as about 0.394 instead of a step of 1/255.
      for (int c = 0; c < 3; ++c) out[c] = convert(static_cast<float>(rgba[c]) / 255.0f * a);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = convert(static_cast<float>(rgba[c]) / 255.0f);
    }
    if (plan.channels == 4) out[3] = convert(static_cast<float>(rgba[3]) / 255.0f);
  }
}

// The same for 8-bit samples of straight alpha, in integers: what the float path gives, since
// v / 255 × 255 rounds back to v.
void encodeBand8(const uint8_t* in, uint8_t* out, size_t pixels, const EncodePlan& plan) {
  const unsigned red = plan.color[0], green = plan.color[1], blue = plan.color[2];
  for (size_t i = 0; i < pixels; ++i, in += 4, out += plan.channels) {
    if (plan.flatten) {
      const unsigned a = in[3];
      out[0] = static_cast<uint8_t>((in[0] * a + red * (255 - a) + 127) / 255);
      out[1] = static_cast<uint8_t>((in[1] * a + green * (255 - a) + 127) / 255);
      out[2] = static_cast<uint8_t>((in[2] * a + blue * (255 - a) + 127) / 255);
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
    if (plan.channels == 4) out[3] = in[3];
  }
}

void writeBands(OIIO::ImageOutput& output, const RgbaImage& image, const EncodePlan& plan,
                EncodeTarget& target) {
  const size_t width = static_cast<size_t>(image.width);
  // The picture's memory is already laid out as the file wants it, so it goes over in one call
  // with no band buffer. The interrupt flag is not looked at during that call; encodeInto checks
  // it before and after.
  if (plan.type == OIIO::TypeDesc::UINT8 && plan.channels == 4 && !plan.premultiply) {
    if (!output.write_scanlines(0, image.height, 0, OIIO::TypeDesc::UINT8, image.pixels.data())) {
      // Thrown without the output's name. encode catches it, closes the writer and throws again
      // with the name added, which it does for the failure in the loop below as well.
      throw ImageError(oneLine(output.geterror()));
    }
    return;
  }
  const size_t rowBytes = width * static_cast<size_t>(plan.channels) * plan.type.size();
  const int band =
      static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(image.height)));
  // One buffer serves every band; the last band may fill just part of it. rowBytes depends on
  // plan.type, so the plan has to hold the stored type before this function is called.
  std::vector<uint8_t> samples(rowBytes * static_cast<size_t>(band));
  for (int y = 0; y < image.height; y += band) {
    const int end = std::min(image.height, y + band);
    const uint8_t* in = image.pixel(0, y);
    const size_t pixels = width * static_cast<size_t>(end - y);
    if (plan.type == OIIO::TypeDesc::UINT8 && !plan.premultiply) {
      encodeBand8(in, samples.data(), pixels, plan);
    } else if (plan.type == OIIO::TypeDesc::UINT8) {
      // Exact: v / 255 × 255 rounds back to v.
      encodeBand(in, samples.data(), pixels, plan,
                 [](float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); });
    } else if (plan.type == OIIO::TypeDesc::UINT16) {
      encodeBand(in, reinterpret_cast<uint16_t*>(samples.data()), pixels, plan,
                 [](float v) { return static_cast<uint16_t>(std::lround(v * 65535.0f)); });
    } else if (plan.type == OIIO::TypeDesc::HALF) {
      encodeBand(in, reinterpret_cast<half*>(samples.data()), pixels, plan,
                 [](float v) { return half(v); });
    } else {
      encodeBand(in, reinterpret_cast<float*>(samples.data()), pixels, plan,
                 [](float v) { return v; });
    }
    if (!output.write_scanlines(y, end, 0, plan.type, samples.data())) {
      throw ImageError(oneLine(output.geterror()));
    }
    // Checked after each band, so a long encode can be stopped between two writes. What it throws
    // leaves through encode, whose handler rewraps ImageError alone.
    target.checkInterrupted();
  }
}

// Encodes into `file` (a path OpenImageIO writes by name) or, with a proxy, into memory.
void encode(EncodeTarget& target, const std::string& file, OIIO::Filesystem::IOProxy* proxy,
            std::unique_ptr<OIIO::ImageOutput> output, const RgbaImage& image,
            const ImageWriteOptions& options) {
  const std::string& shown = target.path();
  // Taken while the writer is at hand, since it decides the premultiplying, the compression
  // attribute and the wording of the messages.
  const std::string formatName = output->format_name();
  EncodePlan plan;
  plan.type = typeFor(options.depth);
  // Whether the format has alpha settles the plan: without it three channels are written and the
  // colour is composited over options.flatten; with it alpha is stored, and for OpenEXR the
  // colours are also premultiplied.
  plan.channels = output->supports("alpha") ? 4 : 3;
  plan.flatten = plan.channels == 3;
  plan.color = options.flatten;
  plan.premultiply = plan.channels == 4 && formatName == "openexr";

  OIIO::ImageSpec header(image.width, image.height, plan.channels, plan.type);
  if (plan.channels == 4) {
    header.alpha_channel = 3;
    // Tells the writer that the colours are straight, so it does not divide them by alpha before
    // storing. OpenEXR keeps associated alpha, so for it writeBands does the multiplying itself.
    header.attribute("oiio:UnassociatedAlpha", 1);
  }
  if (options.compression && formatName == "png") {
    header.attribute("png:compressionLevel", *options.compression);
  }
  if (const ImageMetadata* metadata = options.metadata) {
    if (!metadata->iccProfile.empty()) {
      // The profile is passed as an array of bytes with its length in the type. Given as a string,
      // it would end at its first zero byte.
      header.attribute(
          "ICCProfile",
          OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(metadata->iccProfile.size())),
          metadata->iccProfile.data());
    }
    if (metadata->xResolution) header.attribute("XResolution", *metadata->xResolution);
    if (metadata->yResolution) header.attribute("YResolution", *metadata->yResolution);
    if (!metadata->resolutionUnit.empty()) {
      header.attribute("ResolutionUnit", metadata->resolutionUnit);
    }
  }
  // The attribute's value is the proxy pointer itself, hence the address of the pointer here. It
  // must be set before open, which is where the writer picks it up.
  if (proxy != nullptr) header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  if (!output->open(file, header)) {
    throw ImageError(cannotWrite(shown, oneLine(output->geterror())));
  }
  // Writers store the nearest depth they have; an explicit one they lack is refused.
  const OIIO::TypeDesc stored = output->spec().format;
  // At the default depth an OpenEXR file is asked for 8 bits and answers half, so the plan follows
  // the writer and writeBands converts to half. If the user named the depth, the same difference
  // is an error instead of a silent change.
  if (stored != plan.type) {
    if (options.depth != SampleDepth::kDefault) {
      output->close();
      throw ImageError(cannotWrite(shown, std::string("--depth: ") + formatName +
                                              " files hold no " + depthName(options.depth) +
                                              " samples"));
    }
    plan.type = stored;  // OpenEXR: half
  }
  try {
    writeBands(*output, image, plan, target);
  } catch (const ImageError& error) {
    output->close();
    throw ImageError(cannotWrite(shown, error.what()));
  }
  // Some writers put out their last data, or the whole file, on closing, so a failure here means
  // the output is incomplete and must be reported like a failed write.
  if (!output->close()) throw ImageError(cannotWrite(shown, oneLine(output->geterror())));
  if (plan.flatten && options.notice != nullptr && hasTransparency(image)) {
    *options.notice = formatName +
                      " has no alpha: the picture was composited over the --flatten "
                      "colour";
  }
}

// OpenImageIO's writes into the host's output. The first failure is kept and the writer is told
// that all went well, so that no library prints a message of its own (libjpeg would) or
// half-handles it; check() reports it once the writer is done.
class OutputProxy final : public fs::IOProxy {
 public:
  explicit OutputProxy(EncodeTarget& target) : IOProxy(target.path(), Write), target_(target) {}
  const char* proxytype() const override { return "fxhost-output"; }
  size_t read(void* data, size_t size) override {
    const size_t got = pread(data, size, m_pos);
    m_pos += static_cast<int64_t>(got);
    return got;
  }
  size_t write(const void* data, size_t size) override {
    // Sequential writes are positioned writes at m_pos, which then moves on. Since pwrite reports
    // the full size even after a failure, the writer's idea of its position stays consistent.
    const size_t put = pwrite(data, size, m_pos);
    m_pos += static_cast<int64_t>(put);
    return put;
  }
  size_t pread(void* data, size_t size, int64_t offset) override {
    return target_.readAt(data, size, offset);
  }
  size_t pwrite(const void* data, size_t size, int64_t offset) override {
    std::lock_guard lock(mutex_);
    // After the first failure nothing more is sent to the target, and the exception is held
    // instead of being thrown through the library's code.
    if (!failure_) {
      try {
        target_.writeAt(data, size, offset);
        // The end is the furthest byte written, not the sum of the sizes: 100 bytes at 0 followed
        // by a 4-byte patch at offset 8 leave it at 100.
        end_ = std::max(end_, offset + static_cast<int64_t>(size));
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    return size;
  }
  size_t size() const override { return static_cast<size_t>(end_); }
  // Has to be called once the writer has closed, as closing may write too. Without it a failed
  // output would look like a finished one.
  void check() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  EncodeTarget& target_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  int64_t end_ = 0;
};

// Creates the writer from the format name alone; path appears just in the message. Returns a
// non-null writer or throws ImageError.
std::unique_ptr<OIIO::ImageOutput> writerFor(const std::string& path, const std::string& format) {
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(format);
  if (!output) {
    (void)OIIO::geterror();
    throw ImageError(cannotWrite(
        path, "fxhost writes no format '" + format + "' (it writes " + writableFormatList() + ")"));
  }
  return output;
}

void checkFormat(const std::string& path, const std::string& format,
                 const ImageWriteOptions& options) {
  // The writer made here serves the checks and is then dropped; encodeInto creates its own. No
  // output is opened, so a refusal leaves nothing behind.
  std::unique_ptr<OIIO::ImageOutput> output = writerFor(path, format);
  if (options.compression && std::string(output->format_name()) != "png") {
    throw ImageError(cannotWrite(path, std::string("--compression sets PNG's zlib level; ") +
                                           output->format_name() + " files take none"));
  }
  // A depth the format lacks, found as writeImage finds it: a one-pixel picture into memory.
  if (options.depth != SampleDepth::kDefault && output->supports("ioproxy")) {
    // The bytes and the proxy over them are used for the probe alone and thrown away. Writers
    // without proxy support are not probed, because opening them would need a real file; encode
    // still compares the depth for them.
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput memory(bytes);
    OIIO::Filesystem::IOProxy* proxy = &memory;
    OIIO::ImageSpec header(1, 1, 3, typeFor(options.depth));
    header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    // A probe that does not open proves nothing about the depth, so it is not refused here: the
    // real write reports its own error. The pixel is written so that the file is complete before
    // it is closed.
    if (output->open("depth-probe." + format, header)) {
      const bool stored = output->spec().format == typeFor(options.depth);
      const std::string formatName = output->format_name();
      const float pixel[3] = {0, 0, 0};
      (void)output->write_image(OIIO::TypeDesc::FLOAT, pixel);
      output->close();
      if (!stored) {
        throw ImageError(cannotWrite(path, "--depth: " + formatName + " files hold no " +
                                               depthName(options.depth) + " samples"));
      }
    }
    (void)output->geterror();
  }
}

// Opening reads the header, and no pixels are fetched. The decoding budget is not applied here, so
// the size returned may be one that decode would refuse.
ImageSize readSize(const std::string& path) {
  const std::unique_ptr<OIIO::ImageInput> input = openInput(path, path, nullptr);
  const OIIO::ImageSpec& header = input->spec();
  return {header.width, header.height};
}

RgbaImage decodeFile(const std::string& path, const std::string& shown,
                     const ImageReadOptions& options, ImageMetadata* metadata) {
  return openAndDecode(path, shown, nullptr, options, metadata);
}

RgbaImage decodeBytes(const uint8_t* data, size_t size, const std::string& name,
                      const ImageReadOptions& options, ImageMetadata* metadata) {
  // The reader refers to the caller's bytes without copying them. They need to stay valid for this
  // call alone, since the picture returned holds its own pixels.
  fs::IOMemReader reader(data, size);
  return openAndDecode(nameForContent(data, size), name, &reader, options, metadata);
}

// Picks one of three routes by what the writer and the target can do: straight into the target
// through a proxy, into memory and then on to a stream, or through a named memory file for writers
// that know nothing but paths. The interrupt flag is checked before and after each of them.
void encodeInto(EncodeTarget& target, const std::string& format, const RgbaImage& image,
                const ImageWriteOptions& options) {
  const std::string& path = target.path();
  std::unique_ptr<OIIO::ImageOutput> output = writerFor(path, format);
  target.checkInterrupted();
  if (output->supports("ioproxy") && !target.writesThrough()) {
    // Used when the target takes writes at any offset, as writers that go back to fill in a header
    // need. The proxy outlives the writer, which encode takes over and destroys.
    OutputProxy proxy(target);
    encode(target, "output." + format, &proxy, std::move(output), image, options);
    proxy.check();
  } else if (output->supports("ioproxy")) {
    // A stream cannot seek back: encoded in memory, then sent on in one piece.
    std::vector<unsigned char> bytes;
    // The vector grows as the writer writes, and positioned writes land inside it. The stream
    // receives nothing until encode has returned, so a failed encode sends no partial picture.
    fs::IOVecOutput proxy(bytes);
    encode(target, "stream." + format, &proxy, std::move(output), image, options);
    target.write(bytes.data(), bytes.size());
  } else {
    // A writer that must have a file name writes into memory that has one, never onto the disk
    // unchecked: the bytes reach the output through our own writes.
    const int memory = ::memfd_create("fxhost-image", MFD_CLOEXEC);
    if (memory < 0) throw ImageError(cannotWrite(path, std::strerror(errno)));
    // Closes the descriptor however this branch is left, including when encode or the target
    // throws. Once nothing has it open, the kernel frees the memory.
    struct MemoryFile {
      int descriptor;
      ~MemoryFile() { ::close(descriptor); }
    } held{memory};
    // The writer opens the memory file through its /proc name, which has no extension; that does
    // no harm, because the writer was already created from the format.
    encode(target, "/proc/self/fd/" + std::to_string(memory), nullptr, std::move(output), image,
           options);
    std::vector<uint8_t> chunk(1 << 16);
    off_t offset = 0;
    for (;;) {
      // Reading at an explicit offset does not depend on the descriptor's own position. A call
      // broken off by a signal is retried, zero means the end, and a short read just advances the
      // offset by what arrived.
      const ssize_t got = ::pread(memory, chunk.data(), chunk.size(), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw ImageError(cannotWrite(path, std::strerror(errno)));
      if (got == 0) break;
      target.write(chunk.data(), static_cast<size_t>(got));
      offset += got;
    }
    // An offset still at zero means that the writer reported success but left the memory file
    // empty, which must not pass for a written picture.
    if (offset == 0) throw ImageError(cannotWrite(path, "the " + format + " writer wrote nothing"));
  }
  target.checkInterrupted();
}

// The initialisers are matched to the fields of ImageCodecs by position, so their order has to
// follow the declaration in image_codecs.h.
const ImageCodecs kCodecs{decodeFile, decodeBytes, readSize, checkFormat, encodeInto};

}  // namespace

}  // namespace fxhost

// C linkage keeps the symbol's name unmangled, so it can be looked up by name once the library is
// loaded, and the visibility attribute exports it even if the build hides symbols by default. The
// table is static: the caller does not free it, and it stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const fxhost::ImageCodecs* fxhostImageCodecs() {
  return &fxhost::kCodecs;
}
