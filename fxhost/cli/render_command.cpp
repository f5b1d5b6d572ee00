// fxhost render: one frame of a PNG (or the built-in picture) through the module's render, with
// the parameter values and host settings given on the command line, into a PNG.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_registry.h"
#include "default_image.h"
#include "host_error.h"
#include "host_session.h"
#include "strict_host.h"
#include "json_report.h"
#include "module_loader.h"
#include "module_option.h"
#include "param_values.h"
#include "image_io.h"
#include "render_job.h"

namespace fxhost::cli {

namespace {

struct RenderOptions {
  std::string module;
  std::string input;
  std::string output;
  std::vector<std::string> settings;
  bool allowOutOfRange = false;
  std::string format = "bgra";
  std::string field;
  std::string downsample;
  std::string pixelAspect;
  std::string background;
  std::string origin;
};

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

void runRenderCommand(const RenderOptions& options) {
  RenderSettings settings;
  applyHostOptions(options, settings);
  const RgbaImage layer = options.input.empty() ? defaultImage() : readImage(options.input);
  if (!options.background.empty()) settings.background = readImage(options.background);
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
    for (const std::string& text : options.settings) {
      try {
        const ParamSetting setting =
            parseParamSetting(session.declaredParams(), text, options.allowOutOfRange);
        session.setParamValue(setting.index, setting.value);
      } catch (const ParamValueError& error) {
        throw HostError(std::string("--set ") + error.what());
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
  writeImage(options.output, rendered);
}

const char* const kDescription =
    "Render one frame: read a PNG (without -i, a built-in photograph), hand it to the module's "
    "render as a host would, with the parameter values and host settings given here, and write "
    "the result as an 8-bit RGBA PNG.";

const CommandRegistrar kRenderCommand("render", [](CLI::App& program, CliContext& context) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = program.add_subcommand("render", kDescription);
  addModuleArgument(*command, options->module);
  command->add_option("-i,--input", options->input,
                      "PNG to render (any bit depth, grey, palette or colour; alpha is kept); "
                      "default: the built-in picture");
  command->add_option("-o,--output", options->output, "PNG to write (8-bit RGBA)")->required();
  command
      ->add_option("--set", options->settings,
                   "NAME=VALUE, repeatable, NAME as the module declares it. Left, Top, Right, "
                   "Bottom: percent of the layer's width or height, a decimal number (12.5); "
                   "Edge Feather: whole pixels (-30000..30000); Zoom: on/off or 1/0")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--allow-out-of-range", options->allowOutOfRange,
                    "pass --set values outside a control's valid range on unchanged, as a "
                    "stored project may hold them");
  command
      ->add_option("--format", options->format,
                   "pixel format of the buffers: bgra (default; the module's bytes reach the file "
                   "unchanged) or vuya (BT.601 video range, Y 16..235, U and V 16..240, converted "
                   "from RGB on the way in and back on the way out)")
      ->check(CLI::IsMember({"bgra", "vuya"}));
  command
      ->add_option("--field", options->field,
                   "render an interleaved frame as two fields, one call each: upper (field 1, the "
                   "even rows from row 0, first, then the lower) or lower (field 2, the odd rows, "
                   "first)")
      ->check(CLI::IsMember({"upper", "lower"}));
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
  command->callback([options, &context] {
    try {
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
