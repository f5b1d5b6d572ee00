// fxhost render's still path: one frame of a still picture (or the built-in picture) through the
// module's render on the strict host, with the parameter values and host settings given on the
// command line, into a still picture.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "animation.h"
#include "composite.h"
#include "crop_framing.h"
#include "default_image.h"
#include "host_error.h"
#include "host_session.h"
#include "image_io.h"
#include "json_report.h"
#include "module_loader.h"
#include "module_option.h"
#include "number_text.h"
#include "output_checks.h"
#include "param_values.h"
#include "pixel_buffers.h"
#include "render_job.h"
#include "render_options.h"
#include "signal_scope.h"
#include "strict_host.h"

namespace fxhost::cli {

namespace {

// How the rendered picture becomes a file.
struct StillOutput {
  bool trim = false;
  std::optional<FlatColor> flatten;
  ImageWriteOptions write;
};

// A whole number of the text, all of it, within 32 bits (and a little); false for anything else.
bool parseInteger(const std::string& text, int64_t& value) {
  return readWholeNumber(text, value) && value >= -(int64_t{1} << 32) &&
         value <= (int64_t{1} << 32);
}

}  // namespace

// "N/D" or "N".
Ratio parseRatio(const std::string& option, const std::string& text) {
  const size_t slash = text.find('/');
  int64_t num = 0;
  int64_t den = 1;
  const bool parsed = slash == std::string::npos
                          ? parseInteger(text, num)
                          : parseInteger(text.substr(0, slash), num) &&
                                parseInteger(text.substr(slash + 1), den) &&
                                text[slash + 1] != '-' && text[slash + 1] != '+';
  if (!parsed || num < INT32_MIN || num > INT32_MAX || den <= 0 || den > UINT32_MAX) {
    throw UsageError(option + " '" + text + "': expected a ratio N/D such as 1/2");
  }
  return {static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

namespace {

void applyHostOptions(const RenderOptions& options, RenderSettings& settings) {
  settings.format = options.format == "vuya" ? PIXEL_FORMAT_VUYA : PIXEL_FORMAT_BGRA;
  // A still has one frame: auto and none both mean the whole frame.
  if (options.field == "upper") settings.fields = FieldOrder::kUpperFirst;
  if (options.field == "lower") settings.fields = FieldOrder::kLowerFirst;
  if (!options.downsample.empty()) {
    const size_t comma = options.downsample.find(',');
    settings.downsampleX = parseRatio("--downsample", options.downsample.substr(0, comma));
    settings.downsampleY = comma == std::string::npos
                               ? settings.downsampleX
                               : parseRatio("--downsample", options.downsample.substr(comma + 1));
  }
  if (!options.pixelAspect.empty()) {
    settings.pixelAspect = parseRatio("--pixel-aspect", options.pixelAspect);
  }
  if (!options.origin.empty()) {
    const size_t comma = options.origin.find(',');
    int64_t x = 0;
    int64_t y = 0;
    if (comma == std::string::npos || !parseInteger(options.origin.substr(0, comma), x) ||
        !parseInteger(options.origin.substr(comma + 1), y)) {
      throw UsageError("--origin '" + options.origin +
                       "': expected X,Y in whole pixels, such as 16,8");
    }
    if (x < 0 || y < 0) {
      throw UsageError("--origin '" + options.origin +
                       "': the margins X and Y are 0 or more (the layer cannot start left of or "
                       "above the buffer)");
    }
    if (x > INT32_MAX || y > INT32_MAX) {
      throw UsageError("--origin '" + options.origin + "': too large");
    }
    settings.originX = static_cast<int32_t>(x);
    settings.originY = static_cast<int32_t>(y);
  }
}

// A write past a buffer hits a guard page; say so instead of dying silently.
extern "C" void onMemoryFault(int) {
  static const char kMessage[] =
      "fxhost render: the effect crashed with a memory fault during its render (an access "
      "outside its pixel buffers hits a guard page); nothing written\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(EXIT_FAILURE);
}

// For the length of the effect's render.
class MemoryFaultReport {
 public:
  MemoryFaultReport() : signals_(onMemoryFault, {SIGSEGV, SIGBUS}) {}

 private:
  SignalScope signals_;
};

void expectOk(int32_t result, const char* command, CheckedSession& session) {
  if (result == kResultOk) return;
  std::string message = std::string(command) + " returned " + std::to_string(result);
  const std::string text = returnMessageText(session.output());
  if (!text.empty()) message += " (\"" + text + "\")";
  throw HostError("the effect's " + message);
}

struct StillTime {
  Rational seconds;
  Rational frameRate{25, 1};
};

// --time as seconds ("2.5s") or a frame number at --fps.
StillTime stillTime(const RenderOptions& options) {
  StillTime time;
  if (!options.fps.empty()) {
    const FrameRate rate = parseFrameRate(options.fps);
    time.frameRate = {rate.num, rate.den};
  }
  if (options.time.empty()) return time;
  std::string text = options.time;
  const bool seconds = text.back() == 's';
  if (seconds) text.pop_back();
  try {
    const Rational value = parseDecimal(text);
    if (value.num < 0 || (!seconds && value.den != 1)) throw ParamValueError(text);
    time.seconds = seconds ? value : Rational{value.num * time.frameRate.den, time.frameRate.num};
  } catch (const ParamValueError&) {
    throw UsageError("--time '" + options.time + "': expected seconds (2.5s) or a frame number");
  }
  return time;
}

// The values of the frame at the still's time, one line on stdout.
void printParams(CheckedSession& session, const RenderOptions& options) {
  std::string line = "frame 0 t=" + options.time;
  for (size_t i = 0; i < session.declaredParams().size(); ++i) {
    const DeclaredParam& param = session.declaredParams()[i];
    line += "  " + paramDisplayName(param) + "=" +
            storedValueText(param, session.params()[i + 1]->u.value);
  }
  std::cout << line << '\n';
}

}  // namespace

SampleDepth parseDepth(const std::string& text) {
  if (text.empty()) return SampleDepth::kDefault;
  if (text == "8") return SampleDepth::k8;
  if (text == "16") return SampleDepth::k16;
  if (text == "half") return SampleDepth::kHalf;
  if (text == "float") return SampleDepth::kFloat;
  throw UsageError("--depth '" + text + "': expected 8, 16, half or float");
}

namespace {

// Everything about the output that can be wrong is found before the module is loaded.
StillOutput parseStillOutput(const RenderOptions& options) {
  StillOutput output;
  output.trim = options.trim;
  if (!options.flatten.empty()) {
    output.flatten = asUsage([&] { return parseFlatColor("--flatten", options.flatten); });
  }
  output.write.flatten = output.flatten.value_or(FlatColor{0, 0, 0});
  output.write.depth = parseDepth(options.depth);
  output.write.format = options.outputFormat;
  if (!options.compression.empty()) {
    output.write.compression = static_cast<int>(
        parseWholeOption("--compression", options.compression, 0, 9, "a zlib level, 0 to 9"));
  }
  try {
    checkOutputFormat(options.output, output.write);
  } catch (const ImageError& error) {
    throw UsageError(error.what());
  }
  return output;
}

}  // namespace

ImageReadOptions parseReadOptions(const RenderOptions& options) {
  ImageReadOptions read;
  read.acceptDamaged = options.acceptDamaged;
  if (!options.maxPixels.empty()) {
    read.maxPixels = parseWholeOption("--max-pixels", options.maxPixels, 1,
                                      int64_t{kMaxImageSide} * kMaxImageSide,
                                      "a whole number of pixels, such as 5e8");
  }
  return read;
}

namespace {

// The module loaded, set up, given the values at the still's time and asked for one frame, as a
// host does; what it broke is an error. The frame is the module's, untouched. With
// --print-params and no -o, the values are printed and nothing is rendered (an empty picture).
RgbaImage renderThroughModule(const RenderOptions& options, RgbaImage layer,
                              const RenderSettings& settings, std::vector<std::string>& notes) {
  CheckedSession session(LoadedModule::load(modulePathOrDefault(options.module)));
  const int32_t setupResult = session.globalSetup();
  if (setupResult != kResultOk) {
    // What a failed setup leaves behind is the failure already reported.
    (void)session.checkLeaks();
    expectOk(setupResult, "global setup", session);
  }
  RgbaImage rendered;
  try {
    expectOk(session.paramSetup(), "parameter setup", session);
    const StillTime time = stillTime(options);
    for (const AnimatedParam& param :
         parseSettingTexts(settingTexts(options, {layer.width, layer.height}, settings.pixelAspect,
                                        session.declaredParams(), notes),
                           session.declaredParams(), options.allowOutOfRange, time.frameRate)) {
      session.setParamValue(param.index, param.valueAt(time.seconds, time.frameRate));
    }
    if (options.printParams) {
      printParams(session, options);
      if (options.output.empty()) {
        session.globalTeardown();
        (void)session.checkLeaks();
        return {};
      }
    }
    const MemoryFaultReport report;
    // Given up: the layer's memory goes once the calls are done.
    rendered = renderImage(session, std::move(layer), settings, CheckedFrames());
  } catch (...) {
    // The effect is shut down as a host would before it reports; only the first error counts.
    session.globalTeardown();
    (void)session.checkLeaks();
    throw;
  }
  expectOk(session.globalTeardown(), "global teardown", session);
  std::vector<std::string> faults = session.faults();
  for (auto& leak : session.checkLeaks()) {
    if (std::find(faults.begin(), faults.end(), leak) == faults.end()) {
      faults.push_back(std::move(leak));
    }
  }
  if (!faults.empty()) {
    throw HostError("the effect misused the host: " + faults.front() +
                    (faults.size() > 1 ? " (and " + std::to_string(faults.size() - 1) + " more)"
                                       : std::string()));
  }
  return rendered;
}

// The host's composite after the module: the kept region only, then over a colour.
void finishStill(RgbaImage& picture, const StillOutput& output) {
  if (output.trim) trimToKept(picture);
  if (output.flatten) flattenOver(picture, *output.flatten);
}

void checkFileName(const char* option, const std::string& path, bool given) {
  if (given && path.empty()) {
    throw UsageError(std::string(option) + ": the file name is empty");
  }
}

}  // namespace

std::vector<std::string> runStillRender(const RenderOptions& options) {
  checkFileName("-i", options.input, options.inputGiven);
  checkFileName("--background", options.background, options.backgroundGiven);
  checkFileName("-o", options.output, options.outputGiven);
  if (!options.outputGiven && !options.printParams) {
    throw UsageError("-o names the picture to write");
  }
  if (!options.frames.empty() || !options.codec.empty() || options.noAudio ||
      options.threads != 0 || !options.startNumber.empty() || !options.pixelFormat.empty() ||
      !options.codecOptions.empty() || !options.audioCodec.empty() ||
      !options.frameMemory.empty()) {
    throw UsageError(
        "--frames, --codec, --pix-fmt, --codec-opt, --audio-codec, --no-audio, --threads, "
        "--frame-memory and --start-number apply to clips and sequences (a still renders once, "
        "on one thread)");
  }
  if (options.samplesGiven) {
    throw UsageError("--samples counts the frames --set auto looks at in a clip");
  }
  if (options.input == "-" && options.background == "-") {
    throw UsageError("-i - and --background -: standard input can be read only once");
  }
  refuseOutputOverInput(options.output, {options.input, options.background});
  const StillOutput output = parseStillOutput(options);
  ImageReadOptions read = parseReadOptions(options);
  std::string damage;
  read.damage = &damage;
  RenderSettings settings;
  applyHostOptions(options, settings);

  std::vector<std::string> notes;
  ImageMetadata metadata;
  RgbaImage layer = options.inputGiven ? readImage(options.input, read, &metadata) : defaultImage();
  if (!damage.empty()) notes.push_back(damage);
  damage.clear();
  if (options.backgroundGiven) settings.background = readImage(options.background, read);
  if (!damage.empty()) notes.push_back(damage);
  // Refused before the module is even loaded.
  checkRenderSettings(layer, settings);

  RgbaImage picture = renderThroughModule(options, std::move(layer), settings, notes);
  if (options.output.empty()) return notes;
  finishStill(picture, output);
  std::string notice;
  ImageWriteOptions write = output.write;
  write.metadata = &metadata;
  write.notice = &notice;
  writeImage(options.output, picture, write);
  if (!notice.empty()) notes.push_back(notice);
  return notes;
}

}  // namespace fxhost::cli
