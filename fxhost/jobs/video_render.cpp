#include "video_render.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "host_session.h"
#include "image_io.h"
#include "video_colour.h"
#include "video_io.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace fxhost {

namespace {

// Frames in flight per worker: enough to keep every thread busy while the writer catches up.
constexpr int64_t kFramesInFlightPerThread = 2;

struct Item {
  int64_t sequence = 0;
  bool isFrame = false;
  int64_t number = 0;  // the frame's number: its index in the clip, or in the sequence
  Rational seconds;    // from the first frame
  FramePtr frame;      // decoded; replaced by the encoder's frame when rendered
  PacketPtr packet;    // another stream's, copied as it is
  std::string imagePath;
  std::string writtenPath;  // an image written under its temporary name
  std::exception_ptr error;
};

// The source, read on its own thread: a clip's frames and packets, or a sequence's file names.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool next(Item& item) = 0;
};

class ClipSource : public Source {
 public:
  ClipSource(VideoReader& reader, const std::optional<FrameRange>& range)
      : reader_(reader), range_(range) {}

  bool next(Item& item) override {
    const VideoStreamInfo& info = reader_.info();
    while (true) {
      if (range_ && index_ > range_->last) return false;
      DemuxedItem demuxed;
      if (!reader_.next(demuxed)) return false;
      if (demuxed.packet) {
        if (range_ && !insideRange(*demuxed.packet)) continue;
        item.packet = std::move(demuxed.packet);
        return true;
      }
      const int64_t index = index_++;
      if (range_ && index < range_->first) continue;
      item.isFrame = true;
      item.number = index;
      const int64_t pts =
          demuxed.frame->pts == AV_NOPTS_VALUE
              ? info.startTime + av_rescale_q(index,
                                              AVRational{static_cast<int>(info.frameRate.den),
                                                         static_cast<int>(info.frameRate.num)},
                                              info.timeBase)
              : demuxed.frame->pts;
      demuxed.frame->pts = pts;
      item.seconds = {(pts - info.startTime) * info.timeBase.num, info.timeBase.den};
      item.frame = std::move(demuxed.frame);
      return true;
    }
  }

 private:
  // Packets of other streams within the frames asked for, by time.
  bool insideRange(const AVPacket& packet) const {
    if (packet.pts == AV_NOPTS_VALUE) return true;
    const AVStream* stream = reader_.format()->streams[packet.stream_index];
    const VideoStreamInfo& info = reader_.info();
    const double start = static_cast<double>(info.startTime) * av_q2d(info.timeBase);
    const double rate =
        static_cast<double>(info.frameRate.num) / static_cast<double>(info.frameRate.den);
    const double at = static_cast<double>(packet.pts) * av_q2d(stream->time_base) - start;
    return at >= static_cast<double>(range_->first) / rate &&
           (range_->last == INT64_MAX || at < static_cast<double>(range_->last + 1) / rate);
  }

  VideoReader& reader_;
  std::optional<FrameRange> range_;
  int64_t index_ = 0;
};

class SequenceSource : public Source {
 public:
  SequenceSource(const SequencePattern& pattern, std::vector<int64_t> frames, Rational rate)
      : pattern_(pattern),
        frames_(std::move(frames)),
        rate_(rate),
        first_(pattern.firstPresent()) {}

  bool next(Item& item) override {
    if (position_ >= frames_.size()) return false;
    item.isFrame = true;
    item.number = frames_[position_];
    item.imagePath = pattern_.fileFor(item.number);
    // From the sequence's first file, so that a range renders as those frames of the whole do.
    item.seconds = {(item.number - first_) * rate_.den, rate_.num};
    ++position_;
    return true;
  }

 private:
  const SequencePattern& pattern_;
  std::vector<int64_t> frames_;
  Rational rate_;
  int64_t first_;
  size_t position_ = 0;
};

