// OpenEXR read and written with the OpenEXR library (exr_codecs.h): this file is built into
// lib/libfxhost_exr.so, loaded when an OpenEXR picture needs it.
#include "exr_codecs.h"

#include <Iex.h>
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "declared_size.h"
#include "float_samples.h"

namespace fxhost {

namespace {

// Rows are decoded and encoded in bands of about this many bytes, never as a whole extra frame.
constexpr size_t kBandBytes = size_t{4} << 20;

// The library's threads, as many as the CPUs this process may run on (none on one: the calling
// thread decodes), set once.
void useThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    Imf::setGlobalThreadCount(count > 1 ? count : 0);
  });
}

// Bytes in memory as the library reads a file.
class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const uint8_t* data, size_t size)
      : IStream("memory"), data_(reinterpret_cast<const char*>(data)), size_(size) {}
  bool isMemoryMapped() const override { return true; }
  bool read(char c[], int n) override {
    std::memcpy(c, take(n), static_cast<size_t>(n));
    return at_ < size_;
  }
  char* readMemoryMapped(int n) override { return const_cast<char*>(take(n)); }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override { at_ = pos; }

 private:
  const char* take(int n) {
    if (n < 0 || at_ > size_ || static_cast<size_t>(n) > size_ - at_) {
      throw std::runtime_error("unexpected end of file");
    }
    const char* start = data_ + at_;
    at_ += static_cast<size_t>(n);
    return start;
  }
  const char* data_;
  size_t size_;
  uint64_t at_ = 0;
};

// What the reader takes: the channels OpenImageIO's reader orders as they are named here, every
// one of them read as float, and whether the last is alpha.
struct Layout {
  std::vector<std::string> names;
  bool alpha = false;
  Imf::PixelType type = Imf::HALF;
};

std::optional<Layout> layoutOf(const Imf::Header& header) {
  // Attributes OpenImageIO's reader turns into metadata we pass on, or its own.
  for (auto it = header.begin(); it != header.end(); ++it) {
    const std::string name = it.name();
    if (name == "xDensity" || name == "XResolution" || name == "YResolution" ||
        name == "ResolutionUnit" || name == "ICCProfile" || name.rfind("oiio:", 0) == 0) {
      return std::nullopt;
    }
  }
  if (header.hasType() && header.type() != Imf::SCANLINEIMAGE && header.type() != Imf::TILEDIMAGE) {
    return std::nullopt;
  }
  std::vector<std::string> present;
  Layout layout;
  bool first = true;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const Imf::Channel& channel = it.channel();
    if (channel.xSampling != 1 || channel.ySampling != 1) return std::nullopt;
    if (channel.type != Imf::HALF && channel.type != Imf::FLOAT) return std::nullopt;
    if (!first && channel.type != layout.type) return std::nullopt;
    layout.type = channel.type;
    first = false;
    present.emplace_back(it.name());
  }
  std::sort(present.begin(), present.end());
  using Names = std::vector<std::string>;
  if (present == Names{"B", "G", "R"}) {
    layout.names = {"R", "G", "B"};
  } else if (present == Names{"A", "B", "G", "R"}) {
    layout.names = {"R", "G", "B", "A"};
  } else if (present == Names{"Y"}) {
    layout.names = {"Y"};
  } else if (present == Names{"A", "Y"}) {
    layout.names = {"Y", "A"};
  } else {
    return std::nullopt;
  }
  layout.alpha = layout.names.back() == "A";
  return layout;
}

// One band of samples as 8-bit RGBA: grey spread over red, green and blue, associated alpha
// divided out in float before quantising, as OpenImageIO's reader (which gave float samples) and
// our conversion of them gave. Half samples become float exactly.
template <typename Sample>
void toRgba(const Sample* in, uint8_t* out, size_t pixels, size_t channels, bool alpha) {
  const size_t green = channels >= 3 ? 1 : 0;
  const size_t blue = channels >= 3 ? 2 : 0;
  for (size_t i = 0; i < pixels; ++i, in += channels, out += 4) {
    if (alpha) {
      const float a = static_cast<float>(in[channels - 1]);
      const float scale = a > 0.0f ? 1.0f / a : 1.0f;
      out[0] = floatTo8Bits(static_cast<float>(in[0]) * scale);
      out[1] = floatTo8Bits(static_cast<float>(in[green]) * scale);
      out[2] = floatTo8Bits(static_cast<float>(in[blue]) * scale);
      out[3] = floatTo8Bits(a);
    } else {
      out[0] = floatTo8Bits(static_cast<float>(in[0]));
      out[1] = floatTo8Bits(static_cast<float>(in[green]));
      out[2] = floatTo8Bits(static_cast<float>(in[blue]));
      out[3] = 255;
    }
  }
}

