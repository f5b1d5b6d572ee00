#include "declared_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace fxhost {

namespace {

// Files with more directories, chunks or frames than this are walked no further: what a decoder
// reads first has been checked by then.
constexpr int kMaxWalk = 4096;

std::string refusal(const std::string& name, const std::string& why) {
  return "cannot read '" + name + "': " + why;
}

// Bytes at fixed offsets, read through the caller's reader; a short read leaves zeros and says so.
class Bytes {
 public:
  explicit Bytes(const ByteReader& read) : read_(read) {}

  bool get(uint64_t offset, void* out, size_t size) const {
    if (size == 0) return true;  // an empty table, whose storage may be null
    std::memset(out, 0, size);
    return read_(offset, out, size) == size;
  }
  template <size_t N>
  bool get(uint64_t offset, std::array<uint8_t, N>& out) const {
    return get(offset, out.data(), N);
  }

 private:
  const ByteReader& read_;
};

uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t le24(const uint8_t* p) { return le16(p) | (uint32_t{p[2]} << 16); }
uint32_t le32(const uint8_t* p) { return le24(p) | (uint32_t{p[3]} << 24); }
uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

bool isJpegFrameMarker(uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

void checkJpeg(const Bytes& bytes, const std::string& name, const ImageReadOptions& options) {
  uint64_t at = 2;
  for (int walked = 0; walked < kMaxWalk; ++walked) {
    std::array<uint8_t, 2> mark{};
    if (!bytes.get(at, mark)) return;
    if (mark[0] != 0xff) return;  // not at a marker: the decoder says what is wrong
    const uint8_t marker = mark[1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (marker == 0xda || marker == 0xd9) return;  // the first scan: every frame header is known
    std::array<uint8_t, 8> segment{};
    if (!bytes.get(at, segment) && !isJpegFrameMarker(marker)) return;
    const uint32_t length = be16(segment.data());
    if (length < 2) return;
    if (isJpegFrameMarker(marker)) {
      const int64_t height = be16(segment.data() + 3);
      const int64_t width = be16(segment.data() + 5);
      const int64_t components = segment[7];
      // Progressive and lossless frames keep every coefficient of the picture, 16 bits each.
      const bool wholeImage = (marker & 0x03) == 0x02 || (marker & 0x03) == 0x03;
      const int64_t perPixel = std::max<int64_t>(1, components) * (wholeImage ? 2 : 1);
      if (height == 0) {
        throw ImageError(refusal(name,
                                 "the JPEG frame declares no height (a DNL marker), which "
                                 "fxhost does not read"));
      }
      checkPictureBudget(width, height, perPixel, "image", name, options);
    }
    at += length;
  }
}

// Every directory of a TIFF (or BigTIFF) file: size, samples, tiles, strips.
class TiffWalk {
 public:
  TiffWalk(const Bytes& bytes, bool little, bool big) : bytes_(bytes), little_(little), big_(big) {}

  uint64_t number(const uint8_t* p, size_t size) const {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      value |= uint64_t{p[little_ ? i : size - 1 - i]} << (8 * i);
    }
    return value;
  }

  // The first `limit` values of an entry (SHORT, LONG or LONG8).
  std::vector<uint64_t> values(const uint8_t* entry, size_t limit) const {
    const uint32_t type = static_cast<uint32_t>(number(entry + 2, 2));
    const uint64_t count = number(entry + 4, big_ ? 8 : 4);
    const size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    std::vector<uint64_t> out;
    if (size == 0 || count == 0) return out;
    const size_t inlineBytes = big_ ? 8 : 4;
    const uint8_t* field = entry + (big_ ? 12 : 8);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, limit));
    std::vector<uint8_t> data(wanted * size);
    if (count * size <= inlineBytes) {
      std::memcpy(data.data(), field, data.size());
    } else if (!bytes_.get(number(field, inlineBytes), data.data(), data.size())) {
      return out;
    }
    for (size_t i = 0; i < wanted; ++i) out.push_back(number(data.data() + i * size, size));
    return out;
  }

