// fxhost render: one frame of a still picture (or the built-in picture) through the module's
// render, with the parameter values and host settings given on the command line, into a still
// picture. The framing conveniences (pixel values, --aspect, --trim, --flatten) are the host's:
// they work out parameter values before the call or composite its result after it. Clips and
// image sequences take the video path (video_render_command.cpp).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "animation.h"
#include "command_registry.h"
#include "composite.h"
#include "crop_params.h"
#include "default_image.h"
#include "host_error.h"
#include "host_session.h"
#include "image_io.h"
#include "json_report.h"
#include "module_loader.h"
#include "module_option.h"
#include "number_text.h"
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

SampleDepth parseDepth(const std::string& text) {
  if (text.empty()) return SampleDepth::kDefault;
  if (text == "8") return SampleDepth::k8;
  if (text == "16") return SampleDepth::k16;
  if (text == "half") return SampleDepth::kHalf;
  if (text == "float") return SampleDepth::kFloat;
  throw UsageError("--depth '" + text + "': expected 8, 16, half or float");
}

// Everything about the output that can be wrong is found before the module is loaded.
StillOutput parseStillOutput(const RenderOptions& options) {
  StillOutput output;
  output.trim = options.trim;
  if (!options.flatten.empty()) output.flatten = parseFlatColor("--flatten", options.flatten);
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

ImageReadOptions parseReadOptions(const RenderOptions& options) {
  ImageReadOptions read;
  if (!options.maxPixels.empty()) {
    read.maxPixels = parseWholeOption("--max-pixels", options.maxPixels, 1,
                                      int64_t{kMaxImageSide} * kMaxImageSide,
                                      "a whole number of pixels, such as 5e8");
  }
  return read;
}

// The crop parameters measured across the layer's width (Left, Right) or down its height.
std::optional<int32_t> layerSideFor(const std::string& name, const RgbaImage& layer) {
  if (name == "Left" || name == "Right") return layer.width;
  if (name == "Top" || name == "Bottom") return layer.height;
  return std::nullopt;
}

const DeclaredParam* declaredNamed(const std::vector<DeclaredParam>& declared,
                                   const std::string& name) {
  for (const DeclaredParam& param : declared) {
    if (paramDisplayName(param) == name) return &param;
  }
  return nullptr;
}

// A percentage to the control's shown decimals, as decimal text.
std::string percentText(double percent, int precision) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(std::clamp(precision, 0, 10));
  text << percent;
  return text.str();
}

// "Left=120px" as the percentage the control stores, with the line that tells the user so.
std::string pixelsToPercent(const std::string& text, const std::vector<DeclaredParam>& declared,
                            const RgbaImage& layer, std::vector<std::string>& notes) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || text.size() < equals + 3 ||
      text.compare(text.size() - 2, 2, "px") != 0) {
    return text;
  }
  const std::string name = text.substr(0, equals);
  const std::string number = text.substr(equals + 1, text.size() - equals - 3);
  const DeclaredParam* param = declaredNamed(declared, name);
  const std::optional<int32_t> side = layerSideFor(name, layer);
  if (param == nullptr || !side || param->record.paramType != kParamTypeFixedSlider) {
    throw UsageError("--set '" + text + "': only Left, Top, Right and Bottom take pixels");
  }
  double pixels = 0;
  if (!readNumber(number, pixels)) {
    throw UsageError("--set '" + text + "': '" + number + "' is not a number of pixels");
  }
  // To the control's stored 16.16 precision, not its shown decimals: 120px stays 120 pixels.
  const std::string percent = percentText(pixels * 100.0 / *side, 10);
  Fixed stored = 0;
  try {
    stored = parseFixed(percent);
  } catch (const ParamValueError&) {
    throw UsageError("--set '" + text + "': too large");
  }
  std::ostringstream back;
  back.precision(10);
  back << static_cast<double>(stored) / 65536.0;
  notes.push_back(name + "=" + number + "px is " + back.str() + " % of the layer's " +
                  std::to_string(*side) + " pixels");
  return name + "=" + percent;
}

