// Where a video job's time goes, summed over its threads: decoding (the reader), the colour
// conversion into the host's pixels, the module's render, the conversion for the encoder, the
// encoder and the muxer's writes, and the time each thread spends waiting for the others; and how
// many frames were decoded to render those asked for. Kept only when FXHOST_STAGE_TIMES is set in
// the environment; printed at the job's end.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace fxhost::pipeline {

enum class Stage {
  kDecode,       // the reader: demuxing and decoding, or finding the next image
  kReaderWaits,  // the reader held back while the frames in flight fill their budget
  kToHost,       // decoded frame (or read image) into the host's pixels
  kRender,       // the module's render, with the output cleared and any flattening
  kToEncoder,    // host pixels into the encoder's frame, or the image written out
  kWorkerWaits,  // workers with no frame to take
  kEncode,       // the writer: encoder and muxer
  kWriterWaits,  // the writer waiting for the next frame in file order
  kCount
};

class StageTimes {
 public:
  // Null when the environment does not ask for them.
  static StageTimes* fromEnvironment(StageTimes& storage);

  void add(Stage stage, std::chrono::steady_clock::duration spent) {
    totals_[static_cast<size_t>(stage)].fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
        std::memory_order_relaxed);
  }

  // "... 10 frames in 2.000 s of wall time, 4 workers, 35 frames decoded): decode 1.200, ...":
  // `decoded` counts the frames the decoder gave, those before a range included.
  std::string report(std::chrono::steady_clock::duration wall, int workers, int64_t frames,
                     int64_t decoded) const;

 private:
  std::array<std::atomic<int64_t>, static_cast<size_t>(Stage::kCount)> totals_{};
};

// Adds the time from its making to its end to a stage (nothing when `times` is null).
class StageTimer {
 public:
  StageTimer(StageTimes* times, Stage stage)
      : times_(times), stage_(stage), start_(times ? std::chrono::steady_clock::now() : Clock()) {}
  ~StageTimer() {
    if (times_) times_->add(stage_, std::chrono::steady_clock::now() - start_);
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  using Clock = std::chrono::steady_clock::time_point;
  StageTimes* times_;
  Stage stage_;
  Clock start_;
};

}  // namespace fxhost::pipeline