  void check(const std::string& name, const ImageReadOptions& options) const {
    std::array<uint8_t, 16> header{};
    bytes_.get(0, header);
    uint64_t directory = big_ ? number(header.data() + 8, 8) : number(header.data() + 4, 4);
    std::set<uint64_t> seen;
    const size_t entrySize = big_ ? 20 : 12;
    const int64_t budget = options.maxPixels * kDecodeBytesPerBudgetPixel;
    for (int walked = 0; walked < kMaxWalk && directory != 0; ++walked) {
      if (!seen.insert(directory).second) return;
      std::array<uint8_t, 8> countBytes{};
      if (!bytes_.get(directory, countBytes.data(), big_ ? 8 : 2)) return;
      const uint64_t entries = std::min<uint64_t>(number(countBytes.data(), big_ ? 8 : 2), 4096);
      std::vector<uint8_t> table(entries * entrySize + (big_ ? 8 : 4));
      const uint64_t first = directory + (big_ ? 8 : 2);
      // A directory the file cuts short is still what the decoder reads as far as it goes: its
      // whole entries are checked (the rest read as zeros, tag 0, which is no tag), and it is the
      // last.
      const bool whole = bytes_.get(first, table.data(), table.size());
      int64_t width = -1, height = -1, tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
      int64_t samples = 1, bits = 1, depth = 1, photometric = -1;
      std::vector<uint64_t> byteCounts;
      for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = table.data() + i * entrySize;
        const uint32_t tag = static_cast<uint32_t>(number(entry, 2));
        const auto one = [&] {
          const std::vector<uint64_t> v = values(entry, 1);
          return v.empty() ? int64_t{0} : static_cast<int64_t>(std::min<uint64_t>(v[0], 1u << 31));
        };
        switch (tag) {
          case 256:
            width = one();
            break;
          case 257:
            height = one();
            break;
          case 258:
            bits = std::max<int64_t>(1, one());
            break;
          case 277:
            samples = std::max<int64_t>(1, one());
            break;
          case 278:
            rowsPerStrip = one();
            break;
          case 262:
            photometric = one();
            break;
          case 322:
            tileWidth = one();
            break;
          case 323:
            tileHeight = one();
            break;
          case 32997:
            depth = one();
            break;
          case 279:
          case 325:
            byteCounts = values(entry, 4096);
            break;
          default:
            break;
        }
      }
      if (width < 0 || height < 0) return;  // not a picture's directory: the decoder decides
      if (samples > 64 || bits > 64) {
        throw ImageError(refusal(name, std::to_string(samples) + " samples of " +
                                           std::to_string(bits) +
                                           " bits a pixel are not a picture fxhost reads"));
      }
      const int64_t perPixel = std::max<int64_t>(4, samples * ((bits + 7) / 8));
      checkPictureBudget(width, height, perPixel, "image", name, options);
      if (depth > 1) {
        throw ImageError(
            refusal(name, "volume images (" + std::to_string(depth) + " slices) are not pictures"));
      }
      if (tileWidth != 0 || tileHeight != 0) {
        checkPictureBudget(tileWidth, tileHeight, perPixel, "tile", name, options);
      } else if (rowsPerStrip > 0) {
        // YCbCr strips are decoded whole, as many rows as declared, however few the picture has.
        const int64_t rows = photometric == 6 ? rowsPerStrip : std::min(rowsPerStrip, height);
        checkPictureBudget(width, rows, perPixel, "strip", name, options);
      }
      for (uint64_t count : byteCounts) {
        if (count > static_cast<uint64_t>(budget)) {
          throw ImageError(refusal(name, "a strip or tile of " + std::to_string(count) +
                                             " bytes, more than the " + std::to_string(budget) +
                                             " bytes decoding may take"));
        }
      }
      if (!whole) return;
      std::array<uint8_t, 8> next{};
      if (!bytes_.get(first + entries * entrySize, next.data(), big_ ? 8 : 4)) return;
      directory = number(next.data(), big_ ? 8 : 4);
    }
  }

  // What of any directory, or of its strips or tiles, lies past the end of the file.
  std::string truncation() const {
    std::array<uint8_t, 16> header{};
    bytes_.get(0, header);
    uint64_t directory = big_ ? number(header.data() + 8, 8) : number(header.data() + 4, 4);
    const size_t entrySize = big_ ? 20 : 12;
    std::set<uint64_t> seen;
    for (int index = 0; index < kMaxWalk && directory != 0; ++index) {
      if (!seen.insert(directory).second) return {};
      const std::string which = "directory " + std::to_string(index);
      std::array<uint8_t, 8> countBytes{};
      if (!bytes_.get(directory, countBytes.data(), big_ ? 8 : 2)) {
        return "its " + which + " lies past the end of the file";
      }
      const uint64_t entries = std::min<uint64_t>(number(countBytes.data(), big_ ? 8 : 2), 4096);
      const uint64_t first = directory + (big_ ? 8 : 2);
      std::vector<uint8_t> table(entries * entrySize + (big_ ? 8 : 4));
      if (!bytes_.get(first, table.data(), table.size())) {
        return "the file ends inside its " + which;
      }
      std::vector<uint64_t> offsets, counts;
      for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = table.data() + i * entrySize;
        const uint32_t tag = static_cast<uint32_t>(number(entry, 2));
        if (tag == 273 || tag == 324) offsets = values(entry, kMaxWalk);
        if (tag == 279 || tag == 325) counts = values(entry, kMaxWalk);
      }
      for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i) {
        uint8_t last = 0;
        if (counts[i] > 0 && !bytes_.get(offsets[i] + counts[i] - 1, &last, 1)) {
          return "its data stops inside strip or tile " + std::to_string(i) + " of " +
                 std::to_string(offsets.size()) + (index > 0 ? " of its " + which : "");
        }
      }
      directory = number(table.data() + entries * entrySize, big_ ? 8 : 4);
    }
    return {};
  }

 private:
  const Bytes& bytes_;
  bool little_;
  bool big_;
};

