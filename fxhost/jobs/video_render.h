// A clip or an image sequence rendered through the module: frames decoded in order, rendered on
// a pool of threads (one loaded module; each thread its own session, since the module keeps no
// state of its own), and written in order. The output is the same for any number of threads. The
// production path: no strict host, no guard pages, no copies beyond the colour conversions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "animation.h"
#include "effect_host.h"
#include "image_io.h"
#include "module_loader.h"
#include "render_call.h"
#include "sequence_io.h"

namespace fxhost {

enum class FieldChoice { kAuto, kUpper, kLower, kNone };

struct VideoJob {
  std::string input;                  // a video file or a sequence pattern
  std::string output;                 // likewise
  std::optional<PixelFormat> format;  // unset: vuya where that converts nothing, else bgra
  FieldChoice fields = FieldChoice::kAuto;
  std::optional<Ratio> pixelAspect;  // unset: the clip's sample aspect ratio (1/1 for sequences)
  std::string codec;
  std::string pixelFormat;                                        // empty: the writer's choice
  std::vector<std::pair<std::string, std::string>> codecOptions;  // KEY, VALUE
  std::string audioCodec;
  std::optional<std::array<uint8_t, 3>> flatten;  // composite over it (always when no alpha)
  bool keepOtherStreams = true;
  int threads = 1;
  // Frames larger than this are refused from the header (of a clip, or a sequence's files).
  int64_t maxPixels = int64_t{1} << 27;
  // Damaged or cut-short input renders what can be decoded, with a note, instead of failing.
  bool acceptDamaged = false;
  // Bytes the frames may hold: workers' buffers, codec threads, frames in flight. Threads past
  // what fits are not started (with a note). 0: the machine's default (defaultFrameBudget).
  int64_t frameBudget = 0;
  std::optional<FrameRange> frames;
  Rational sequenceRate{25, 1};  // of image sequences
  ImageReadOptions imageRead;    // a sequence's pictures in: the pixel budget
  ImageWriteOptions imageWrite;  // a sequence's pictures out: depth, compression
  // The first output picture's number, the rest following; unset: the input's own numbers.
  std::optional<int64_t> startNumber;
  std::vector<AnimatedParam> params;
  // Frame by frame values only: nothing is rendered or written.
  bool printParamsOnly = false;
};

struct VideoProgress {
  int64_t framesDone = 0;
  int64_t framesTotal = 0;  // 0 when not known
};

struct VideoReport {
  int64_t frames = 0;
  int threads = 0;     // the workers allowed: fewer than asked when the frame budget is smaller
  int threadsRun = 0;  // of those, the ones that started: as many as kept up with the reader
  bool cancelled = false;
};

struct VideoCallbacks {
  std::function<void(const std::string&)> note;        // what was decided: colour, alpha, fields
  std::function<void(const VideoProgress&)> progress;  // after each frame written
  std::function<void(const std::string&)> paramLine;   // --print-params, one line per frame
  const std::atomic<bool>* cancel = nullptr;
};

// Writes to a temporary name beside the output and renames it into place at the end; on an
// error or a cancel nothing of the output is left. Throws HostError.
VideoReport renderVideo(EffectMainFunction entryPoint, const VideoJob& job,
                        const VideoCallbacks& callbacks);

}  // namespace fxhost