// Rows of the data window, read band by band as `Sample` (the file's own type) and converted.
template <typename Sample>
void readRows(Imf::InputFile& file, const Layout& layout, int band, RgbaImage& image) {
  const Imath::Box2i window = file.header().dataWindow();
  const size_t width = static_cast<size_t>(image.width);
  const size_t channels = layout.names.size();
  const size_t pixelBytes = channels * sizeof(Sample);
  const size_t rowBytes = width * pixelBytes;
  const Imf::PixelType type = std::is_same_v<Sample, float> ? Imf::FLOAT : Imf::HALF;
  std::vector<Sample> samples(width * channels * static_cast<size_t>(band));
  for (int y = 0; y < image.height; y += band) {
    const int end = std::min(image.height, y + band);
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < channels; ++c) {
      frame.insert(
          layout.names[c],
          Imf::Slice::Make(type, samples.data() + c, Imath::V2i(window.min.x, window.min.y + y),
                           static_cast<int64_t>(width), end - y, pixelBytes, rowBytes));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y + y, window.min.y + end - 1);
    const size_t first = static_cast<size_t>(y) * width * 4;
    image.pixels.resize(static_cast<size_t>(end) * width * 4);
    toRgba(samples.data(), image.pixels.data() + first, width * static_cast<size_t>(end - y),
           channels, layout.alpha);
  }
}

RgbaImage decodePicture(Imf::InputFile& file, const Layout& layout, const std::string& name,
                        const ImageReadOptions& options, ImageMetadata* metadata) {
  const Imf::Header& header = file.header();
  const Imath::Box2i window = header.dataWindow();
  DecodedLayout decoded;
  decoded.width = int64_t{window.max.x} - window.min.x + 1;
  decoded.height = int64_t{window.max.y} - window.min.y + 1;
  decoded.channels = static_cast<int64_t>(layout.names.size());
  decoded.sampleType = layout.type == Imf::HALF ? "half" : "float";
  decoded.sampleBytes = layout.type == Imf::HALF ? 2 : 4;
  if (header.hasTileDescription()) {
    decoded.tileWidth = header.tileDescription().xSize;
    decoded.tileHeight = header.tileDescription().ySize;
  }
  checkDecodedLayout(decoded, name, options);

  const size_t width = static_cast<size_t>(decoded.width);
  const int height = static_cast<int>(decoded.height);
  // Bands of about kBandBytes of float samples, whole rows of tiles for a tiled file.
  const size_t rowBytes = width * layout.names.size() * sizeof(float);
  int band = static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(height)));
  if (decoded.tileHeight > 0) {
    const int tile = static_cast<int>(decoded.tileHeight);
    band = std::max(tile, band / tile * tile);
  }

  RgbaImage image;
  image.width = static_cast<int32_t>(width);
  image.height = height;
  // Reserved, not touched: pages are only taken as rows are decoded.
  image.pixels.reserve(width * static_cast<size_t>(height) * 4);
  if (layout.type == Imf::HALF) {
    readRows<Imath::half>(file, layout, band, image);
  } else {
    readRows<float>(file, layout, band, image);
  }
  if (metadata != nullptr) *metadata = ImageMetadata{};
  return image;
}

std::optional<RgbaImage> decode(Imf::IStream& stream, const std::string& name,
                                const ImageReadOptions& options, ImageMetadata* metadata) {
  useThreads();
  try {
    Imf::InputFile file(stream);
    if (Imf::isMultiPart(file.version()) || Imf::isNonImage(file.version())) return std::nullopt;
    const std::optional<Layout> layout = layoutOf(file.header());
    if (!layout) return std::nullopt;
    return decodePicture(file, *layout, name, options, metadata);
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception&) {
    // Damaged, or a file the library refuses: OpenImageIO's reader says what is wrong.
    return std::nullopt;
  }
}

