/*
 * Translates picture rows, counted from the top, into memory rows. Only row() and rowBytes() deal
 * with the direction; record() and the packed copies build on them. The three static helpers must
 * agree on which rows a field holds.
 */
#include "frame_memory.h"

#include <cstring>

namespace crop::fuzz {

FrameMemory::FrameMemory(int32_t width, int32_t height, int32_t paddingBytes, bool bottomUp)
    : memory_(width, height, fxhost::PixelMemoryOptions{true, paddingBytes}), bottomUp_(bottomUp) {}

// Bottom-up with height 4, picture row 0 is memory row 3.
uint8_t* FrameMemory::row(int32_t k) { return memory_.row(bottomUp_ ? height() - 1 - k : k); }

const uint8_t* FrameMemory::row(int32_t k) const {
  return memory_.row(bottomUp_ ? height() - 1 - k : k);
}

int32_t FrameMemory::rowBytes() const {
  return bottomUp_ ? -memory_.rowBytes() : memory_.rowBytes();
}

// Of 5 rows, field 1 gets 0, 2 and 4, the other field 1 and 3.
int32_t FrameMemory::fieldHeight(int32_t frameHeight, int32_t field) {
  if (field == 0) return frameHeight;
  return field == 1 ? (frameHeight + 1) / 2 : frameHeight / 2;
}

int32_t FrameMemory::pictureRow(int32_t field, int32_t r) {
  if (field == 0) return r;
  return field == 1 ? 2 * r : 2 * r + 1;
}

bool FrameMemory::inField(int32_t field, int32_t k) {
  if (field == 0) return true;
  return field == 1 ? k % 2 == 0 : k % 2 == 1;
}

PixelBuffer FrameMemory::record(int32_t field) const {
  const int32_t h = fieldHeight(height(), field);
  // Doubling keeps the sign, so -16 becomes -32.
  const int32_t stride = field == 0 ? rowBytes() : 2 * rowBytes();
  const int32_t first = field == 0 || field == 1 ? 0 : 1;
  // The odd field of a one-row frame is empty; row(1) would not exist, hence null.
  void* data = h > 0 ? const_cast<uint8_t*>(row(first)) : nullptr;
  return {data, stride, width(), h};
}

std::vector<uint8_t> FrameMemory::pixels() const {
  const size_t packedRow = static_cast<size_t>(width()) * 4;
  std::vector<uint8_t> packed(packedRow * static_cast<size_t>(height()));
  for (int32_t k = 0; k < height(); ++k) {
    // Copied row by row, because padding or a negative stride separates the rows.
    std::memcpy(packed.data() + packedRow * static_cast<size_t>(k), row(k), packedRow);
  }
  return packed;
}

void FrameMemory::setPixels(const std::vector<uint8_t>& packed) {
  const size_t packedRow = static_cast<size_t>(width()) * 4;
  for (int32_t k = 0; k < height(); ++k) {
    std::memcpy(row(k), packed.data() + packedRow * static_cast<size_t>(k), packedRow);
  }
}

}  // namespace crop::fuzz
