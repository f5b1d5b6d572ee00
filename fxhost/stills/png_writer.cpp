/*
 * Builds a PNG in one pass over the picture's rows. writePng filters each row against the one
 * above and feeds it to IdatStream, which deflates into a fixed buffer; each full buffer becomes
 * an IDAT chunk in ChunkWriter, whose memory goes to the OutputFile in large writes. writePng
 * relies on the checks of pngWriterTakes and does not repeat them. The order of calls is fixed:
 * signature, header chunks, rows, finish, IEND, then a last flush.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image_codecs.h"
#include "interruption.h"
#include "png_filters.h"

namespace fxhost {

namespace {

// A look at the interrupt flag after about this many bytes of rows.
constexpr size_t kBandBytes = size_t{4} << 20;
// OpenImageIO's default level.
constexpr int kDefaultLevel = 6;
// libpng's: deflate's output goes out in IDAT chunks of this many bytes, the last one shorter.
constexpr uInt kIdatBytes = 8192;
// Written chunks wait in memory until there are this many bytes of them.
constexpr size_t kFlushBytes = size_t{1} << 20;
constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// PNG integers are big-endian, so the highest byte goes first whatever the machine's own order:
// 1920 (0x0780) becomes 0, 0, 7, 128.
void putUint32(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// The file's bytes, gathered into large writes.
class ChunkWriter {
 public:
  explicit ChunkWriter(OutputFile& file) : file_(file) { pending_.reserve(kFlushBytes + 4096); }

  void raw(const uint8_t* data, size_t size) { pending_.insert(pending_.end(), data, data + size); }

  // The length counts the data alone, while the CRC covers type and data. The type is a
  // four-letter literal whose terminator is not written.
  void chunk(const char (&type)[5], const uint8_t* data, size_t size) {
    putUint32(pending_, static_cast<uint32_t>(size));
    const size_t start = pending_.size();
    pending_.insert(pending_.end(), type, type + 4);
    if (size > 0) pending_.insert(pending_.end(), data, data + size);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), pending_.data() + start,
                            static_cast<uInt>(pending_.size() - start));
    putUint32(pending_, static_cast<uint32_t>(crc));
    if (pending_.size() >= kFlushBytes) flush();
  }

  // Nothing flushes on destruction, so the owner must call this after the last chunk or lose what
  // is still pending.
  void flush() {
    if (pending_.empty()) return;
    file_.write(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  OutputFile& file_;
  std::vector<uint8_t> pending_;
};

// libpng's picture size for its zlib choices: the filtered rows' bytes, or "large".
uint64_t filteredSize(size_t rowBytes, uint32_t height) {
  // Each row has one filter byte in front: 100 RGBA pixels of 8 bits by 10 rows give (400 + 1) ×
  // 10 = 4010.
  if (rowBytes < 32768 && height < 32768) return (rowBytes + 1) * uint64_t{height};
  return 0xffffffffu;
}

// The stream's header claims the smallest window the data needs, down to 256 bytes, as libpng
// rewrites it in the first IDAT chunk. (libpng also gives zlib that smaller window; deflate finds
// the same matches in data that fits either, so the bytes are the same with zlib's largest.)
void narrowWindowClaim(uint8_t* header, uint64_t dataSize) {
  // The high four bits of the first byte are the window's log2 less 8, so 7 means 32768. For 5000
  // bytes the loop halves that to 8192 (5) and stops, as 4096 would be too small.
  if (dataSize > 16384) return;
  unsigned cmf = header[0];
  if ((cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70) return;
  unsigned info = cmf >> 4;
  unsigned halfWindow = 1u << (info + 7);
  if (dataSize > halfWindow) return;
  do {
    halfWindow >>= 1;
    --info;
  } while (info > 0 && dataSize <= halfWindow);
  cmf = (cmf & 0x0f) | (info << 4);
  header[0] = static_cast<uint8_t>(cmf);
  // The low five bits make the two header bytes, read as one number, a multiple of 31, which
  // decoders check. With 0x58 and level bits 0x80 the remainder is 26, so 5 is added: 0x5885 = 31
  // × 731.
  unsigned flags = header[1] & 0xe0u;
  flags += 0x1f - ((cmf << 8) + flags) % 0x1f;
  header[1] = static_cast<uint8_t>(flags);
}

// Deflate into IDAT chunks.
class IdatStream {
 public:
  IdatStream(ChunkWriter& out, const std::string& path, int level, uint64_t dataSize)
      : out_(out), path_(path), dataSize_(dataSize) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw ImageError(cannotWrite(path, "out of memory"));
    }
    open_ = true;
    stream_.next_out = buffer_.data();
    stream_.avail_out = kIdatBytes;
  }
  ~IdatStream() {
    if (open_) deflateEnd(&stream_);
  }
  // zlib's state points back at stream_, and stream_ points into buffer_, so a copy would work on
  // the wrong memory.
  IdatStream(const IdatStream&) = delete;
  IdatStream& operator=(const IdatStream&) = delete;

  void add(const uint8_t* data, size_t size) { run(data, size, Z_NO_FLUSH); }
  void finish() { run(nullptr, 0, Z_FINISH); }

 private:
  void run(const uint8_t* data, size_t size, int flush) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    // With Z_NO_FLUSH this ends once the input is used up and the buffer has room; with Z_FINISH
    // it goes on to Z_STREAM_END. Z_BUF_ERROR only means that no progress was possible, so it is
    // not a failure.
    for (;;) {
      const int result = deflate(&stream_, flush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        throw ImageError(cannotWrite(path_, stream_.msg != nullptr ? stream_.msg : "zlib error"));
      }
      if (stream_.avail_out == 0) emit(kIdatBytes);
      if (result == Z_STREAM_END) {
        // If the stream ended just as the buffer filled, the line above has sent it already and
        // the size here is 0, which writes no chunk.
        emit(kIdatBytes - stream_.avail_out);
        return;
      }
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0) return;
    }
  }

  void emit(uInt size) {
    if (size > 0) {
      // The zlib header is in the first chunk only, and must be changed before chunk computes the
      // CRC over it.
      if (first_) narrowWindowClaim(buffer_.data(), dataSize_);
      first_ = false;
      out_.chunk("IDAT", buffer_.data(), size);
    }
    stream_.next_out = buffer_.data();
    stream_.avail_out = kIdatBytes;
  }

  ChunkWriter& out_;
  const std::string& path_;
  uint64_t dataSize_;
  z_stream stream_{};
  bool open_ = false;
  bool first_ = true;
  std::array<uint8_t, kIdatBytes> buffer_{};
};

std::vector<uint8_t> header(const RgbaImage& image, bool sixteenBits) {
  std::vector<uint8_t> data;
  putUint32(data, static_cast<uint32_t>(image.width));
  putUint32(data, static_cast<uint32_t>(image.height));
  // Bit depth, RGBA, deflate, adaptive filters, not interlaced.
  const uint8_t rest[5] = {static_cast<uint8_t>(sixteenBits ? 16 : 8), 6, 0, 0, 0};
  data.insert(data.end(), rest, rest + 5);
  return data;
}

}  // namespace

bool pngWriterTakes(const ImageWriteOptions& options) {
  if (options.depth == SampleDepth::kHalf || options.depth == SampleDepth::kFloat) return false;
  const ImageMetadata* metadata = options.metadata;
  if (metadata == nullptr) return true;
  if (!metadata->iccProfile.empty()) return false;
  const bool anyResolution =
      metadata->xResolution || metadata->yResolution || !metadata->resolutionUnit.empty();
  if (!anyResolution) return true;
  // writePng stores pixels per metre in 32 bits, hence the limit on the value times 100. NaN fails
  // the comparison and is refused.
  const auto fits = [](const std::optional<float>& value) {
    return value && *value >= 0.0f && *value * 100.0f < 4.0e9f;
  };
  // Both values are required, so writePng may read yResolution after testing only xResolution.
  return metadata->resolutionUnit == "cm" && fits(metadata->xResolution) &&
         fits(metadata->yResolution);
}

void writePng(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options) {
  const std::string& path = file.path();
  checkInterrupted();
  const bool deep = options.depth == SampleDepth::k16;
  const size_t pixelBytes = deep ? 8 : 4;
  const size_t rowBytes = static_cast<size_t>(image.width) * pixelBytes;

  ChunkWriter out(file);
  out.raw(kSignature, sizeof kSignature);
  const std::vector<uint8_t> ihdr = header(image, deep);
  out.chunk("IHDR", ihdr.data(), ihdr.size());
  const uint8_t offsets[9] = {};  // 0, 0 in pixels
  out.chunk("oFFs", offsets, sizeof offsets);
  if (const ImageMetadata* metadata = options.metadata; metadata && metadata->xResolution) {
    std::vector<uint8_t> resolution;
    putUint32(resolution, static_cast<uint32_t>(std::lround(*metadata->xResolution * 100.0)));
    putUint32(resolution, static_cast<uint32_t>(std::lround(*metadata->yResolution * 100.0)));
    resolution.push_back(1);  // per metre
    out.chunk("pHYs", resolution.data(), resolution.size());
  }

  const uint32_t height = static_cast<uint32_t>(image.height);
  IdatStream idat(out, path, options.compression.value_or(kDefaultLevel),
                  filteredSize(rowBytes, height));
  RowFilter filter(rowBytes, pixelBytes);
  // 16-bit rows: round(v / 255 × 65535) is v × 257, stored big-endian.
  std::vector<uint8_t> widened[2];
  // Two buffers take turns, so that the row above stays intact for the filter while the current
  // one is widened.
  if (deep) {
    widened[0].resize(rowBytes);
    widened[1].resize(rowBytes);
  }
  const uint8_t* prior = nullptr;
  // 3840 RGBA pixels at 8 bits are 15360 bytes a row, so a band is 273 rows. It is at least 1, as
  // the modulo below needs.
  const size_t band = std::max<size_t>(1, kBandBytes / std::max<size_t>(rowBytes, 1));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.pixel(0, static_cast<int32_t>(y));
    if (deep) {
      uint8_t* into = widened[y % 2].data();
      for (size_t i = 0; i < rowBytes / 2; ++i) {
        into[2 * i] = row[i];
        into[2 * i + 1] = row[i];
      }
      row = into;
    }
    const std::span<const uint8_t> filtered = filter.filter(row, prior);
    idat.add(filtered.data(), filtered.size());
    prior = row;
    if ((y + 1) % band == 0) checkInterrupted();
  }
  idat.finish();
  out.chunk("IEND", nullptr, 0);
  out.flush();
  checkInterrupted();
}

}  // namespace fxhost