// Walks a GIF's blocks from the logical screen on, telling `frame` each image descriptor's size.
// Returns "" at the trailer (or a block the decoder will name), else the block the file ends in.
std::string walkGif(const Bytes& bytes,
                    const std::function<void(int64_t width, int64_t height, int index)>& frame) {
  std::array<uint8_t, 13> screen{};
  if (!bytes.get(0, screen)) return "its logical screen";
  uint64_t at = 13;
  if (screen[10] & 0x80) at += 3u << ((screen[10] & 7) + 1);
  int frames = 0;
  // False when the file ends first.
  const auto skipSubBlocks = [&] {
    for (int walked = 0; walked < (1 << 24); ++walked) {
      uint8_t size = 0;
      if (!bytes.get(at, &size, 1)) return false;
      at += 1 + size;
      if (size == 0) return true;
    }
    return true;  // walked no further
  };
  for (int walked = 0; walked < kMaxWalk * 16; ++walked) {
    uint8_t kind = 0;
    if (!bytes.get(at, &kind, 1)) return {};  // complete blocks, no trailer: nothing is missing
    if (kind == 0x21) {
      at += 2;
      if (!skipSubBlocks()) return "an extension block after frame " + std::to_string(frames);
    } else if (kind == 0x2c) {
      std::array<uint8_t, 10> descriptor{};
      const std::string which = "frame " + std::to_string(frames);
      if (!bytes.get(at, descriptor)) return which;
      frame(le16(descriptor.data() + 5), le16(descriptor.data() + 7), frames++);
      at += 10;
      if (descriptor[9] & 0x80) at += 3u << ((descriptor[9] & 7) + 1);
      at += 1;  // the LZW code size
      if (!skipSubBlocks()) return which;
    } else {
      return {};  // the trailer, or something the decoder will name
    }
  }
  return {};
}