// Output under temporary names, renamed into place only when everything is written.
class TemporaryOutputs {
 public:
  ~TemporaryOutputs() {
    std::error_code ignored;
    for (const auto& [temporary, final] : files_) std::filesystem::remove(temporary, ignored);
  }
  std::string add(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    std::string name = ".";
    name += path.filename().string();
    name += ".partial-";
    name += std::to_string(::getpid());
    const std::string temporary = (path.parent_path() / name).string();
    std::lock_guard lock(mutex_);
    files_.emplace_back(temporary, finalPath);
    return temporary;
  }
  void commit() {
    std::error_code error;
    for (const auto& [temporary, final] : files_) {
      std::filesystem::rename(temporary, final, error);
      if (error)
        throw HostError("cannot rename '" + temporary + "' to '" + final + "': " + error.message());
    }
    files_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> files_;
};

struct Shape {
  int32_t width = 0;
  int32_t height = 0;
};

// Frames for the encoder from buffers that are used again once the encoder lets go of them:
// a frame of fresh memory each time costs the kernel more than the render.
class FramePool {
 public:
  FramePool(AVPixelFormat format, int32_t width, int32_t height)
      : format_(format), width_(width), height_(height) {
    const int size = av_image_get_buffer_size(format, width, height, kAlign);
    if (size < 0) throw std::bad_alloc();
    pool_ = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
    if (pool_ == nullptr) throw std::bad_alloc();
  }
  ~FramePool() { av_buffer_pool_uninit(&pool_); }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Thread-safe, as the buffer pool is.
  FramePtr frame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    frame->format = format_;
    frame->width = width_;
    frame->height = height_;
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (frame->buf[0] == nullptr ||
        av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, format_, width_,
                             height_, kAlign) < 0) {
      throw std::bad_alloc();
    }
    return frame;
  }

 private:
  static constexpr int kAlign = 64;
  AVPixelFormat format_;
  int32_t width_;
  int32_t height_;
  AVBufferPool* pool_ = nullptr;
};

// What every worker shares, read only while the pool runs.
struct Plan {
  FramePool* framePool = nullptr;
  EffectMainFunction entryPoint = nullptr;
  const VideoJob* job = nullptr;
  ColourPlan colour;
  Shape shape;
  AVPixelFormat encoderFormat = AV_PIX_FMT_NONE;  // NONE: images out
  AVColorSpace outputMatrix = AVCOL_SPC_BT709;
  std::optional<std::array<uint8_t, 3>> flatten;
  Rational frameRate{25, 1};
  FieldOrder streamFields = FieldOrder::kWholeFrame;
  bool streamFieldsKnown = false;
  std::optional<SequencePattern> outputPattern;
  TemporaryOutputs* temporaries = nullptr;
};

std::string resultText(int32_t result) {
  return std::to_string(result) + (result == kResultUnsupportedPixelFormat
                                       ? " (unsupported pixel format)"
                                   : result == kResultOutOfMemory ? " (out of memory)"
                                                                  : "");
}

void applyValues(HostSession& session, const std::vector<AnimatedParam>& params, Rational seconds,
                 Rational rate) {
  for (const AnimatedParam& param : params) {
    session.setParamValue(param.index, param.valueAt(seconds, rate));
  }
}

