// fxhost's PNG writer against libpng's own row by row writing of the same picture with the same
// settings (every row filter, zlib level 6, the default strategy), in interleaved rounds
// (ratio_report.h): the two give the same bytes. Beside them, the filter choice alone, without
// deflate. A 1920x1080 RGBA picture of gradients, flat areas and noise.
//
// Run: build/release/bin/crop_bench_png [--rounds=N]
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "output_file.h"
#include "png_filters.h"
#include "png_writer.h"
#include "ratio_report.h"

namespace {

constexpr int kIterations = 3;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Divides the picture into 8 by 8 tiles of 240x135 whose kind follows the diagonal: flat, then
// noisy on every fourth row, then plain gradient. The fixed seed gives the same pixels in every
// run.
std::shared_ptr<fxhost::RgbaImage> picture() {
  auto image = std::make_shared<fxhost::RgbaImage>(fxhost::RgbaImage::blank(kWidth, kHeight));
  uint32_t noise = 1;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = image->pixel(x, y);
      // Advances for every pixel, used or not; unsigned overflow wraps by definition. The top byte
      // is taken below because the low bits of such a generator repeat quickly.
      noise = noise * 1103515245u + 12345u;
      // Pixel (500, 200) lies in tile (2, 1), whose sum 3 leaves 0, so it is flat. Pixel (300, 0)
      // lies in tile (1, 0) and is noisy.
      const bool flat = (x / 240 + y / 135) % 3 == 0;
      const bool noisy = (x / 240 + y / 135) % 3 == 1 && y % 4 == 0;
      // The gradient reaches 239 + 215 = 454 at the far corner, so the cast wraps it once past
      // 255.
      p[0] = flat ? 200 : static_cast<uint8_t>(x / 8 + y / 5);
      p[1] = flat ? 40 : static_cast<uint8_t>(noisy ? noise >> 24 : (x * y) >> 10);
      p[2] = static_cast<uint8_t>(flat ? 90 : 255 - x / 8);
      p[3] = 255;
    }
  }
  return image;
}

void sink(png_structp png, png_bytep data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

// With a null flush function libpng would fall back to its own, which treats the io pointer as a
// FILE; here it is a vector.
void noFlush(png_structp) {}

std::function<void()> libpngWriter(std::shared_ptr<fxhost::RgbaImage> image) {
  return [image] {
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. Aborting keeps a failed write from being timed
    // as a fast one.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &bytes, sink, noFlush);
    png_set_compression_level(png, 6);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A zero offset still writes an oFFs chunk, which is part of the output being compared.
    png_set_oFFs(png, info, 0, 0, PNG_OFFSET_PIXEL);
    png_write_info(png, info);
    // No filter is set, since libpng tries every one by default for 8-bit RGBA.
    for (int32_t y = 0; y < kHeight; ++y) png_write_row(png, image->pixel(0, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(bytes.data());
  };
}

std::function<void()> fxhostWriter(std::shared_ptr<fxhost::RgbaImage> image) {
  return [image] {
    // Written to /dev/null, so no disk speed enters the time; libpngWriter collects its bytes in
    // memory instead.
    fxhost::OutputFile file("/dev/null");
    fxhost::writePng(file, *image, fxhost::ImageWriteOptions{});
  };
}

std::function<void()> filtersOnly(std::shared_ptr<fxhost::RgbaImage> image) {
  return [image] {
    fxhost::RowFilter filter(static_cast<size_t>(kWidth) * 4, 4);
    const uint8_t* prior = nullptr;
    for (int32_t y = 0; y < kHeight; ++y) {
      benchmark::DoNotOptimize(filter.filter(image->pixel(0, y), prior).data());
      // PNG filters predict from the unfiltered row above, so the source row is kept, not the
      // filtered result. The first row has none and passes null.
      prior = image->pixel(0, y);
    }
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = crop::bench::takeRounds(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const auto image = picture();
  crop::bench::Rounds all;
  const std::string title = "PNG writer, 1920x1080 RGBA, level 6";
  // The goal is met when fxhost's median ratio to libpng is at most 1.0. It is only printed and
  // does not change the exit status.
  crop::bench::Table table{title, {"libpng"}, {}, {{"fxhost", "libpng", 1.0}}};
  const auto add = [&](const std::string& name, std::function<void()> body) {
    all.add(title, name, kIterations, std::move(body));
    table.cases.push_back(name);
  };
  add("libpng", libpngWriter(image));
  add("fxhost", fxhostWriter(image));
  add("filter choice only", filtersOnly(image));
  // The table is copied into the list here, so every case must have been added by now.
  crop::bench::runRounds(all, {table}, rounds, "libpng's writer");
  benchmark::Shutdown();
  return 0;
}