void checkGif(const Bytes& bytes, const std::string& name, const ImageReadOptions& options) {
  std::array<uint8_t, 13> screen{};
  if (!bytes.get(0, screen)) return;
  checkPictureBudget(le16(screen.data() + 6), le16(screen.data() + 8), 4, "logical screen", name,
                     options);
  walkGif(bytes, [&](int64_t width, int64_t height, int index) {
    checkPictureBudget(width, height, 4, "frame " + std::to_string(index), name, options);
  });
}

std::string gifTruncation(const Bytes& bytes) {
  const std::string cut = walkGif(bytes, [](int64_t, int64_t, int) {});
  return cut.empty() ? cut : "the file ends inside " + cut;
}

void checkWebp(const Bytes& bytes, const std::string& name, const ImageReadOptions& options) {
  uint64_t at = 12;
  for (int walked = 0; walked < kMaxWalk; ++walked) {
    std::array<uint8_t, 26> chunk{};
    if (!bytes.get(at, chunk.data(), 8)) return;
    bytes.get(at + 8, chunk.data() + 8, 18);
    const uint8_t* data = chunk.data() + 8;
    const uint64_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "VP8X", 4) == 0) {
      checkPictureBudget(le24(data + 4) + int64_t{1}, le24(data + 7) + int64_t{1}, 4, "canvas",
                         name, options);
    } else if (std::memcmp(chunk.data(), "VP8 ", 4) == 0 && data[3] == 0x9d && data[4] == 0x01 &&
               data[5] == 0x2a) {
      checkPictureBudget(le16(data + 6) & 0x3fff, le16(data + 8) & 0x3fff, 4, "image", name,
                         options);
    } else if (std::memcmp(chunk.data(), "VP8L", 4) == 0 && data[0] == 0x2f) {
      const uint32_t bits = le32(data + 1);
      checkPictureBudget((bits & 0x3fff) + int64_t{1}, ((bits >> 14) & 0x3fff) + int64_t{1}, 4,
                         "image", name, options);
    } else if (std::memcmp(chunk.data(), "ANMF", 4) == 0) {
      checkPictureBudget(le24(data + 6) + int64_t{1}, le24(data + 9) + int64_t{1}, 4, "frame", name,
                         options);
      at += 8 + 16;  // the frame's own chunks follow its header
      continue;
    }
    at += 8 + size + (size & 1);
  }
}

// What one part's header of an OpenEXR file declares.
struct ExrPart {
  int64_t width = -1, height = -1, tileWidth = 0, tileHeight = 0, perPixel = 0;
};

// The bytes the library reads of a value of a type it knows whatever the size declared before
// it; 0 for the types whose declared size it takes (strings, vectors, types it does not know).
uint64_t exrFixedValueSize(const std::string& type) {
  static constexpr struct {
    const char* type;
    uint64_t size;
  } kFixed[] = {{"box2i", 16},
                {"box2f", 16},
                {"v2i", 8},
                {"v2f", 8},
                {"v2d", 16},
                {"v3i", 12},
                {"v3f", 12},
                {"v3d", 24},
                {"m33f", 36},
                {"m33d", 72},
                {"m44f", 64},
                {"m44d", 128},
                {"int", 4},
                {"float", 4},
                {"double", 8},
                {"compression", 1},
                {"lineOrder", 1},
                {"envmap", 1},
                {"deepImageState", 1},
                {"tiledesc", 9},
                {"rational", 8},
                {"keycode", 28},
                {"timecode", 8},
                {"chromaticities", 32}};
  for (const auto& fixed : kFixed) {
    if (type == fixed.type) return fixed.size;
  }
  return 0;
}

