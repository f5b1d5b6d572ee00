// fxhost render for clips and image sequences: the still path's options where they apply, plus
// threads, progress, codec, flatten, frame ranges and animated values.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "composite.h"
#include "host_session.h"
#include "module_loader.h"
#include "module_option.h"
#include "progress_bar.h"
#include "render_options.h"
#include "sequence_io.h"
#include "signal_scope.h"
#include "video_bars.h"
#include "video_colour.h"
#include "video_io.h"
#include "video_render.h"

namespace fxhost::cli {

namespace {

std::atomic<bool> gInterrupted{false};

// The first stops the render cleanly; a second, for a render that will not stop, ends the
// program as it would have without us.
extern "C" void onInterrupt(int signal) {
  if (gInterrupted.exchange(true)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

// Ctrl-C (and a polite kill) stop the render between frames instead of killing it mid-write.
class InterruptStop {
 public:
  InterruptStop() = default;

 private:
  // Cleared before the handlers go in, so that no signal in between is lost.
  [[maybe_unused]] bool cleared_ = (gInterrupted.store(false), true);
  SignalScope signals_{onInterrupt, {SIGINT, SIGTERM}};
};

bool isClipOrSequence(const std::string& path) {
  return isVideoPath(path) || SequencePattern::isPattern(path);
}

FieldChoice fieldChoice(const std::string& text) {
  if (text == "upper") return FieldChoice::kUpper;
  if (text == "lower") return FieldChoice::kLower;
  if (text == "none") return FieldChoice::kNone;
  return FieldChoice::kAuto;
}

std::vector<AnimatedParam> parseSettings(const RenderOptions& options,
                                         const std::vector<DeclaredParam>& declared) {
  std::vector<AnimatedParam> params;
  for (const std::string& text : options.settings) {
    std::vector<std::string> expanded;
    if (text == "auto") {
      if (!isVideoPath(options.input)) {
        throw HostError("--set auto finds black bars in a clip; '" + options.input +
                        "' is not one");
      }
      BarOptions bars;
      bars.samples = options.detectSamples;
      expanded = detectBars(options.input, bars).settings();
      std::string line = "fxhost render: --set auto:";
      for (const std::string& setting : expanded) line += " " + setting;
      if (!options.quiet) std::cerr << line << '\n';
    } else {
      expanded.push_back(text);
    }
    for (const std::string& setting : expanded) {
      try {
        params.push_back(parseAnimatedParam(declared, setting, options.allowOutOfRange));
      } catch (const ParamValueError& error) {
        throw HostError(std::string("--set ") + error.what());
      }
    }
  }
  return params;
}

}  // namespace

FrameRate parseFrameRate(const std::string& text) {
  FrameRate rate;
  const size_t slash = text.find('/');
  try {
    size_t used = 0;
    rate.num = std::stoll(text.substr(0, slash), &used);
    if (used != (slash == std::string::npos ? text.size() : slash))
      throw std::invalid_argument(text);
    if (slash != std::string::npos) {
      rate.den = std::stoll(text.substr(slash + 1), &used);
      if (used != text.size() - slash - 1) throw std::invalid_argument(text);
    }
  } catch (const std::exception&) {
    rate.num = 0;
  }
  if (rate.num <= 0 || rate.den <= 0 || rate.num > 1000000 || rate.den > 1000000) {
    throw HostError("--fps '" + text + "': expected frames per second, N or N/D (30000/1001)");
  }
  return rate;
}

bool isVideoJob(const RenderOptions& options) {
  return isClipOrSequence(options.input) || isClipOrSequence(options.output);
}

int runVideoRender(const RenderOptions& options) {
  if (options.input.empty()) {
    throw HostError("-i names the clip or the sequence (%04d) to read; '" + options.output +
                    "' is not a still");
  }
  if (options.output.empty() && !options.printParams) throw HostError("-o names the output");
  if (!options.output.empty() && !isClipOrSequence(options.output)) {
    throw HostError("-o '" + options.output +
                    "': a clip or a sequence renders to a clip (.mov, "
                    ".mkv, .webm, .mp4, ...) or a sequence (out.%04d.png)");
  }
  for (const auto& [value, name] :
       {std::pair{&options.downsample, "--downsample"},
        std::pair{&options.background, "--background"}, std::pair{&options.origin, "--origin"},
        std::pair{&options.time, "--time"}}) {
    if (!value->empty()) throw HostError(std::string(name) + " applies to stills only");
  }

  // Errors are one line of ours, naming the file and the frame, with the libraries' reason.
  av_log_set_level(AV_LOG_QUIET);
  const std::unique_ptr<LoadedModule> module =
      LoadedModule::load(modulePathOrDefault(options.module));
  VideoJob job;
  job.input = options.input;
  job.output = options.output;
  {
    // Values are checked against the declarations before anything is read or written.
    HostSession session(module->entryPoint());
    if (session.globalSetup() != kResultOk || session.paramSetup() != kResultOk) {
      throw HostError("the effect's setup failed");
    }
    try {
      job.params = parseSettings(options, session.declaredParams());
    } catch (...) {
      session.globalTeardown();
      throw;
    }
    session.globalTeardown();
  }
  if (!options.format.empty()) {
    job.format = options.format == "vuya" ? PIXEL_FORMAT_VUYA : PIXEL_FORMAT_BGRA;
  }
  job.fields = fieldChoice(options.field);
  if (!options.pixelAspect.empty()) {
    job.pixelAspect = parseRatio("--pixel-aspect", options.pixelAspect);
    if (job.pixelAspect->num <= 0) {
      throw HostError("--pixel-aspect '" + options.pixelAspect +
                      "': a pixel's width over its height is above 0");
    }
  }
  job.codec = options.codec;
  job.pixelFormat = options.pixelFormat;
  for (const std::string& option : options.codecOptions) {
    const size_t equals = option.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw HostError("--codec-opt '" + option + "': expected KEY=VALUE, such as crf=18");
    }
    job.codecOptions.emplace_back(option.substr(0, equals), option.substr(equals + 1));
  }
  job.audioCodec = options.audioCodec;
  if (!options.flatten.empty()) {
    job.flatten = parseFlatColor("--flatten", options.flatten);
  }
  job.keepOtherStreams = !options.noAudio;
  job.threads = options.threads > 0
                    ? options.threads
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!options.frames.empty()) job.frames = parseFrameRange(options.frames);
  if (!options.fps.empty()) {
    const FrameRate rate = parseFrameRate(options.fps);
    job.sequenceRate = {rate.num, rate.den};
  }
  job.printParamsOnly = options.printParams;

