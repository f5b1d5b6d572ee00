/*
 * Turns calls of the image library's C entry points into lines of text held by the one live
 * LibraryRecord. An entry point formats its arguments and hands them to record(), which joins them
 * and adds the line through activeRecord; the constructor sets that pointer and the destructor
 * clears it. A test has to name its memory before it renders, as addresses become text at the
 * moment of the call.
 */
#include "recording_image_library.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "rastermill.h"

namespace {

// The library's entry points take no context: they find the record through this.
crop::test::LibraryRecord* activeRecord = nullptr;

// "name(first, second, ...)"
void record(const char* name, std::initializer_list<std::string> arguments) {
  if (activeRecord == nullptr) return;
  std::string call = name;
  call += '(';
  for (const std::string& argument : arguments) {
    // The opening parenthesis is the last character only before the first argument, which takes no
    // comma.
    if (call.back() != '(') call += ", ";
    call += argument;
  }
  call += ')';
  activeRecord->add(std::move(call));
}

std::string address(const void* value) {
  // The argument list is built before record() looks at activeRecord, so the null check is needed
  // here too.
  return activeRecord != nullptr ? activeRecord->addressText(value) : "";
}

// One overload for each integer type the entry points take, so that no value is narrowed on its
// way to text.
std::string number(int32_t value) { return std::to_string(value); }
std::string number(int64_t value) { return std::to_string(value); }
std::string number(uint64_t value) { return std::to_string(value); }

// Nine significant digits give every float back exactly.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string pair(RM_FloatPair value) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.9g, %.9g)", static_cast<double>(value.x),
                static_cast<double>(value.y));
  return text;
}

std::string truth(bool value) { return value ? "true" : "false"; }

}  // namespace

namespace crop::test {

LibraryRecord::LibraryRecord() {
  // Two live records would share one pointer: the second would take the calls meant for the first,
  // and its end would cut the first one off.
  if (activeRecord != nullptr) std::abort();
  activeRecord = this;
}

LibraryRecord::~LibraryRecord() { activeRecord = nullptr; }

void LibraryRecord::name(const char* name, const void* memory, size_t bytes) {
  // The name is kept as a pointer, so its text must outlive the record.
  regions_.push_back({name, static_cast<const unsigned char*>(memory), bytes});
}

std::string LibraryRecord::addressText(const void* address) const {
  if (address == nullptr) return "null";
  const auto* byte = static_cast<const unsigned char*>(address);
  for (const Region& region : regions_) {
    // The end counts as inside, and the first region that matches wins. Row 1079 of an image named
    // out with 7680 row bytes reads out+8286720, which is 1079 * 7680.
    if (byte >= region.begin && byte <= region.begin + region.bytes) {
      std::string text = region.name;
      text += '+';
      text += std::to_string(byte - region.begin);
      return text;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

}  // namespace crop::test

extern "C" int32_t RM_FillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width,
                                               int32_t height, int32_t formatCode) {
  record("RM_FillWithTransparentBlack",
         {address(data), number(rowBytes), number(width), number(height), number(formatCode)});
  // Reporting success lets the render carry on as after a real call, though no pixel changes.
  return RM_OK;
}

extern "C" int32_t RM_CopyMemory(void* destination, const void* source, int64_t byteCount) {
  record("RM_CopyMemory", {address(destination), address(source), number(byteCount)});
  return RM_OK;
}

extern "C" int32_t RM_Motion(const void* src, int32_t srcRowBytes, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcFormat, int32_t srcFieldMode,
                             const void* srcReserved, void* dst, int32_t dstRowBytes,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstFormat,
                             int32_t dstFieldMode, int32_t reserved14, int32_t reserved15,
                             RM_FloatPair dstOrigin, RM_FloatPair srcOrigin, RM_FloatPair scale,
                             uint64_t reserved19, float reserved20, bool reserved21,
                             uint64_t reserved22, bool reserved23, int32_t fieldMode,
                             int32_t reserved25, bool reserved26) {
  record("RM_Motion",
         {address(src),         number(srcRowBytes),  number(srcWidth),     number(srcHeight),
          number(srcFormat),    number(srcFieldMode), address(srcReserved), address(dst),
          number(dstRowBytes),  number(dstWidth),     number(dstHeight),    number(dstFormat),
          number(dstFieldMode), number(reserved14),   number(reserved15),   pair(dstOrigin),
          pair(srcOrigin),      pair(scale),          number(reserved19),   number(reserved20),
          truth(reserved21),    number(reserved22),   truth(reserved23),    number(fieldMode),
          number(reserved25),   truth(reserved26)});
  return RM_OK;
}