// An attribute's name as a message may show it: the file's bytes, letters, digits and a few
// marks kept, anything else shown as '?'.
std::string shownName(const std::string& text) {
  std::string shown = text.substr(0, 64);
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '.') c = '?';
  }
  return shown;
}

// Every part's header; returns where the headers end (the chunk offset tables begin), or 0 when
// they cannot be walked. The walk reads each value as the library does: a channel list up to its
// empty name, a value of a fixed type by its type's size, a preview by the size it declares, the
// rest by the size before them. `deep` tells a file of deep data; `oversized` says which value
// runs past the end of the file or beyond the decoding budget.
uint64_t readExrHeaders(const Bytes& bytes, std::vector<ExrPart>& parts, bool& deep,
                        std::string& oversized, int64_t budget) {
  std::array<uint8_t, 4> version{};
  if (!bytes.get(4, version)) return 0;
  const bool multipart = (version[1] & 0x10) != 0;
  deep = (version[1] & 0x08) != 0;
  uint64_t at = 8;
  for (int part = 0; part < kMaxWalk; ++part) {
    ExrPart declared;
    bool any = false;
    for (int walked = 0; walked < kMaxWalk; ++walked) {
      // name\0 type\0 size value
      std::array<char, 600> text{};
      bytes.get(at, text.data(), text.size());  // a short read near the end leaves zeros
      const size_t nameLength = strnlen(text.data(), 256);
      if (nameLength == 0) {
        at += 1;
        break;
      }
      if (nameLength == 256) return 0;
      const size_t typeLength = strnlen(text.data() + nameLength + 1, 256);
      if (typeLength == 256) return 0;
      const std::string attribute(text.data());
      const std::string type(text.data() + nameLength + 1);
      const uint64_t valueAt = at + nameLength + 1 + typeLength + 1 + 4;
      std::array<uint8_t, 4> sizeBytes{};
      if (!bytes.get(valueAt - 4, sizeBytes)) return 0;
      uint64_t size = le32(sizeBytes.data());
      any = true;
      const std::string which = "its header's attribute '" + shownName(attribute) + "'";
      if (type == "chlist") {
        // name\0 pixel type (int), linear, reserved, x and y sampling; then a final \0.
        uint64_t in = valueAt;
        for (int channel = 0;; ++channel) {
          if (channel == kMaxWalk) return 0;
          std::array<char, 256> channelName{};
          bytes.get(in, channelName.data(), channelName.size());
          const size_t length = strnlen(channelName.data(), channelName.size());
          if (length == channelName.size()) return 0;
          if (length == 0) {
            in += 1;
            break;
          }
          std::array<uint8_t, 4> pixelType{};
          bytes.get(in + length + 1, pixelType);
          declared.perPixel += le32(pixelType.data()) == 1 ? 2 : 4;
          in += length + 1 + 16;
        }
        size = in - valueAt;
      } else if (type == "preview") {
        std::array<uint8_t, 8> previewSize{};
        bytes.get(valueAt, previewSize);
        const uint64_t pixels = uint64_t{le32(previewSize.data())} * le32(previewSize.data() + 4);
        if (pixels > static_cast<uint64_t>(budget) / 4) {
          oversized = which + " declares a preview of " + std::to_string(pixels) +
                      " pixels, more than the " + std::to_string(budget) +
                      " bytes decoding may take";
          return 0;
        }
        size = 8 + pixels * 4;
      } else if (const uint64_t fixed = exrFixedValueSize(type); fixed != 0) {
        size = fixed;
      }
      uint8_t last = 0;
      if (size > 0 && !bytes.get(valueAt + size - 1, &last, 1)) {
        // The library allocates what the attribute declares before it reads a byte of it.
        oversized =
            which + " declares " + std::to_string(size) + " bytes, past the end of the file";
        return 0;
      }
      if (attribute == "dataWindow" && type == "box2i") {
        std::array<uint8_t, 16> box{};
        bytes.get(valueAt, box);
        const auto value = [&](int i) {
          return static_cast<int64_t>(static_cast<int32_t>(le32(box.data() + 4 * i)));
        };
        declared.width = value(2) - value(0) + 1;
        declared.height = value(3) - value(1) + 1;
      } else if (attribute == "tiles" && type == "tiledesc") {
        std::array<uint8_t, 8> tiles{};
        bytes.get(valueAt, tiles);
        declared.tileWidth = le32(tiles.data());
        declared.tileHeight = le32(tiles.data() + 4);
      } else if (attribute == "type" && size >= 4) {
        std::array<char, 8> kind{};
        bytes.get(valueAt, kind.data(), std::min<uint64_t>(size, kind.size()));
        if (std::memcmp(kind.data(), "deep", 4) == 0) deep = true;
      }
      at = valueAt + size;
    }
    if (!any) return at;  // the empty header that ends a multipart file
    parts.push_back(declared);
    if (!multipart) return at;
  }
  return 0;
}

