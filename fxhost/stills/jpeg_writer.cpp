#include "jpeg_writer.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <vector>

#include "composite.h"
#include "image_codecs.h"
#include "interruption.h"

namespace fxhost {

namespace {

// OpenImageIO's default quality.
constexpr int kQuality = 98;
// Rows go to libjpeg in bands of about this many bytes, with a look at the interrupt flag between.
constexpr size_t kBandBytes = size_t{4} << 20;
constexpr size_t kBufferBytes = size_t{64} << 10;
// What one APP2 marker holds of a colour profile. OpenImageIO's writer copies the wrong bytes into
// every marker after the first; a profile that needs more than one goes to it, as before.
constexpr size_t kProfileBytesInOneMarker = 65519;
// The Exif block OpenImageIO writes into every JPEG: a little-endian TIFF header and an empty IFD.
constexpr JOCTET kEmptyExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0,
                                 8,   0,   0,   0,   0, 0, 0,   0,   0,  0};

// libjpeg reports errors by longjmp: what must survive the jump lives here.
struct WriteContext {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  bool created = false;
  char libjpegMessage[JMSG_LENGTH_MAX] = {};
  OutputFile* file = nullptr;
  // The output's first failure, reported once libjpeg is done: no exception crosses libjpeg.
  std::exception_ptr failure;
  std::vector<JOCTET> buffer;
  std::vector<JSAMPLE> rows;  // a band of RGB rows
  std::vector<JSAMPROW> rowPointers;

  ~WriteContext() {
    if (created) jpeg_destroy_compress(&info);
  }
};

WriteContext& contextOf(j_common_ptr common) {
  return *static_cast<WriteContext*>(common->client_data);
}

[[noreturn]] void onError(j_common_ptr common) {
  WriteContext& context = contextOf(common);
  (*common->err->format_message)(common, context.libjpegMessage);
  std::longjmp(context.jump, 1);
}

void onMessage(j_common_ptr) {}

void send(WriteContext& context, size_t size) {
  if (context.failure || size == 0) return;
  try {
    context.file->write(context.buffer.data(), size);
  } catch (...) {
    context.failure = std::current_exception();
  }
}

void onStart(j_compress_ptr info) {
  WriteContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  context.destination.next_output_byte = context.buffer.data();
  context.destination.free_in_buffer = context.buffer.size();
}

boolean onFull(j_compress_ptr info) {
  WriteContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  send(context, context.buffer.size());
  onStart(info);
  return TRUE;
}

void onEnd(j_compress_ptr info) {
  WriteContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  send(context, context.buffer.size() - context.destination.free_in_buffer);
}

// The settings and markers OpenImageIO's writer gives; false when libjpeg stopped.
bool writeHeader(WriteContext& context, const RgbaImage& image, const ImageWriteOptions& options) {
  if (setjmp(context.jump)) return false;
  jpeg_create_compress(&context.info);
  context.created = true;
  context.info.dest = &context.destination;
  context.info.image_width = static_cast<JDIMENSION>(image.width);
  context.info.image_height = static_cast<JDIMENSION>(image.height);
  context.info.input_components = 3;
  context.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&context.info);
  jpeg_set_quality(&context.info, kQuality, TRUE);
  jpeg_start_compress(&context.info, TRUE);
  jpeg_write_marker(&context.info, JPEG_APP0 + 1, kEmptyExif, sizeof kEmptyExif);
  if (options.metadata != nullptr && !options.metadata->iccProfile.empty()) {
    jpeg_write_icc_profile(&context.info, options.metadata->iccProfile.data(),
                           static_cast<unsigned int>(options.metadata->iccProfile.size()));
  }
  return !context.failure;
}

// Rows [first, end), flattened into context.rows beforehand; false when libjpeg stopped or the
// output failed.
bool writeRows(WriteContext& context, int count) {
  if (setjmp(context.jump)) return false;
  JDIMENSION done = 0;
  while (done < static_cast<JDIMENSION>(count)) {
    done += jpeg_write_scanlines(&context.info, context.rowPointers.data() + done,
                                 static_cast<JDIMENSION>(count) - done);
  }
  return !context.failure;
}

bool writeEnd(WriteContext& context) {
  if (setjmp(context.jump)) return false;
  jpeg_finish_compress(&context.info);
  return !context.failure;
}

// Straight alpha over the flat colour, rounded as OpenImageIO's path rounds it.
void flattenRows(const uint8_t* in, uint8_t* out, size_t pixels, FlatColor color) {
  const unsigned red = color[0], green = color[1], blue = color[2];
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const unsigned a = in[3];
    out[0] = static_cast<uint8_t>((in[0] * a + red * (255 - a) + 127) / 255);
    out[1] = static_cast<uint8_t>((in[1] * a + green * (255 - a) + 127) / 255);
    out[2] = static_cast<uint8_t>((in[2] * a + blue * (255 - a) + 127) / 255);
  }
}

}  // namespace

bool jpegWriterTakes(const std::string& format, const ImageWriteOptions& options) {
  if (format != "jpg" && format != "jpeg") return false;
  if (options.depth != SampleDepth::kDefault && options.depth != SampleDepth::k8) return false;
  if (options.compression) return false;
  const ImageMetadata* metadata = options.metadata;
  if (metadata == nullptr) return true;
  return metadata->iccProfile.size() <= kProfileBytesInOneMarker && !metadata->xResolution &&
         !metadata->yResolution && metadata->resolutionUnit.empty();
}

void writeJpeg(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options) {
  const std::string& path = file.path();
  checkInterrupted();
  WriteContext context;
  context.file = &file;
  context.info.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = onError;
  context.errors.output_message = onMessage;
  context.info.client_data = &context;
  context.buffer.resize(kBufferBytes);
  context.destination.init_destination = onStart;
  context.destination.empty_output_buffer = onFull;
  context.destination.term_destination = onEnd;
  const size_t width = static_cast<size_t>(image.width);
  const size_t rowBytes = width * 3;
  const int band =
      static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(image.height)));
  context.rows.resize(rowBytes * static_cast<size_t>(band));
  context.rowPointers.resize(static_cast<size_t>(band));
  for (int i = 0; i < band; ++i) {
    context.rowPointers[static_cast<size_t>(i)] = context.rows.data() + rowBytes * size_t(i);
  }

  bool written = writeHeader(context, image, options);
  for (int y = 0; written && y < image.height; y += band) {
    const int end = std::min(image.height, y + band);
    flattenRows(image.pixel(0, y), context.rows.data(), width * static_cast<size_t>(end - y),
                options.flatten);
    written = writeRows(context, end - y);
    if (written) checkInterrupted();
  }
  written = written && writeEnd(context);
  if (context.failure) std::rethrow_exception(context.failure);
  if (!written) throw ImageError(cannotWrite(path, context.libjpegMessage));
  if (options.notice != nullptr && hasTransparency(image)) {
    *options.notice = "jpeg has no alpha: the picture was composited over the --flatten colour";
  }
  checkInterrupted();
}

}  // namespace fxhost