// One per thread: its own session of the shared module, converter and pixel memory.
class Worker {
 public:
  explicit Worker(const Plan& plan)
      : plan_(plan),
        session_(plan.entryPoint),
        converter_(plan.colour, plan.shape.width, plan.shape.height, plan.encoderFormat,
                   plan.outputMatrix),
        rowBytes_(plan.shape.width * 4),
        input_(static_cast<size_t>(rowBytes_) * static_cast<size_t>(plan.shape.height)),
        output_(input_.size()) {
    expectOk(session_.globalSetup(), "global setup");
    setUp_ = true;
    expectOk(session_.paramSetup(), "parameter setup");
    session_.setDefaultPixelFormat(plan.colour.hostFormat);
  }
  ~Worker() {
    if (setUp_) session_.globalTeardown();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void render(Item& item) {
    const Shape& shape = plan_.shape;
    if (item.frame) {
      converter_.toHost(*item.frame, input_.data(), rowBytes_);
    } else {
      const RgbaImage image = readImage(item.imagePath);
      if (image.width != shape.width || image.height != shape.height) {
        throw HostError("frame " + std::to_string(item.number) + " ('" + item.imagePath + "') is " +
                        std::to_string(image.width) + " x " + std::to_string(image.height) +
                        ", the sequence began " + std::to_string(shape.width) + " x " +
                        std::to_string(shape.height));
      }
      converter_.imageToHost(image, input_.data(), rowBytes_);
    }

    FramePtr encoded;
    PixelBuffer output{output_.data(), rowBytes_, shape.width, shape.height};
    if (plan_.encoderFormat != AV_PIX_FMT_NONE) {
      encoded = plan_.framePool->frame();
      if (converter_.encoderTakesHostPixels()) {
        output = {encoded->data[0], encoded->linesize[0], shape.width, shape.height};
      }
    }
    // What a field's last row keeps, and all the effect leaves: transparent black.
    for (int32_t y = 0; y < shape.height; ++y) {
      std::memset(static_cast<uint8_t*>(output.data) + y * output.rowBytes, 0,
                  static_cast<size_t>(rowBytes_));
    }

    FrameSetup setup;
    setup.layerWidth = shape.width;
    setup.layerHeight = shape.height;
    setup.fields = fieldsOf(item);
    setup.reportedFormat = plan_.colour.hostFormat;
    FrameBuffers buffers;
    buffers.input = {input_.data(), rowBytes_, shape.width, shape.height};
    buffers.output = output;

    const Rational rate = plan_.frameRate;
    applyValues(session_, plan_.job->params, item.seconds, rate);
    // The frame's time in the host's records: ticks of 1 / rate.num seconds.
    HostInput& in = session_.input();
    in.timeScale = static_cast<uint32_t>(rate.num);
    in.currentTime = static_cast<int32_t>(std::clamp<int64_t>(
        (item.seconds.num * rate.num + item.seconds.den / 2) / item.seconds.den, 0, INT32_MAX));
    // The second field lies half a frame later: t + 1 / (2 × rate).
    const Rational later{item.seconds.num * 2 * rate.num + item.seconds.den * rate.den,
                         item.seconds.den * 2 * rate.num};
    int calls = 0;
    const int32_t result = renderFrame(session_, setup, buffers, [&](const FieldCall&) {
      if (++calls == 1 && setup.fields != FieldOrder::kWholeFrame) {
        applyValues(session_, plan_.job->params, later, rate);
      }
    });
    if (result != kResultOk) {
      throw HostError("the effect's render returned " + resultText(result) + " at frame " +
                      std::to_string(item.number));
    }
    const bool flatten = plan_.flatten.has_value();
    if (flatten) {
      flattenOver(static_cast<uint8_t*>(output.data), output.rowBytes, shape.width, shape.height,
                  plan_.colour.hostFormat, plan_.colour.matrix, *plan_.flatten);
    }

    if (encoded) {
      converter_.toEncoder(static_cast<const uint8_t*>(output.data), output.rowBytes, *encoded);
      encoded->pts = item.frame ? item.frame->pts : item.number;
      if (setup.fields != FieldOrder::kWholeFrame) {
        encoded->interlaced_frame = 1;
        encoded->top_field_first = setup.fields == FieldOrder::kUpperFirst ? 1 : 0;
      }
      item.frame = std::move(encoded);
    } else {
      item.frame.reset();
      const std::string finalPath = plan_.outputPattern->fileFor(item.number);
      item.writtenPath = plan_.temporaries->add(finalPath);
      // The temporary name has no extension of its own: the format is the final name's.
      ImageWriteOptions write;
      write.format = std::filesystem::path(finalPath).extension().string();
      if (!write.format.empty()) write.format.erase(0, 1);
      writeImage(item.writtenPath,
                 converter_.hostToImage(static_cast<const uint8_t*>(output.data), output.rowBytes),
                 write);
    }
  }

 private:
  void expectOk(int32_t result, const char* command) {
    if (result != kResultOk) {
      throw HostError(std::string("the effect's ") + command + " returned " +
                      std::to_string(result));
    }
  }

  FieldOrder fieldsOf(const Item& item) const {
    switch (plan_.job->fields) {
      case FieldChoice::kUpper:
        return FieldOrder::kUpperFirst;
      case FieldChoice::kLower:
        return FieldOrder::kLowerFirst;
      case FieldChoice::kNone:
        return FieldOrder::kWholeFrame;
      case FieldChoice::kAuto:
        break;
    }
    if (plan_.streamFieldsKnown || !item.frame) return plan_.streamFields;
    if (!item.frame->interlaced_frame) return FieldOrder::kWholeFrame;
    return item.frame->top_field_first ? FieldOrder::kUpperFirst : FieldOrder::kLowerFirst;
  }

  const Plan& plan_;
  HostSession session_;
  FrameConverter converter_;
  int32_t rowBytes_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  bool setUp_ = false;
};

// Items in file order; workers take frames, the writer takes everything back in order.
class Pipeline {
 public:
  Pipeline(int threads, int64_t inFlight) : threads_(threads), inFlight_(inFlight) {}