void checkExr(const Bytes& bytes, const std::string& name, const ImageReadOptions& options) {
  std::vector<ExrPart> parts;
  bool deep = false;
  std::string oversized;
  readExrHeaders(bytes, parts, deep, oversized, options.maxPixels * kDecodeBytesPerBudgetPixel);
  if (!oversized.empty()) throw ImageError(refusal(name, oversized));
  for (const ExrPart& part : parts) {
    const int64_t perPixel = std::max<int64_t>(part.perPixel, 4);
    if (part.width >= 0 || part.height >= 0) {
      checkPictureBudget(part.width, part.height, perPixel, "image", name, options);
    }
    if (part.tileWidth != 0 || part.tileHeight != 0) {
      checkPictureBudget(part.tileWidth, part.tileHeight, perPixel, "tile", name, options);
    }
  }
}

// The chunk offset tables follow the headers and end where the first chunk begins; every chunk
// they point to (its part number in a multipart file, its coordinates, its data's size, its data)
// must lie within the file.
std::string exrTruncation(const Bytes& bytes) {
  std::vector<ExrPart> parts;
  bool deep = false;
  std::string oversized;
  const uint64_t tables = readExrHeaders(bytes, parts, deep, oversized, INT64_MAX);
  if (tables == 0 || parts.empty() || deep) return {};  // the decoder says what is wrong
  const bool multipart = parts.size() > 1;
  uint64_t firstChunk = UINT64_MAX;
  constexpr int kMaxChunks = kMaxWalk * 64;
  for (int index = 0; index < kMaxChunks; ++index) {
    const uint64_t entryAt = tables + 8 * uint64_t(index);
    if (entryAt >= firstChunk) return {};
    std::array<uint8_t, 8> entry{};
    if (!bytes.get(entryAt, entry)) return "the file ends inside its table of chunks";
    const uint64_t offset = le32(entry.data()) | uint64_t{le32(entry.data() + 4)} << 32;
    if (offset < entryAt + 8) {
      return "its table of chunks is incomplete (chunk " + std::to_string(index) + " has no place)";
    }
    firstChunk = std::min(firstChunk, offset);
    // The chunk's head: [part] then y (scan lines) or four tile coordinates, then the data size.
    std::array<uint8_t, 24> head{};
    const std::string which = "chunk " + std::to_string(index);
    if (!bytes.get(offset, head.data(), multipart ? 4 : 0))
      return "the file ends before its " + which;
    size_t part = 0;
    if (multipart) {
      part = le32(head.data());
      if (part >= parts.size()) return {};  // a bad part number: the decoder names it
    }
    const uint64_t sizeAt = offset + (multipart ? 4 : 0) + (parts[part].tileWidth > 0 ? 16 : 4);
    if (!bytes.get(sizeAt, head.data(), 4)) return "the file ends inside its " + which;
    const uint64_t size = le32(head.data());
    uint8_t last = 0;
    if (size > 0 && !bytes.get(sizeAt + 4 + size - 1, &last, 1)) {
      return "the file ends inside its " + which;
    }
  }
  return {};
}