// "16:9" as the four crop values that centre the largest region of that shape in the layer, the
// shape measured in displayed pixels (the pixel aspect ratio applied).
std::vector<std::string> aspectSettings(const std::string& text, const RgbaImage& layer,
                                        Ratio pixelAspect,
                                        const std::vector<DeclaredParam>& declared) {
  const size_t colon = text.find(':');
  double w = 0;
  double h = 0;
  if (colon == std::string::npos || !readNumber(text.substr(0, colon), w) ||
      !readNumber(text.substr(colon + 1), h) || !(w > 0) || !(h > 0)) {
    throw UsageError("--aspect '" + text + "': expected W:H above 0, such as 16:9 or 2.39:1");
  }
  const double shown = static_cast<double>(pixelAspect.num) / pixelAspect.den;
  const double layerShape = layer.width * shown / layer.height;
  const double want = w / h;
  double keptWidth = layer.width;
  double keptHeight = layer.height;
  if (layerShape > want) {
    keptWidth = layer.height * want / shown;
  } else {
    keptHeight = layer.width * shown / want;
  }
  const double sidePercent = (layer.width - keptWidth) / 2.0 * 100.0 / layer.width;
  const double topPercent = (layer.height - keptHeight) / 2.0 * 100.0 / layer.height;
  std::vector<std::string> settings;
  for (const char* name : {"Left", "Right", "Top", "Bottom"}) {
    const DeclaredParam* param = declaredNamed(declared, name);
    if (param == nullptr || param->record.paramType != kParamTypeFixedSlider) {
      throw HostError("--aspect: the module declares no percentage control '" + std::string(name) +
                      "'");
    }
    // Finer than the control shows: the shape is what was asked for.
    const double percent = name[0] == 'L' || name[0] == 'R' ? sidePercent : topPercent;
    settings.push_back(std::string(name) + "=" + percentText(percent, 10));
  }
  return settings;
}

// The --set texts as the module's controls take them: pixels converted, --aspect's four values
// first.
std::vector<std::string> settingTexts(const RenderOptions& options, const RgbaImage& layer,
                                      const RenderSettings& settings,
                                      const std::vector<DeclaredParam>& declared,
                                      std::vector<std::string>& notes) {
  std::vector<std::string> texts;
  if (!options.aspect.empty()) {
    for (const std::string& text : options.settings) {
      const std::string name = text.substr(0, text.find('='));
      if (layerSideFor(name, layer)) {
        throw UsageError("--aspect sets Left, Top, Right and Bottom; --set '" + text +
                         "' would change one of them");
      }
    }
    texts = aspectSettings(options.aspect, layer, settings.pixelAspect, declared);
  }
  for (const std::string& text : options.settings) {
    texts.push_back(pixelsToPercent(text, declared, layer, notes));
  }
  return texts;
}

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
    for (const std::string& text :
         settingTexts(options, layer, settings, session.declaredParams(), notes)) {
      try {
        const AnimatedParam param =
            parseAnimatedParam(session.declaredParams(), text, options.allowOutOfRange);
        checkKeyOrder(param, time.frameRate);
        session.setParamValue(param.index, param.valueAt(time.seconds, time.frameRate));
      } catch (const ParamOutOfRangeError& error) {
        throw UsageError(std::string("--set ") + error.what() +
                         " (--allow-out-of-range passes it on)");
      } catch (const ParamValueError& error) {
        throw UsageError(std::string("--set ") + error.what());
      }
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
  if (output.trim) {
    const PixelBox box = opaqueBounds(picture);
    if (box.width == 0) throw HostError("--trim: the rendered frame keeps no pixel at all");
    if (box.width != picture.width || box.height != picture.height) {
      picture = cropped(picture, box);
    }
  }
  if (output.flatten) flattenOver(picture, *output.flatten);
}

void checkFileName(const char* option, const std::string& path, bool given) {
  if (given && path.empty()) {
    throw UsageError(std::string(option) + ": the file name is empty");
  }
}

