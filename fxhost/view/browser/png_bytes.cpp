#include "png_bytes.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "host_error.h"

namespace fxhost {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp out of here: nothing in this frame has a destructor.
bool writeWithLibpng(png_structp png, png_infop info, const RgbaImage& image,
                     const png_const_bytep* rows, std::string* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows), static_cast<png_uint_32>(image.height));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string encodePng(const RgbaImage& image) {
  std::vector<png_const_bytep> rows(static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) rows[static_cast<size_t>(y)] = image.pixel(0, y);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw HostError("cannot encode a PNG picture: out of memory");
  }
  const bool written = writeWithLibpng(png, info, image, rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!written) {
    throw HostError("cannot encode a PNG picture of " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " pixels");
  }
  return out;
}

}  // namespace fxhost