// A JPEG's scans end with the EOI marker; in entropy-coded data 0xff is always followed by 0x00
// or a restart marker, so the first 0xff 0xd9 after the first scan's header is the end.
std::string jpegTruncation(const Bytes& bytes) {
  uint64_t at = 2;
  for (int walked = 0; walked < kMaxWalk; ++walked) {
    std::array<uint8_t, 4> mark{};
    if (!bytes.get(at, mark) || mark[0] != 0xff) return {};
    if (mark[1] == 0xff) {
      ++at;
      continue;
    }
    if (mark[1] == 0xd8 || mark[1] == 0x01 || (mark[1] >= 0xd0 && mark[1] <= 0xd7)) {
      at += 2;
      continue;
    }
    if (mark[1] == 0xd9) return {};
    at += 2 + be16(mark.data() + 2);
    if (mark[1] == 0xda) break;
  }
  std::vector<uint8_t> chunk(1 << 16);
  bool previousFf = false;
  for (;; at += chunk.size()) {
    std::memset(chunk.data(), 0, chunk.size());
    const bool whole = bytes.get(at, chunk.data(), chunk.size());
    for (uint8_t byte : chunk) {
      if (previousFf && byte == 0xd9) return {};
      previousFf = byte == 0xff;
    }
    if (!whole) return "the file ends before its last scan does (no end-of-image marker)";
  }
}

std::string webpTruncation(const Bytes& bytes) {
  std::array<uint8_t, 8> riff{};
  if (!bytes.get(0, riff)) return {};
  const uint64_t end = uint64_t{le32(riff.data() + 4)} + 8;
  uint8_t last = 0;
  if (!bytes.get(end - 1, &last, 1)) return "the file is shorter than its RIFF header declares";
  // Every chunk within the file (an animation's frames hold chunks of their own).
  uint64_t at = 12;
  for (int walked = 0; walked < kMaxWalk && at + 8 <= end; ++walked) {
    std::array<uint8_t, 8> chunk{};
    if (!bytes.get(at, chunk)) return "the file ends inside the header of a chunk";
    const uint64_t size = le32(chunk.data() + 4);
    const std::string fourcc(reinterpret_cast<const char*>(chunk.data()), 4);
    if (size > 0 && !bytes.get(at + 8 + size - 1, &last, 1)) {
      return "the file ends inside its " + fourcc.substr(0, fourcc.find_last_not_of(' ') + 1) +
             " chunk";
    }
    at += fourcc == "ANMF" ? 8 + 16 : 8 + size + (size & 1);
  }
  return {};
}

}  // namespace

std::string findTruncation(const ByteReader& read) {
  const Bytes bytes(read);
  std::array<uint8_t, 12> magic{};
  bytes.get(0, magic);
  if (magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) return jpegTruncation(bytes);
  const bool little = std::memcmp(magic.data(), "II", 2) == 0;
  if (std::memcmp(magic.data(), "II*\0", 4) == 0 || std::memcmp(magic.data(), "MM\0*", 4) == 0) {
    return TiffWalk(bytes, little, false).truncation();
  }
  if (std::memcmp(magic.data(), "II+\0", 4) == 0 || std::memcmp(magic.data(), "MM\0+", 4) == 0) {
    return TiffWalk(bytes, little, true).truncation();
  }
  if (std::memcmp(magic.data(), "RIFF", 4) == 0 && std::memcmp(magic.data() + 8, "WEBP", 4) == 0) {
    return webpTruncation(bytes);
  }
  if (std::memcmp(magic.data(), "GIF", 3) == 0) return gifTruncation(bytes);
  if (std::memcmp(magic.data(), "\x76\x2f\x31\x01", 4) == 0) return exrTruncation(bytes);
  return {};
}