  // Runs until the source ends, an error or a cancel; `write` sees every item in order on the
  // calling thread. Rethrows the first error in file order.
  void run(Source& source, const Plan& plan, const std::function<void(Item&)>& write,
           const std::atomic<bool>* cancel) {
    std::thread reader([&] { readAll(source); });
    std::vector<std::thread> workers;
    for (int i = 0; i < threads_; ++i) workers.emplace_back([&] { work(plan); });
    std::exception_ptr failure;
    try {
      for (int64_t sequence = 0;; ++sequence) {
        std::unique_ptr<Item> item;
        {
          std::unique_lock lock(mutex_);
          // Woken by the threads; a cancel comes from a signal, so look now and then.
          while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] {
            return done_.count(sequence) != 0 || (readEnded_ && sequence >= read_) ||
                   (cancel && cancel->load());
          })) {
          }
          if (cancel && cancel->load()) break;
          auto found = done_.find(sequence);
          if (found == done_.end()) {
            if (readError_) std::rethrow_exception(readError_);
            break;
          }
          item = std::move(found->second);
          done_.erase(found);
          written_ = sequence + 1;
        }
        changed_.notify_all();
        if (item->error) std::rethrow_exception(item->error);
        write(*item);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    stop();
    reader.join();
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  void readAll(Source& source) {
    try {
      while (true) {
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || read_ - written_ < inFlight_; });
          if (stopping_) break;
        }
        auto item = std::make_unique<Item>();
        if (!source.next(*item)) break;
        std::lock_guard lock(mutex_);
        item->sequence = read_++;
        if (item->isFrame) {
          pending_.push_back(std::move(item));
        } else {
          done_[item->sequence] = std::move(item);
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      readError_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      readEnded_ = true;
    }
    changed_.notify_all();
  }

  void work(const Plan& plan) {
    std::unique_ptr<Worker> worker;
    std::exception_ptr setupError;
    try {
      worker = std::make_unique<Worker>(plan);
    } catch (...) {
      setupError = std::current_exception();
    }
    while (true) {
      std::unique_ptr<Item> item;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty() || readEnded_; });
        if (stopping_ || pending_.empty()) return;
        item = std::move(pending_.front());
        pending_.pop_front();
      }
      if (setupError) {
        item->error = setupError;
      } else {
        try {
          worker->render(*item);
        } catch (...) {
          item->error = std::current_exception();
        }
      }
      {
        std::lock_guard lock(mutex_);
        done_[item->sequence] = std::move(item);
      }
      changed_.notify_all();
    }
  }

  int threads_;
  int64_t inFlight_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Item>> pending_;
  std::map<int64_t, std::unique_ptr<Item>> done_;
  int64_t read_ = 0;
  int64_t written_ = 0;
  bool readEnded_ = false;
  bool stopping_ = false;
  std::exception_ptr readError_;
};

void printParams(const VideoJob& job, Source& source, Rational rate,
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

}  // namespace

