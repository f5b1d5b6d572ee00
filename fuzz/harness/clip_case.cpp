// A clip opened as `fxhost render -i` opens it: the still checks on its bytes, FFmpeg's container,
// the declared stream sizes, the probe and the decoder, all held to a small budget; then its first
// few frames. The first byte names the file's extension (some demuxers weigh it when probing); the
// rest is the file.
//
// What must hold: opening either gives a video stream within the budget or throws VideoError
// naming the file; the frames read have the stream's size; nothing else escapes.
#include <string>

#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "media_file.h"
#include "video_io.h"

extern "C" {
#include <libavutil/log.h>
}

namespace crop::fuzz {

namespace {

constexpr int64_t kFuzzPixelBudget = int64_t{1} << 16;
constexpr int kFramesRead = 3;
constexpr const char* kExtensions[] = {".mkv", ".mov", ".mp4", ".avi", ".y4m",
                                       ".nut", ".ts",  ".gif", ".webm"};

std::string checkStream(const fxhost::VideoReader& reader) {
  const fxhost::VideoStreamInfo& info = reader.info();
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > kFuzzPixelBudget) {
    return "opened a stream of " + std::to_string(info.width) + " x " +
           std::to_string(info.height) + " pixels";
  }
  return "";
}

}  // namespace

std::string runClipCase(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  FuzzBytes bytes(data, size);
  const char* extension = kExtensions[bytes.pick(std::size(kExtensions))];
  const size_t skip = size > 0 ? 1 : 0;
  const std::string path = writeScratchFile(data + skip, size - skip, extension);
  if (path.empty()) return "cannot write the scratch file";
  try {
    fxhost::VideoReadLimits limits;
    limits.maxPixels = kFuzzPixelBudget;
    fxhost::VideoReader reader(path, 1, true, limits);
    std::string failure = checkStream(reader);
    if (!failure.empty()) return failure;
    fxhost::DemuxedItem item;
    for (int frames = 0; frames < kFramesRead && reader.next(item);) {
      if (!item.frame) continue;
      ++frames;
      if (item.frame->width != reader.info().width || item.frame->height != reader.info().height) {
        return "a frame of " + std::to_string(item.frame->width) + " x " +
               std::to_string(item.frame->height) + " in a stream of " +
               std::to_string(reader.info().width) + " x " + std::to_string(reader.info().height);
      }
    }
  } catch (const fxhost::VideoError& error) {
    const std::string message = error.what();
    if (message.find("'" + path + "'") == std::string::npos) {
      return "refused with a message that does not name the file: \"" + message + "\"";
    }
  } catch (const std::exception& error) {
    return std::string("threw something other than VideoError: ") + error.what();
  }
  return "";
}

}  // namespace crop::fuzz