void checkPictureBudget(int64_t width, int64_t height, int64_t bytesPerPixel,
                        const std::string& what, const std::string& name,
                        const ImageReadOptions& options) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0) {
    throw ImageError(refusal(name, "the " + what + " is declared " + size + ": no picture"));
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    throw ImageError(refusal(name, "the " + what + " is declared " + size + "; at most " +
                                       std::to_string(kMaxImageSide) +
                                       " wide and tall are accepted"));
  }
  if (width * height > options.maxPixels) {
    throw ImageError(refusal(name, "the " + what + " is declared " + size + ", more than " +
                                       std::to_string(options.maxPixels) +
                                       " pixels in all (--max-pixels raises the limit)"));
  }
  const int64_t budget = options.maxPixels * kDecodeBytesPerBudgetPixel;
  if (width * height * bytesPerPixel > budget) {
    throw ImageError(refusal(name, "the " + what + " is declared " + size + " of " +
                                       std::to_string(bytesPerPixel) +
                                       " bytes each, more than the " + std::to_string(budget) +
                                       " bytes decoding may take"));
  }
}

void checkDeclaredSizes(const ByteReader& read, const std::string& name,
                        const ImageReadOptions& options) {
  const Bytes bytes(read);
  std::array<uint8_t, 12> magic{};
  bytes.get(0, magic);
  const auto starts = [&](const char* text, size_t length, size_t at = 0) {
    return std::memcmp(magic.data() + at, text, length) == 0;
  };
  // PNG: fxhost's own reader checks IHDR the same way before it allocates anything.
  if (starts("\xff\xd8\xff", 3)) {
    checkJpeg(bytes, name, options);
  } else if (starts("II*\0", 4) || starts("MM\0*", 4)) {
    TiffWalk(bytes, magic[0] == 'I', false).check(name, options);
  } else if (starts("II+\0", 4) || starts("MM\0+", 4)) {
    TiffWalk(bytes, magic[0] == 'I', true).check(name, options);
  } else if (starts("GIF", 3)) {
    // The decoder takes any file that starts so, whatever its version says.
    checkGif(bytes, name, options);
  } else if (starts("RIFF", 4) && starts("WEBP", 4, 8)) {
    checkWebp(bytes, name, options);
  } else if (starts("\x76\x2f\x31\x01", 4)) {
    checkExr(bytes, name, options);
  }
}

void checkDecodedLayout(const DecodedLayout& layout, const std::string& name,
                        const ImageReadOptions& options) {
  const int64_t width = layout.width;
  const int64_t height = layout.height;
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0 || layout.channels <= 0 || layout.depth > 1) {
    throw ImageError(refusal(name, "image of " + size + " and " + std::to_string(layout.channels) +
                                       " channels has no picture fxhost can use"));
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    throw ImageError(refusal(name, "image is " + size + "; at most " +
                                       std::to_string(kMaxImageSide) +
                                       " wide and tall are accepted"));
  }
  if (width * height > options.maxPixels) {
    throw ImageError(refusal(name, "image is " + size + ", more than " +
                                       std::to_string(options.maxPixels) +
                                       " pixels in all (--max-pixels raises the limit)"));
  }
  if (layout.tileWidth > 0 || layout.tileHeight > 0) {
    checkPictureBudget(layout.tileWidth, layout.tileHeight, layout.channels * layout.sampleBytes,
                       "tile", name, options);
  }
  const int64_t decoded = width * height * layout.channels * layout.sampleBytes;
  const int64_t budget = options.maxPixels * kDecodeBytesPerBudgetPixel;
  if (layout.channels > 64 || decoded > budget) {
    throw ImageError(refusal(name, "image is " + size + " of " + std::to_string(layout.channels) +
                                       " " + layout.sampleType + " channels, more than the " +
                                       std::to_string(budget) + " bytes decoding may take"));
  }
}

}  // namespace fxhost
