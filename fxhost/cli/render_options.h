// What `fxhost render` was asked for, shared by its still path and its video path.
#pragma once

#include <string>
#include <vector>

#include "effect_host.h"
#include "image_io.h"

namespace fxhost::cli {

struct RenderOptions {
  std::string module;
  std::string input;
  std::string output;
  std::vector<std::string> settings;
  bool allowOutOfRange = false;
  std::string format;  // empty: bgra for stills, the video path's own choice for clips
  std::string field;
  std::string downsample;
  std::string pixelAspect;
  std::string background;
  std::string origin;
  // Given at all: an empty name is a mistake, not "no file".
  bool inputGiven = false;
  bool backgroundGiven = false;
  bool outputGiven = false;
  // The still picture's own options.
  std::string maxPixels;
  bool acceptDamaged = false;  // of stills and clips: render what decodes, with a note
  std::string aspect;
  bool trim = false;
  std::string depth;
  std::string compression;
  std::string outputFormat;
  // Time and video.
  std::string time;  // of a still, for animated values: "2.5s" or a frame number
  std::string fps;   // of image sequences (and frame keys of stills), N or N/D
  bool printParams = false;
  int threads = 0;          // 0: every core
  std::string frameMemory;  // --frame-memory MB; empty: the machine's default
  bool quiet = false;
  std::string codec;
  std::string pixelFormat;                // --pix-fmt
  std::vector<std::string> codecOptions;  // --codec-opt KEY=VALUE
  std::string audioCodec;
  std::string flatten;
  std::string frames;
  bool noAudio = false;
  int detectSamples = 12;
  bool samplesGiven = false;
  std::string startNumber;  // of an output sequence's first picture
};

// The still path: one picture in, one picture out; the notes to show. Throws HostError.
std::vector<std::string> runStillRender(const RenderOptions& options);
// Clips and image sequences, in or out, go the video path.
bool isVideoJob(const RenderOptions& options);
// The exit code: 0, or 130 when interrupted. Throws HostError.
int runVideoRender(const RenderOptions& options);

// --depth: "8", "16", "half", "float", or empty for the format's default; throws UsageError.
SampleDepth parseDepth(const std::string& text);

// "N/D" or "N" of `option`; throws UsageError.
Ratio parseRatio(const std::string& option, const std::string& text);
// --max-pixels and --accept-damaged, for stills and clips alike. Throws HostError.
ImageReadOptions parseReadOptions(const RenderOptions& options);

// "25", "30000/1001": frames per second; throws HostError naming --fps.
struct FrameRate {
  long long num = 25;
  long long den = 1;
};
FrameRate parseFrameRate(const std::string& text);

}  // namespace fxhost::cli