VideoReport renderVideo(EffectMainFunction entryPoint, const VideoJob& job,
                        const VideoCallbacks& callbacks) {
  const auto note = [&](const std::string& text) {
    if (callbacks.note) callbacks.note(text);
  };
  const bool sequenceIn = SequencePattern::isPattern(job.input);
  const bool sequenceOut = SequencePattern::isPattern(job.output);
  const int threads = std::max(1, job.threads);
  // The codecs' own threads: beyond this some refuse to open, and none gains.
  const int codecThreads = std::min(threads, 16);

  Plan plan;
  plan.entryPoint = entryPoint;
  plan.job = &job;

  std::unique_ptr<VideoReader> reader;
  std::optional<SequencePattern> inputPattern;
  std::unique_ptr<Source> source;
  VideoStreamInfo info;
  int64_t total = 0;
  if (sequenceIn) {
    inputPattern.emplace(job.input);
    std::vector<int64_t> frames = inputPattern->framesPresent(job.frames);
    total = static_cast<int64_t>(frames.size());
    const RgbaImage first = readImage(inputPattern->fileFor(frames.front()));
    info.width = first.width;
    info.height = first.height;
    info.format = AV_PIX_FMT_RGBA;
    info.codec = "png";
    info.frameRate = job.sequenceRate;
    info.timeBase = {static_cast<int>(job.sequenceRate.den),
                     static_cast<int>(job.sequenceRate.num)};
    source = std::make_unique<SequenceSource>(*inputPattern, std::move(frames), job.sequenceRate);
  } else {
    reader = std::make_unique<VideoReader>(job.input, codecThreads,
                                           job.keepOtherStreams && !sequenceOut);
    info = reader->info();
    total = info.frameCount;
    if (job.frames) {
      const int64_t last = job.frames->last == INT64_MAX ? total - 1 : job.frames->last;
      total = std::max<int64_t>(
          0, std::min(last, total > 0 ? total - 1 : last) - job.frames->first + 1);
    }
    source = std::make_unique<ClipSource>(*reader, job.frames);
  }
  plan.frameRate = info.frameRate;
  for (const AnimatedParam& param : job.params) checkKeyOrder(param, plan.frameRate);

  if (job.printParamsOnly) {
    HostSession session(entryPoint);
    if (session.globalSetup() != kResultOk || session.paramSetup() != kResultOk) {
      throw HostError("the effect's setup failed");
    }
    printParams(job, *source, plan.frameRate, session.declaredParams(), callbacks.paramLine);
    session.globalTeardown();
    return {};
  }

  plan.shape = {info.width, info.height};
  plan.colour = planColour(info.format, info.colourSpace, info.colourRange, info.height, job.format,
                           sequenceOut);
  if (info.format == AV_PIX_FMT_RGBA) plan.colour.sourceFormat = AV_PIX_FMT_RGBA;
  plan.outputMatrix = plan.colour.matrix;
  plan.flatten = job.flatten;
  plan.streamFields = info.fieldOrder;
  plan.streamFieldsKnown = reader == nullptr || info.fieldOrderTagged;

  TemporaryOutputs temporaries;
  plan.temporaries = &temporaries;
  std::unique_ptr<FramePool> framePool;  // outlives the writer and every frame in flight
  std::unique_ptr<VideoWriter> writer;
  if (sequenceOut) {
    plan.outputPattern.emplace(job.output);
  } else {
    VideoOutputSettings output;
    output.path = job.output;
    output.openPath = temporaries.add(job.output);
    output.codec = job.codec;
    output.renderedFormat = plan.colour.renderedFormat();
    output.encodeThreads = codecThreads;
    output.matrix = plan.colour.matrix;
    output.source = &info;
    output.copyFrom = reader.get();
    writer = std::make_unique<VideoWriter>(output);
    plan.encoderFormat = writer->encoderFormat();
    framePool = std::make_unique<FramePool>(plan.encoderFormat, info.width, info.height);
    plan.framePool = framePool.get();
    if (!writer->keepsAlpha()) {
      if (!plan.flatten) plan.flatten = std::array<uint8_t, 3>{0, 0, 0};
      note("note: " + writer->codecName() + " in " + av_get_pix_fmt_name(plan.encoderFormat) +
           " has no alpha channel: the result is composited over " +
           (job.flatten ? "the --flatten colour" : "black (--flatten chooses the colour)"));
    }
  }
  note("colour: " + describeColour(plan.colour, plan.encoderFormat));
  if (job.fields == FieldChoice::kAuto && plan.streamFields != FieldOrder::kWholeFrame) {
    note(std::string("fields: the stream is interlaced, ") +
         (plan.streamFields == FieldOrder::kUpperFirst ? "upper" : "lower") +
         " field first; each frame renders as two fields");
  }

  VideoReport report;
  Pipeline pipeline(threads, kFramesInFlightPerThread * threads + 2);
  pipeline.run(
      *source, plan,
      [&](Item& item) {
        if (!item.isFrame) {
          if (writer) writer->writePacket(item.packet.get());
          return;
        }
        if (writer) writer->writeFrame(item.frame.get());
        ++report.frames;
        if (callbacks.progress) callbacks.progress({report.frames, std::max(total, report.frames)});
      },
      callbacks.cancel);
  if (callbacks.cancel && callbacks.cancel->load()) {
    report.cancelled = true;
    return report;  // the temporaries go with their owner
  }
  if (report.frames == 0) {
    throw HostError(
        "'" + job.input + "': no frame to render" +
        (job.frames ? " in --frames " + std::to_string(job.frames->first) + "-" : std::string()));
  }
  if (writer) writer->finish();
  writer.reset();
  temporaries.commit();
  return report;
}

}  // namespace fxhost