// The still path: one picture in, one picture out.
std::vector<std::string> runStillRender(const RenderOptions& options) {
  checkFileName("-i", options.input, options.inputGiven);
  checkFileName("--background", options.background, options.backgroundGiven);
  checkFileName("-o", options.output, options.outputGiven);
  if (!options.outputGiven && !options.printParams) {
    throw UsageError("-o names the picture to write");
  }
  if (!options.frames.empty() || !options.codec.empty() || options.noAudio) {
    throw UsageError("--frames, --codec and --no-audio apply to clips and sequences");
  }
  if (options.input == "-" && options.background == "-") {
    throw UsageError("-i - and --background -: standard input can be read only once");
  }
  const StillOutput output = parseStillOutput(options);
  const ImageReadOptions read = parseReadOptions(options);
  RenderSettings settings;
  applyHostOptions(options, settings);

  ImageMetadata metadata;
  RgbaImage layer = options.inputGiven ? readImage(options.input, read, &metadata) : defaultImage();
  if (options.backgroundGiven) settings.background = readImage(options.background, read);
  // Refused before the module is even loaded.
  checkRenderSettings(layer, settings);

  std::vector<std::string> notes;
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

const char* const kDescription =
    "Render one frame: read a picture (without -i, a built-in photograph), hand it to the "
    "module's render as a host would, with the parameter values and host settings given here, "
    "and write the result in the format its extension names. Or render a clip or an image "
    "sequence frame by frame on every core, with values that may change over time, into a clip "
    "or a sequence.";

const char* const kFooter =
    "Pictures: PNG, JPEG, TIFF, OpenEXR, DPX, WebP, BMP, TGA and the other formats OpenImageIO\n"
    "reads and writes; the output's format comes from its extension (or --output-format). The\n"
    "module works on 8-bit RGBA; 16-bit and float inputs are scaled to it. Output: a regular\n"
    "file is written beside itself and renamed into place (its mode kept); a device, FIFO or\n"
    "'-' (standard output) is written through. Exit codes: 0 done, 1 failed, 2 bad option,\n"
    "130/143 stopped by SIGINT/SIGTERM (no temporary file left).";

const CommandRegistrar kRenderCommand("render", [](CLI::App& program, CliContext& context) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = program.add_subcommand("render", kDescription);
  command->footer(kFooter);
  addModuleArgument(*command, options->module);
  CLI::Option* input = command->add_option(
      "-i,--input", options->input,
      "picture to render (any bit depth, grey, palette or colour; alpha is kept; '-' reads "
      "standard input), a clip (.mov, .mp4, .mkv, .webm, ...) or an image sequence "
      "(shot.%04d.exr); default: the built-in picture");
  CLI::Option* output = command->add_option(
      "-o,--output", options->output,
      "picture to write, its format by its extension ('-': standard output, with "
      "--output-format); for a clip or sequence, a clip (.mov: ProRes 4444, .webm: "
      "VP9, .mkv: FFV1, all with alpha; others: the container's default codec) or "
      "a sequence (out.%04d.png)");
  command
      ->add_option("--set", options->settings,
                   "NAME=VALUE, repeatable, NAME as the module declares it. Left, Top, Right, "
                   "Bottom: percent of the layer's width or height (12.5, 1.25e1), or pixels of "
                   "it (120px); Edge Feather: whole pixels (-30000..30000); Zoom: on/off or 1/0. "
                   "Animated: NAME=V@T,V@T,... with T seconds (2.5s) or a frame number (60); "
                   "Fixed values move linearly between keys, others hold; before the first and "
                   "after the last key the value holds. 'auto': Left, Top, Right and Bottom from "
                   "the clip's black bars (see fxhost detect)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--allow-out-of-range", options->allowOutOfRange,
                    "pass --set values outside a control's valid range on unchanged, as a "
                    "stored project may hold them");
  command->add_option("--aspect", options->aspect,
                      "W:H, such as 16:9: set Left, Top, Right and Bottom to the largest centred "
                      "crop of that shape (in displayed pixels, after --pixel-aspect)");
  command->add_flag("--trim", options->trim,
                    "write only the bounding box of the pixels the crop keeps, not the whole "
                    "frame with transparent borders (the host's cut, after the module)");
  command->add_option("--flatten", options->flatten,
                      "COLOR: composite the result over an opaque colour after the module "
                      "(black, white, grey, #rrggbb or R,G,B); also the colour that alpha is "
                      "composited over for a format or codec without alpha (default black)");
  command->add_option("--depth", options->depth,
                      "8 (default), 16, half or float: the output's samples, where its format "
                      "has them; the 8-bit values are exactly represented");
  command->add_option("--compression", options->compression,
                      "N: PNG zlib level, 0 (none) to 9 (smallest, slowest); default the fast "
                      "level OpenImageIO uses (6, no row filters)");
  command->add_option("--output-format", options->outputFormat,
                      "the output's format by name or extension (png, jpg, exr, ...) whatever "
                      "the name's extension; needed for -o -");
  command->add_option("--max-pixels", options->maxPixels,
                      "N: refuse input pictures of more pixels (default 134217728, 2^27); "
                      "decoding may take 8 bytes per pixel of this budget");
  command
      ->add_option("--format", options->format,
                   "pixel format of the buffers: bgra (default; the module's bytes reach the file "
                   "unchanged) or vuya (BT.601 video range, Y 16..235, U and V 16..240, converted "
                   "from RGB on the way in and back on the way out). Clips: vuya where the clip "
                   "is 4:4:4 video-range YUV (handed over unconverted), else bgra")
      ->check(CLI::IsMember({"bgra", "vuya"}));
  command
      ->add_option("--field", options->field,
                   "render an interleaved frame as two fields, one call each: upper (field 1, the "
                   "even rows from row 0, first, then the lower) or lower (field 2, the odd rows, "
                   "first); auto (clips: the stream's field order, progressive frames whole; "
                   "the default) or none (whole frames)")
      ->check(CLI::IsMember({"upper", "lower", "auto", "none"}));
  command->add_option("--downsample", options->downsample,
                      "X[,Y]: the host's downsample factors as ratios N/D in (0, 1], such as 1/2 "
                      "or 1/2,1/4; one value for both; the input is area-averaged to that size "
                      "and the output has it");
  command->add_option("--pixel-aspect", options->pixelAspect,
                      "N/D: pixel aspect ratio, width over height of a pixel (default 1/1)");
  CLI::Option* background = command->add_option(
      "--background", options->background,
      "picture of the input's size, offered to the effect as the background frame (mode 2) to "
      "draw into");
  command->add_option("--origin", options->origin,
                      "X,Y: whole pixels of the input buffer; the buffer is the layer with X "
                      "transparent columns on the left and right and Y rows on the top and "
                      "bottom, the layer starting at X,Y; the output has the buffer's size");
  command->add_option("--time", options->time,
                      "the still's time for animated --set values: seconds (2.5s) or a frame "
                      "number at --fps");
  command->add_option("--fps", options->fps,
                      "N or N/D frames per second of an image sequence (default 25), and of "
                      "frame keys for a still");
  command->add_flag("--print-params", options->printParams,
                    "print each frame's parameter values on stdout; without -o nothing is "
                    "rendered");
  command
      ->add_option("--threads", options->threads,
                   "render threads for clips and sequences (default: every core); the "
                   "output is the same for any number")
      ->check(CLI::Range(1, 1024));
  command->add_flag("-q,--quiet", options->quiet, "no progress bar, notes or summary; only errors");
  command->add_option("--codec", options->codec,
                      "video encoder by FFmpeg's name (prores_ks, libvpx-vp9, ffv1, libx264, ...)");
  command->add_option("--frames", options->frames,
                      "A-B: frames to render (sequence numbers, or clip frames from 0); A- to "
                      "the end");
  command->add_flag("--no-audio", options->noAudio,
                    "leave the clip's audio and subtitles out instead of copying them");
  command
      ->add_option("--samples", options->detectSamples,
                   "frames sampled for --set auto (default 12)")
      ->check(CLI::Range(1, 10000));
  command->callback([options, input, output, background, &context] {
    options->inputGiven = input->count() > 0;
    options->outputGiven = output->count() > 0;
    options->backgroundGiven = background->count() > 0;
    try {
      if (isVideoJob(*options)) {
        context.exitCode = runVideoRender(*options);
        return;
      }
      for (const std::string& note : runStillRender(*options)) {
        std::cerr << "fxhost render: " << note << '\n';
      }
      context.exitCode = EXIT_SUCCESS;
    } catch (const UsageError& error) {
      std::cerr << "fxhost render: " << error.what() << " (see fxhost render --help)\n";
      context.exitCode = kExitUsage;
    } catch (const std::exception& error) {
      std::cerr << "fxhost render: " << error.what() << '\n';
      context.exitCode = EXIT_FAILURE;
    }
  });
});

}  // namespace

}  // namespace fxhost::cli
