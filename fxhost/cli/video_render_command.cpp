// fxhost render for clips and image sequences: the still path's options where they apply, plus
// threads, progress, codec, flatten, frame ranges and animated values.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <tuple>

extern "C" {
#include <libavutil/log.h>
}

#include "composite.h"
#include "crop_framing.h"
#include "host_session.h"
#include "image_io.h"
#include "interruption.h"
#include "module_loader.h"
#include "module_option.h"
#include "number_text.h"
#include "output_checks.h"
#include "progress_bar.h"
#include "render_options.h"
#include "sequence_io.h"
#include "video_bars.h"
#include "video_colour.h"
#include "video_io.h"
#include "video_render.h"

namespace fxhost::cli {

namespace {

// Turns the command line's options into a VideoJob and runs it through renderVideo. Option
// combinations that do not fit a clip or a sequence are refused first, then the job is filled, and
// only after that is the module loaded. The input is probed before the parameter values are worked
// out, because those are measured against its layer size, pixel aspect and frame rate. The values
// are resolved in a short session of their own, torn down before rendering; the job carries them
// on to renderVideo, together with callbacks for notes, progress and cancelling.
bool isClipOrSequence(const std::string& path) {
  return isVideoPath(path) || SequencePattern::isPattern(path);
}

// The clip, or every file of the sequence, that would be read; every file that would be written.
std::vector<std::string> filesOf(const std::string& path) {
  // A plain path comes back as it is, whether or not the file exists.
  if (!SequencePattern::isPattern(path)) return {path};
  try {
    return SequencePattern(path).filesPresent();
  } catch (const SequenceError&) {
    return {};  // said better when the job opens it
  }
}

// Each output file is held against the whole input list, since two patterns can overlap in a
// single picture. A pattern that cannot be listed gives an empty list and passes here.
void refuseOutputOverSources(const std::string& input, const std::string& output) {
  const std::vector<std::string> inputs = filesOf(input);
  for (const std::string& file : filesOf(output)) refuseOutputOverInput(file, inputs);
}

// Empty text, "auto" and any other word fall through to kAuto; nothing is refused here. Unlike a
// still, a clip tells "none" and "auto" apart.
FieldChoice fieldChoice(const std::string& text) {
  if (text == "upper") return FieldChoice::kUpper;
  if (text == "lower") return FieldChoice::kLower;
  if (text == "none") return FieldChoice::kNone;
  return FieldChoice::kAuto;
}

// --set auto becomes the four values found in the clip's black bars.
std::vector<std::string> expandedSettings(const RenderOptions& options) {
  std::vector<std::string> settings;
  for (const std::string& text : options.settings) {
    // Order is kept: the found values go in where "auto" stood, so A, auto, B becomes A, the found
    // values, B.
    if (text != "auto") {
      settings.push_back(text);
      continue;
    }
    if (!isVideoPath(options.input)) {
      throw UsageError("--set auto finds black bars in a clip; '" + options.input + "' is not one");
    }
    BarOptions bars;
    bars.samples = options.detectSamples;
    const std::vector<std::string> found = detectBars(options.input, bars).settings();
    std::string line = "fxhost render: --set auto:";
    for (const std::string& setting : found) line += " " + setting;
    // Goes to stderr, because stdout carries the parameter lines of --print-params.
    if (!options.quiet) std::cerr << line << '\n';
    settings.insert(settings.end(), found.begin(), found.end());
  }
  return settings;
}

// What the values are measured against: the layer's size (a turned clip's upright), its pixel
// aspect, and the rate frame keys count in.
struct InputShape {
  LayerSize layer;
  Rational frameRate;
  // Stays 1:1 for an image sequence, where probeInput sets only the size and the rate.
  Ratio pixelAspect{1, 1};
};

// Measures the input without rendering: a sequence by the size of one picture, a clip by its
// stream information. Reads job.frames, job.sequenceRate and the read limits, so those must be
// filled in before the call.
InputShape probeInput(const VideoJob& job) {
  if (SequencePattern::isPattern(job.input)) {
    const SequencePattern pattern(job.input);
    // The first picture present within --frames stands for the whole sequence, so a picture
    // outside the chosen range does not decide the size.
    const ImageSize size =
        readImageSize(pattern.fileFor(pattern.framesPresent(job.frames).front()));
    return {{size.width, size.height}, job.sequenceRate};
  }
  // Held to the job's budget from the header, as the render's own reader is.
  VideoReadLimits limits;
  limits.maxPixels = job.maxPixels;
  limits.acceptDamaged = job.acceptDamaged;
  const VideoReader reader(job.input, 1, false, limits);
  const VideoStreamInfo& info = reader.info();
  // A quarter turn swaps the sides and the pixel aspect together: a 1920x1080 stream at 4:3 turned
  // by 90 is measured as 1080x1920 at 3:4. A turn of 180 changes neither.
  const bool sideways = info.rotation == 90 || info.rotation == 270;
  AVRational aspect = info.sampleAspect;
  if (sideways) std::swap(aspect.num, aspect.den);
  return {sideways ? LayerSize{info.height, info.width} : LayerSize{info.width, info.height},
          info.frameRate,
          {aspect.num, static_cast<uint32_t>(aspect.den)}};
}

// What a still has and a clip or a sequence has not.
void refuseStillOptions(const RenderOptions& options) {
  // The rows are tried from the top, so with several such options given the first row's is the one
  // named.
  for (const auto& [value, name, why] :
       {std::tuple{&options.downsample, "--downsample", "a clip's frames render at full size"},
        std::tuple{&options.background, "--background", "a clip has no background frame"},
        std::tuple{&options.origin, "--origin", "a clip's layer fills its buffer"},
        std::tuple{&options.time, "--time",
                   "each frame renders at its own time; --frames chooses the frames"},
        std::tuple{&options.outputFormat, "--output-format",
                   "a clip's or a sequence's format is its extension's"}}) {
    if (!value->empty()) {
      throw UsageError(std::string(name) + " applies to stills only: " + why);
    }
  }
}

// The options that say how the output is written, checked against the kind of output.
void applyOutputOptions(const RenderOptions& options, VideoJob& job) {
  // Both ends are looked at because the rules differ: the encoder options depend on the output
  // alone, while the audio options are refused when either end is a sequence.
  const bool sequenceIn = SequencePattern::isPattern(options.input);
  const bool sequenceOut = SequencePattern::isPattern(options.output);
  if (sequenceOut && !options.codec.empty()) {
    throw UsageError("--codec '" + options.codec +
                     "': a sequence's pictures are written in the format of their extension");
  }
  if ((sequenceIn || sequenceOut) && options.noAudio) {
    throw UsageError("--no-audio: an image sequence has no audio to leave out");
  }
  if (sequenceOut && !options.pixelFormat.empty()) {
    throw UsageError("--pix-fmt '" + options.pixelFormat +
                     "': a sequence's pictures are written in the format of their extension");
  }
  if (sequenceOut && !options.codecOptions.empty()) {
    throw UsageError("--codec-opt '" + options.codecOptions.front() +
                     "': a sequence's pictures are written in the format of their extension, "
                     "by no video encoder");
  }
  if ((sequenceIn || sequenceOut) && !options.audioCodec.empty()) {
    throw UsageError("--audio-codec: an image sequence has no audio to convert");
  }
  // With --audio-codec set, both ends are known to be no sequence by now, so this is about two
  // options that contradict each other on a clip.
  if (options.noAudio && !options.audioCodec.empty()) {
    throw UsageError("--audio-codec '" + options.audioCodec +
                     "' converts the audio that --no-audio leaves out");
  }
  if (!options.startNumber.empty()) {
    if (!sequenceOut) {
      throw UsageError("--start-number numbers an output sequence's pictures; -o '" +
                       options.output + "' is a clip");
    }
    job.startNumber = parseWholeOption("--start-number", options.startNumber, 0,
                                       int64_t{999999999999}, "a frame number, 0 or more");
  }
  // Parsed for clips too, so a misspelt depth gets parseDepth's own message before the clip rule
  // is applied.
  const SampleDepth depth = parseDepth(options.depth);
  if (!sequenceOut) {
    // "8" is let through for a clip but is not stored: the function returns before job.imageWrite
    // is touched.
    if (depth != SampleDepth::kDefault && depth != SampleDepth::k8) {
      throw UsageError("--depth " + options.depth +
                       ": a clip is written at its codec's own depth (ProRes 4444 in .mov: 12 "
                       "bits; --pix-fmt chooses another); --depth applies to stills and image "
                       "sequences");
    }
    if (!options.compression.empty()) {
      throw UsageError("--compression sets PNG's zlib level; -o '" + options.output +
                       "' is a clip");
    }
    return;
  }
  job.imageWrite.depth = depth;
  if (!options.compression.empty()) {
    job.imageWrite.compression = static_cast<int>(
        parseWholeOption("--compression", options.compression, 0, 9, "a zlib level, 0 to 9"));
  }
  // A copy, so that the format name taken from the extension serves the check only and does not
  // end up in the job.
  ImageWriteOptions check = job.imageWrite;
  check.format = std::filesystem::path(options.output).extension().string();
  // extension() keeps its dot: "out.%04d.png" gives ".png", and the format becomes "png".
  if (!check.format.empty()) check.format.erase(0, 1);
  try {
    // The check wants a file name rather than a pattern, so the pattern is filled in with frame 0.
    checkOutputFormat(SequencePattern(options.output).fileFor(0), check);
  } catch (const ImageError& error) {
    throw UsageError(error.what());
  }
}

}  // namespace

// Reads N or N/D and keeps it unreduced: "50/2" stays 50 over 2. Without a slash, den keeps its
// default of 1.
FrameRate parseFrameRate(const std::string& text) {
  FrameRate rate;
  const size_t slash = text.find('/');
  try {
    size_t used = 0;
    // stoll stops quietly at the first character it cannot use, so the count of characters used is
    // compared with the length: "25fps" uses 2 of 5 and is refused. For "30000/1001" the counts
    // are 5 and 4.
    rate.num = std::stoll(text.substr(0, slash), &used);
    if (used != (slash == std::string::npos ? text.size() : slash))
      throw std::invalid_argument(text);
    if (slash != std::string::npos) {
      rate.den = std::stoll(text.substr(slash + 1), &used);
      if (used != text.size() - slash - 1) throw std::invalid_argument(text);
    }
  } catch (const std::exception&) {
    // Bad text, an empty part and a number too large for stoll all end as 0, which the range check
    // below turns into the one --fps message.
    rate.num = 0;
  }
  if (rate.num <= 0 || rate.den <= 0 || rate.num > 1000000 || rate.den > 1000000) {
    throw UsageError("--fps '" + text + "': expected frames per second, N or N/D (30000/1001)");
  }
  return rate;
}

// One end is enough. A clip with a still as its output therefore comes to the video path, where
// runVideoRender refuses it with the reason.
bool isVideoJob(const RenderOptions& options) {
  return isClipOrSequence(options.input) || isClipOrSequence(options.output);
}

int runVideoRender(const RenderOptions& options) {
  // Reached when the output alone made this a video job.
  if (options.input.empty()) {
    throw UsageError("-i names the clip or the sequence (%04d) to read; '" + options.output +
                     "' is not a still");
  }
  if (options.output.empty() && !options.printParams) throw UsageError("-o names the output");
  if (!options.output.empty() && !isClipOrSequence(options.output)) {
    throw UsageError("-o '" + options.output +
                     "': a clip or a sequence renders to a clip (.mov, "
                     ".mkv, .webm, .mp4, ...) or a sequence (out.%04d.png, out.####.png)");
  }
  refuseStillOptions(options);
  const bool sequenceIn = SequencePattern::isPattern(options.input);
  if (!options.fps.empty() && !sequenceIn) {
    throw UsageError("--fps '" + options.fps +
                     "' sets an image sequence's rate; a clip's frames keep their own times");
  }
  // Looks for the exact text "auto", the same test expandedSettings makes.
  if (options.samplesGiven && std::find(options.settings.begin(), options.settings.end(), "auto") ==
                                  options.settings.end()) {
    throw UsageError("--samples counts the frames --set auto looks at; there is no --set auto");
  }
  if (options.trim) {
    throw UsageError("--trim cuts a still; a clip's or a sequence's frames keep their size");
  }

  VideoJob job;
  job.input = options.input;
  job.output = options.output;
  applyOutputOptions(options, job);
  // Left unset when --format is absent, so that the video path makes its own choice.
  if (!options.format.empty()) {
    job.format = options.format == "vuya" ? PIXEL_FORMAT_VUYA : PIXEL_FORMAT_BGRA;
  }
  job.fields = fieldChoice(options.field);
  job.codec = options.codec;
  job.pixelFormat = options.pixelFormat;
  for (const std::string& option : options.codecOptions) {
    // Splits at the first '=', so a value may hold more of them: "a=b=c" is key "a" with value
    // "b=c". An empty key is refused, an empty value is passed on.
    const size_t equals = option.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw UsageError("--codec-opt '" + option + "': expected KEY=VALUE, such as crf=18");
    }
    job.codecOptions.emplace_back(option.substr(0, equals), option.substr(equals + 1));
  }
  job.audioCodec = options.audioCodec;
  if (!options.flatten.empty()) {
    job.flatten = asUsage([&] { return parseFlatColor("--flatten", options.flatten); });
  }
  job.keepOtherStreams = !options.noAudio;
  // hardware_concurrency may return 0 when the count is unknown; max keeps at least one thread.
  job.threads = options.threads > 0
                    ? options.threads
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!options.frames.empty()) {
    job.frames = asUsage([&] { return parseFrameRange(options.frames); });
  }
  if (!options.fps.empty()) {
    const FrameRate rate = parseFrameRate(options.fps);
    job.sequenceRate = {rate.num, rate.den};
  }
  if (!options.pixelAspect.empty()) {
    job.pixelAspect = parseRatio("--pixel-aspect", options.pixelAspect);
    // parseRatio already refuses a denominator of 0 but lets a numerator of 0 or less through, so
    // that is caught here.
    if (job.pixelAspect->num <= 0) {
      throw UsageError("--pixel-aspect '" + options.pixelAspect +
                       "': a ratio above 0, such as 2/1");
    }
  }
  if (!options.frameMemory.empty()) {
    // Megabytes become bytes: 512 gives 536870912. The upper limit of 2^30 MB gives 2^50 bytes,
    // well within 64 bits.
    job.frameBudget = parseWholeOption("--frame-memory", options.frameMemory, 64, INT64_C(1) << 30,
                                       "megabytes, a whole number") *
                      (int64_t{1} << 20);
  }
  job.imageRead = parseReadOptions(options);
  // The limits are also kept on the job itself, where probeInput takes them for its clip reader.
  job.maxPixels = job.imageRead.maxPixels;
  job.acceptDamaged = job.imageRead.acceptDamaged;

  refuseOutputOverSources(options.input, options.output);

  // Errors are one line of ours, naming the file and the frame, with the libraries' reason.
  av_log_set_level(AV_LOG_QUIET);
  // Must outlive the session below and both renderVideo calls, which all work through its entry
  // point.
  const std::unique_ptr<LoadedModule> module =
      LoadedModule::load(modulePathOrDefault(options.module));
  const InputShape shape = probeInput(job);
  {
    // Values are checked against the declarations before anything is read or written.
    HostSession session(module->entryPoint());
    if (session.globalSetup() != kResultOk || session.paramSetup() != kResultOk) {
      throw HostError("the effect's setup failed");
    }
    try {
      RenderOptions expanded = options;
      // Done inside the try because finding the bars can throw, and the effect must still be torn
      // down then.
      expanded.settings = expandedSettings(options);
      std::vector<std::string> notes;
      // A pixel aspect given on the command line wins over the one probed from the input.
      job.params = parseSettingTexts(
          settingTexts(expanded, shape.layer, job.pixelAspect.value_or(shape.pixelAspect),
                       session.declaredParams(), notes),
          session.declaredParams(), options.allowOutOfRange, shape.frameRate);
      if (!options.quiet) {
        for (const std::string& note : notes) std::cerr << "fxhost render: " << note << '\n';
      }
    } catch (...) {
      session.globalTeardown();
      throw;
    }
    session.globalTeardown();
  }
  job.printParamsOnly = options.printParams;

  // Drawn only when stderr is a terminal, so a log file gets no bar.
  ProgressBar bar(::isatty(STDERR_FILENO) != 0 && !options.quiet);
  VideoCallbacks callbacks;
  // A signal stops the render between frames instead of killing it mid-write.
  callbacks.cancel = &interruptFlag();
  callbacks.note = [&](const std::string& text) {
    if (!options.quiet) std::cerr << "fxhost render: " << text << '\n';
  };
  callbacks.progress = [&](const VideoProgress& progress) {
    bar.update(progress.framesDone, progress.framesTotal);
  };
  // The values alone go to stdout, and --quiet does not silence them.
  callbacks.paramLine = [](const std::string& line) { std::cout << line << '\n'; };
  VideoReport report;
  try {
    // With both --print-params and -o the job runs twice: first for the values alone, then, with
    // the flag cleared, for the output.
    if (job.printParamsOnly) {
      renderVideo(module->entryPoint(), job, callbacks);
      if (options.output.empty()) return 0;
      job.printParamsOnly = false;
    }
    report = renderVideo(module->entryPoint(), job, callbacks);
  } catch (...) {
    // The bar is taken off before the error travels on, so the message does not land on the bar's
    // line.
    bar.clear();
    throw;
  }
  bar.clear();
  // An interruption is reported even with --quiet, and comes back as an exit code instead of an
  // exception.
  if (report.cancelled) {
    const int signal = interruptSignal();
    std::cerr << "fxhost render: interrupted by " << signalName(signal) << " after "
              << report.frames << " frames; nothing written ('" << options.output
              << "' left as it was)\n";
    return Interrupted(signal).exitCode();
  }
  if (!options.quiet) {
    const double seconds = bar.elapsedSeconds();
    // Workers start as frames wait for them: "3 of 8 threads" when three kept up.
    const std::string threads = (report.threadsRun > 0 && report.threadsRun < report.threads
                                     ? std::to_string(report.threadsRun) + " of "
                                     : std::string()) +
                                std::to_string(report.threads) + " threads";
    char line[256];
    // The output name is streamed separately, so a long path is not cut by the fixed buffer. 240
    // frames in 8 seconds show as 30.0 fps; an elapsed time of 0 shows 0.0 instead of dividing by
    // it.
    std::snprintf(line, sizeof line, "fxhost render: %lld frames in %.2f s (%.1f fps, %s) -> ",
                  static_cast<long long>(report.frames), seconds,
                  seconds > 0 ? static_cast<double>(report.frames) / seconds : 0.0,
                  threads.c_str());
    std::cerr << line << options.output << '\n';
  }
  return 0;
}

}  // namespace fxhost::cli
