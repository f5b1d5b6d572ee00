#include "video_render.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "frame_budget.h"
#include "host_session.h"
#include "ordered_writer.h"
#include "stage_times.h"
#include "upright.h"
#include "video_colour.h"
#include "video_io.h"
#include "video_pipeline.h"
#include "video_sources.h"
#include "video_workers.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace fxhost {

namespace {

using pipeline::Item;

void printParams(const VideoJob& job, pipeline::Source& source, Rational rate,
                 const std::vector<DeclaredParam>& declared,
                 const std::function<void(const std::string&)>& line) {
  // Stored values start at the declared defaults; the job's values replace them.
  Item item;
  while (source.next(item)) {
    if (item.isFrame) {
      std::string text = "frame " + std::to_string(item.number) + " t=" +
                         std::to_string(static_cast<double>(item.seconds.num) /
                                        static_cast<double>(item.seconds.den)) +
                         "s";
      for (size_t i = 0; i < declared.size(); ++i) {
        const DeclaredParam& param = declared[i];
        int32_t value = param.record.u.value;
        for (const AnimatedParam& animated : job.params) {
          if (animated.index == static_cast<int>(i) + 1)
            value = animated.valueAt(item.seconds, rate);
        }
        text += "  " + paramDisplayName(param) + "=" + storedValueText(param, value);
      }
      line(text);
    }
    item = Item{};
  }
}

// Upright and in the clip's pixel aspect, or the one asked for; refused before anything is
// written when the turn is not a quarter.
void applyClipGeometry(const VideoJob& job, const VideoStreamInfo& info, pipeline::Plan& plan,
                       const std::function<void(const std::string&)>& note) {
  if (!isQuarterTurn(info.rotation)) {
    char degrees[32];
    std::snprintf(degrees, sizeof degrees, "%.6g", info.rotation);
    throw HostError("'" + job.input + "' is shown turned " + degrees +
                    " degrees: only quarter turns (90, 180, 270) are rendered");
  }
  plan.turn = static_cast<int>(info.rotation);
  const bool sideways = plan.turn == 90 || plan.turn == 270;
  plan.shape = sideways ? pipeline::Shape{info.height, info.width}
                        : pipeline::Shape{info.width, info.height};
  AVRational aspect = info.sampleAspect;
  if (sideways) std::swap(aspect.num, aspect.den);  // a wide pixel stands tall once turned
  plan.pixelAspect = {aspect.num, static_cast<uint32_t>(aspect.den)};
  if (job.pixelAspect) plan.pixelAspect = *job.pixelAspect;
  if (plan.turn != 0) {
    note("geometry: the clip is shown turned " + std::to_string(plan.turn) +
         " degrees clockwise; it is rendered and written upright, " +
         std::to_string(plan.shape.width) + " x " + std::to_string(plan.shape.height));
  }
  if (plan.pixelAspect.num != static_cast<int32_t>(plan.pixelAspect.den)) {
    note("geometry: pixel aspect " + std::to_string(plan.pixelAspect.num) + "/" +
         std::to_string(plan.pixelAspect.den) + (job.pixelAspect ? " (--pixel-aspect)" : "") +
         ", given to the effect and written to the output");
  }
}

}  // namespace

