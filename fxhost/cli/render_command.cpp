// fxhost render: one frame of a PNG (or the built-in picture) through the module's render, with
// the parameter values and host settings given on the command line, into a PNG. Clips and image
// sequences take the video path (video_render_command.cpp).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation.h"
#include "command_registry.h"
#include "default_image.h"
#include "host_error.h"
#include "host_session.h"
#include "json_report.h"
#include "module_loader.h"
#include "module_option.h"
#include "param_values.h"
#include "png_io.h"
#include "render_job.h"
#include "render_options.h"
#include "strict_host.h"

namespace fxhost::cli {

namespace {

// A whole number of the text, all of it; false for anything else.
bool parseInteger(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > (int64_t{1} << 32)) return false;
  }
  value = text[0] == '-' ? -magnitude : magnitude;
  return true;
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
    throw HostError(option + " '" + text + "': expected a ratio N/D such as 1/2");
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
        !parseInteger(options.origin.substr(comma + 1), y) || x < 0 || y < 0 || x > INT32_MAX ||
        y > INT32_MAX) {
      throw HostError("--origin '" + options.origin +
                      "': expected X,Y in whole pixels, such as 16,8");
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

class MemoryFaultReport {
 public:
  MemoryFaultReport() {
    struct sigaction action {};
    action.sa_handler = onMemoryFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previousSegv_);
    sigaction(SIGBUS, &action, &previousBus_);
  }
  ~MemoryFaultReport() {
    sigaction(SIGSEGV, &previousSegv_, nullptr);
    sigaction(SIGBUS, &previousBus_, nullptr);
  }
  MemoryFaultReport(const MemoryFaultReport&) = delete;
  MemoryFaultReport& operator=(const MemoryFaultReport&) = delete;

 private:
  struct sigaction previousSegv_ {};
  struct sigaction previousBus_ {};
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
    throw HostError("--time '" + options.time + "': expected seconds (2.5s) or a frame number");
  }
  return time;
}

void runRenderCommand(const RenderOptions& options) {
  if (options.output.empty() && !options.printParams) throw HostError("-o names the PNG to write");
  RenderSettings settings;
  applyHostOptions(options, settings);
  const RgbaImage layer = options.input.empty() ? defaultImage() : readPng(options.input);
  if (!options.background.empty()) settings.background = readPng(options.background);
  // Refused before the module is even loaded.
  checkRenderSettings(layer, settings);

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
    for (const std::string& text : options.settings) {
      try {
        const AnimatedParam param =
            parseAnimatedParam(session.declaredParams(), text, options.allowOutOfRange);
        checkKeyOrder(param, time.frameRate);
        session.setParamValue(param.index, param.valueAt(time.seconds, time.frameRate));
      } catch (const ParamValueError& error) {
        throw HostError(std::string("--set ") + error.what());
      }
    }
    if (options.printParams) {
      std::string line = "frame 0 t=" + options.time;
      for (size_t i = 0; i < session.declaredParams().size(); ++i) {
        const DeclaredParam& param = session.declaredParams()[i];
        line += "  " + paramDisplayName(param) + "=" +
                storedValueText(param, session.param(static_cast<int>(i) + 1).u.value);
      }
      std::cout << line << '\n';
      if (options.output.empty()) {
        session.globalTeardown();
        (void)session.checkLeaks();
        return;
      }
    }
    const MemoryFaultReport report;
    rendered = renderImage(session, layer, settings);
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
  if (!options.output.empty()) writePng(options.output, rendered);
}

const char* const kDescription =
    "Render one frame: read a PNG (without -i, a built-in photograph), hand it to the module's "
    "render as a host would, with the parameter values and host settings given here, and write "
    "the result as an 8-bit RGBA PNG. Or render a clip or an image sequence frame by frame on "
    "every core, with values that may change over time, into a clip or a sequence.";

const CommandRegistrar kRenderCommand("render", [](CLI::App& program, CliContext& context) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = program.add_subcommand("render", kDescription);
  addModuleArgument(*command, options->module);
  command->add_option("-i,--input", options->input,
                      "PNG to render (any bit depth, grey, palette or colour; alpha is kept), a "
                      "clip (.mov, .mp4, .mkv, .webm, ...) or an image sequence (shot.%04d.png); "
                      "default: the built-in picture");
  command->add_option("-o,--output", options->output,
                      "PNG to write (8-bit RGBA); for a clip or sequence, a clip (.mov: ProRes "
                      "4444, .webm: VP9, .mkv: FFV1, all with alpha; others: the container's "
                      "default codec) or a sequence (out.%04d.png)");
  command
      ->add_option("--set", options->settings,
                   "NAME=VALUE, repeatable, NAME as the module declares it. Left, Top, Right, "
                   "Bottom: percent of the layer's width or height, a decimal number (12.5); "
                   "Edge Feather: whole pixels (-30000..30000); Zoom: on/off or 1/0. Animated: "
                   "NAME=V@T,V@T,... with T seconds (2.5s) or a frame number (60); Fixed "
                   "values move linearly between keys, others hold; before the first and after "
                   "the last key the value holds. 'auto': Left, Top, Right and Bottom from the "
                   "clip's black bars (see fxhost detect)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--allow-out-of-range", options->allowOutOfRange,
                    "pass --set values outside a control's valid range on unchanged, as a "
                    "stored project may hold them");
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
  command->add_option("--background", options->background,
                      "PNG of the input's size, offered to the effect as the background frame "
                      "(mode 2) to draw into");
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
  command->add_option("--flatten", options->flatten,
                      "composite the result over this colour (black, white, #RRGGBB, R,G,B); "
                      "done anyway, over black, for a codec without alpha");
  command->add_option("--frames", options->frames,
                      "A-B: frames to render (sequence numbers, or clip frames from 0); A- to "
                      "the end");
  command->add_flag("--no-audio", options->noAudio,
                    "leave the clip's audio and subtitles out instead of copying them");
  command
      ->add_option("--samples", options->detectSamples,
                   "frames sampled for --set auto (default 12)")
      ->check(CLI::Range(1, 10000));
  command->callback([options, &context] {
    try {
      if (isVideoJob(*options)) {
        context.exitCode = runVideoRender(*options);
        return;
      }
      if (!options->frames.empty() || !options->codec.empty() || !options->flatten.empty()) {
        throw HostError("--frames, --codec and --flatten apply to clips and sequences");
      }
      runRenderCommand(*options);
      context.exitCode = EXIT_SUCCESS;
    } catch (const std::exception& error) {
      std::cerr << "fxhost render: " << error.what() << '\n';
      context.exitCode = EXIT_FAILURE;
    }
  });
});

}  // namespace

}  // namespace fxhost::cli