std::optional<RgbaImage> decodeFile(const std::string& path, const std::string& shown,
                                    const ImageReadOptions& options, ImageMetadata* metadata) {
  std::optional<Imf::StdIFStream> stream;
  try {
    stream.emplace(path.c_str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return decode(*stream, shown, options, metadata);
}

std::optional<RgbaImage> decodeBytes(const uint8_t* data, size_t size, const std::string& name,
                                     const ImageReadOptions& options, ImageMetadata* metadata) {
  MemoryStream stream(data, size);
  return decode(stream, name, options, metadata);
}

std::optional<ImageSize> readSize(const std::string& path) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    // No picture: OpenImageIO's reader says so as before.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    return ImageSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The library's writes into the host's output. The first failure is kept and the library is told
// that all went well (it writes the chunk offsets as it is destroyed, where it swallows any
// error); check() reports it once the file is closed.
class TargetStream final : public Imf::OStream {
 public:
  explicit TargetStream(EncodeTarget& target) : OStream(target.path().c_str()), target_(target) {}
  void write(const char c[], int n) override {
    if (n <= 0) return;
    const size_t size = static_cast<size_t>(n);
    if (!failure_) {
      try {
        if (memory_) {
          if (bytes_.size() < at_ + size) bytes_.resize(at_ + size);
          std::memcpy(bytes_.data() + at_, c, size);
        } else {
          target_.writeAt(c, size, static_cast<int64_t>(at_));
        }
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    at_ += size;
  }
  uint64_t tellp() override { return at_; }
  void seekp(uint64_t pos) override { at_ = pos; }
  // A stream that cannot seek back: the file is gathered in memory, then sent on in one piece.
  void gatherInMemory() { memory_ = true; }
  void finish() {
    if (failure_) std::rethrow_exception(failure_);
    if (memory_) target_.write(bytes_.data(), bytes_.size());
  }

 private:
  EncodeTarget& target_;
  std::exception_ptr failure_;
  bool memory_ = false;
  std::vector<char> bytes_;
  size_t at_ = 0;
};

// When the file was written, as OpenImageIO's writer records it: local time, "2024:05:31 14:03:59".
std::string writtenNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y:%m:%d %H:%M:%S", &local);
  return text.data();
}

// The samples of 8-bit straight RGBA as the file stores them: associated alpha, v / 255 × a / 255
// rounded once into the sample type, as OpenImageIO's writer was given them. By table: 256 × 256
// colour values, then alpha.
template <typename Sample>
class SampleTable {
 public:
  SampleTable() : table_(256 * 257) {
    for (unsigned a = 0; a < 256; ++a) {
      const float alpha = static_cast<float>(a) / 255.0f;
      for (unsigned v = 0; v < 256; ++v) {
        table_[a * 256 + v] = Sample(static_cast<float>(v) / 255.0f * alpha);
      }
      table_[256 * 256 + a] = Sample(alpha);
    }
  }
  void band(const uint8_t* in, Sample* out, size_t pixels) const {
    for (size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
      const Sample* row = table_.data() + size_t{in[3]} * 256;
      out[0] = row[in[0]];
      out[1] = row[in[1]];
      out[2] = row[in[2]];
      out[3] = table_[256 * 256 + in[3]];
    }
  }

 private:
  std::vector<Sample> table_;
};

template <typename Sample>
void writeRows(Imf::OutputFile& file, const RgbaImage& image, Imf::PixelType type,
               EncodeTarget& target) {
  const SampleTable<Sample> table;
  const size_t width = static_cast<size_t>(image.width);
  const size_t rowBytes = width * 4 * sizeof(Sample);
  const int band =
      static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(image.height)));
  std::vector<Sample> samples(width * 4 * static_cast<size_t>(band));
  static constexpr const char* kNames[] = {"R", "G", "B", "A"};
  for (int y = 0; y < image.height; y += band) {
    const int end = std::min(image.height, y + band);
    table.band(image.pixel(0, y), samples.data(), width * static_cast<size_t>(end - y));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < 4; ++c) {
      frame.insert(kNames[c], Imf::Slice::Make(type, samples.data() + c, Imath::V2i(0, y),
                                               static_cast<int64_t>(width), end - y,
                                               4 * sizeof(Sample), rowBytes));
    }
    file.setFrameBuffer(frame);
    file.writePixels(end - y);
    target.checkInterrupted();
  }
}

void encode(EncodeTarget& target, const RgbaImage& image, const ImageWriteOptions& options) {
  useThreads();
  target.checkInterrupted();
  const Imf::PixelType type = options.depth == SampleDepth::kFloat ? Imf::FLOAT : Imf::HALF;
  // What OpenImageIO's writer writes: the default header (display and data windows the
  // picture, pixel aspect ratio 1, the screen window at 0, 0 and 1 wide, increasing rows, ZIP),
  // the date and the channels; no part type, as a file of one part need not have one.
  Imf::Header header(image.width, image.height);
  header.insert("capDate", Imf::StringAttribute(writtenNow()));
  for (const char* name : {"R", "G", "B", "A"}) header.channels().insert(name, Imf::Channel(type));
  TargetStream stream(target);
  if (target.writesThrough()) stream.gatherInMemory();
  try {
    Imf::OutputFile file(stream, header);
    if (type == Imf::FLOAT) {
      writeRows<float>(file, image, type, target);
    } else {
      writeRows<Imath::half>(file, image, type, target);
    }
  } catch (const Iex::BaseExc& error) {
    throw ImageError(cannotWrite(target.path(), error.what()));
  }
  stream.finish();
  target.checkInterrupted();
}

const ExrCodecs kCodecs{decodeFile, decodeBytes, readSize, encode};

}  // namespace

}  // namespace fxhost

extern "C" __attribute__((visibility("default"))) const fxhost::ExrCodecs* fxhostExrCodecs() {
  return &fxhost::kCodecs;
}