VideoReport renderVideo(EffectMainFunction entryPoint, const VideoJob& job,
                        const VideoCallbacks& callbacks) {
  const std::function<void(const std::string&)> note = [&](const std::string& text) {
    if (callbacks.note) callbacks.note(text);
  };
  const bool sequenceOut = SequencePattern::isPattern(job.output);
  const int threads = std::max(1, job.threads);
  const int64_t budget = job.frameBudget > 0 ? job.frameBudget : pipeline::defaultFrameBudget();
  // One budget for every frame the job holds, planned once the frame size is known.
  pipeline::MemoryPlan memory;
  pipeline::FrameCosts costs;
  const auto planFor = [&](int64_t decoded, int32_t width, int32_t height, bool oneFrameHeld) {
    const int64_t pixels = int64_t{width} * height;
    costs.decoded = decoded;
    costs.decoderHoldsOneFrame = oneFrameHeld;
    costs.encoded = sequenceOut ? 0 : pixels * 8;  // the deepest encoder format: 4 × 16 bits
    costs.perWorker = pixels * 4 * (decoded == 0 ? 3 : 2);  // input, output (and a read image)
    memory = pipeline::planMemory(budget, costs, threads);
    return memory.codecThreads;
  };

  pipeline::Plan plan;
  plan.entryPoint = entryPoint;
  plan.job = &job;

  pipeline::Input input;
  pipeline::openInput(job, job.keepOtherStreams && !sequenceOut, input, note, planFor);
  const VideoStreamInfo& info = input.info;
  if (input.pattern) planFor(0, info.width, info.height, false);
  plan.frameRate = info.frameRate;
  for (const AnimatedParam& param : job.params) checkKeyOrder(param, plan.frameRate);

  if (job.printParamsOnly) {
    HostSession session(entryPoint);
    if (session.globalSetup() != kResultOk || session.paramSetup() != kResultOk) {
      throw HostError("the effect's setup failed");
    }
    printParams(job, *input.source, plan.frameRate, session.declaredParams(), callbacks.paramLine);
    session.globalTeardown();
    return {};
  }

  plan.sourceShape = {info.width, info.height};
  applyClipGeometry(job, info, plan, note);
  plan.colour = planColour(info.format, info.colourSpace, info.colourRange, info.height, job.format,
                           sequenceOut);
  plan.colour.imagesIn = input.pattern.has_value();
  plan.outputMatrix = plan.colour.matrix;
  plan.flatten = job.flatten;
  plan.streamFields = info.fieldOrder;
  plan.streamFieldsKnown = input.reader == nullptr || info.fieldOrderTagged;
  plan.streamFields = turnedFieldOrder(plan.streamFields, plan.turn, info.height);
  if (plan.turn == 90 || plan.turn == 270) plan.streamFieldsKnown = true;
  if (job.startNumber) plan.outputNumberShift = *job.startNumber - input.firstNumber;

  // The encoder's own format known, its frames are counted at their size (and a worker whose
  // module draws into them holds only its input): more workers may fit. The decoder keeps the
  // threads it opened with, no more than the plan's. Where each frame is coded alone, the workers
  // code them, each with the frame it converts into: the encoder's threads would only compete
  // with them, and hold frames of their own.
  bool workersEncode = false;
  if (!sequenceOut) {
    const EncoderChoice encoder =
        encoderChoiceFor(job.output, job.codec, job.pixelFormat, plan.colour.renderedFormat(), info,
                         job.codecOptions);
    const AVPixelFormat encoderFormat = encoder.format;
    const int bytes = encoderFormat == AV_PIX_FMT_NONE
                          ? -1
                          : av_image_get_buffer_size(encoderFormat, info.width, info.height, 64);
    if (bytes > 0) {
      costs.encoded = bytes;
      if (encoderTakesHostPixels(plan.colour, encoderFormat)) {
        costs.perWorker = int64_t{info.width} * info.height * 4 * (costs.decoded == 0 ? 2 : 1);
      }
      workersEncode = threads > 1 && encoder.framesAlone;
      if (workersEncode) {
        // Each worker's frame for its encoder, and the coded bytes the encoder keeps for it (up
        // to a frame's worth: ProRes 4444 reserves 136 MB at 4K).
        costs.workersEncode = true;
        costs.perWorker += 2 * int64_t{bytes};
      }
      memory = pipeline::planMemory(budget, costs, threads);
      workersEncode = workersEncode && memory.workers > 1;
    }
  }
  if (plan.colour.dithered && !plan.colour.imagesIn) {
    // Each worker's 16-bit planes of a deep source, before the dither: a band of rows and its
    // margins, or the frame.
    const int32_t rows = deepRowsHeld(info.format, info.height);
    costs.perWorker += int64_t{info.width} * rows * 8;
    memory = pipeline::planMemory(budget, costs, threads);
    workersEncode = workersEncode && memory.workers > 1;
  }
  const int codecThreads = memory.codecThreads;
  // Outlives every frame in flight: the pipeline's items hold the writer's pool buffers.
  pipeline::OrderedWriter output(job, input, codecThreads, workersEncode, plan, note);
  note("colour: " + describeColour(plan.colour, plan.encoderFormat));
  if (plan.colour.dithered) {
    note("depth: the clip has " + std::to_string(plan.colour.sourceDepth) +
         " bits per sample and the effect works in 8: each frame is dithered to 8 bits on the "
         "way in");
  }
  if (job.fields == FieldChoice::kAuto && plan.streamFields != FieldOrder::kWholeFrame) {
    note(std::string("fields: the stream is interlaced, ") +
         (plan.streamFields == FieldOrder::kUpperFirst ? "upper" : "lower") +
         " field first; each frame renders as two fields");
  }

  if (!memory.note.empty()) note(memory.note);
  pipeline::StageTimes timesKept;
  plan.times = pipeline::StageTimes::fromEnvironment(timesKept);
  const auto started = std::chrono::steady_clock::now();
  VideoReport report;
  pipeline::HostBufferPool hostBuffers;
  plan.hostBuffers = &hostBuffers;
  pipeline::Pipeline pipeline(memory.workers, memory.inFlightBytes, memory.frameBytes);
  pipeline.run(
      *input.source, plan,
      [&](Item& item) {
        output.write(item);
        if (!item.isFrame) return;
        ++report.frames;
        if (callbacks.progress)
          callbacks.progress({report.frames, std::max(input.total, report.frames)});
      },
      callbacks.cancel);
  report.threads = memory.workers;
  report.threadsRun = pipeline.startedWorkers();
  if (callbacks.cancel && callbacks.cancel->load()) {
    report.cancelled = true;
    return report;  // the temporaries go with their owner
  }
  if (report.frames == 0) {
    throw HostError(
        "'" + job.input + "': no frame to render" +
        (job.frames ? " in --frames " + std::to_string(job.frames->first) + "-" : std::string()));
  }
  {
    const pipeline::StageTimer finishing(plan.times, pipeline::Stage::kEncode);
    output.finish();
  }
  if (plan.times) {
    std::fprintf(
        stderr, "fxhost render: %s\n",
        plan.times
            ->report(std::chrono::steady_clock::now() - started, memory.workers, report.frames,
                     input.reader ? input.reader->framesDecoded() : report.frames)
            .c_str());
  }
  return report;
}

}  // namespace fxhost