  const InterruptStop interruptStop;
  ProgressBar bar(::isatty(STDERR_FILENO) != 0 && !options.quiet);
  VideoCallbacks callbacks;
  callbacks.cancel = &gInterrupted;
  callbacks.note = [&](const std::string& text) {
    if (!options.quiet) std::cerr << "fxhost render: " << text << '\n';
  };
  callbacks.progress = [&](const VideoProgress& progress) {
    bar.update(progress.framesDone, progress.framesTotal);
  };
  callbacks.paramLine = [](const std::string& line) { std::cout << line << '\n'; };
  VideoReport report;
  try {
    if (job.printParamsOnly) {
      renderVideo(module->entryPoint(), job, callbacks);
      if (options.output.empty()) return 0;
      job.printParamsOnly = false;
    }
    report = renderVideo(module->entryPoint(), job, callbacks);
  } catch (...) {
    bar.clear();
    throw;
  }
  bar.clear();
  if (report.cancelled) {
    std::cerr << "fxhost render: interrupted after " << report.frames
              << " frames; nothing written ('" << options.output << "' not created)\n";
    return 130;
  }
  if (!options.quiet) {
    const double seconds = bar.elapsedSeconds();
    char line[256];
    std::snprintf(line, sizeof line,
                  "fxhost render: %lld frames in %.2f s (%.1f fps, %d threads) -> ",
                  static_cast<long long>(report.frames), seconds,
                  seconds > 0 ? static_cast<double>(report.frames) / seconds : 0.0, job.threads);
    std::cerr << line << options.output << '\n';
  }
  return 0;
}

}  // namespace fxhost::cli
