// One budget of bytes for a video job's frames, so that --threads cannot take memory past it:
// every worker's own buffers, every codec thread's frame, and every frame in flight between the
// reader and the writer are counted against it. Workers beyond what fits are not started; the
// reader waits while the frames in flight would pass it.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost::pipeline {

// What a job's frames cost, in bytes.
struct FrameCosts {
  int64_t decoded = 0;    // one decoded source frame (0 for images read by the workers)
  int64_t encoded = 0;    // one frame for the encoder (or 0 for images out)
  int64_t perWorker = 0;  // what each worker holds for itself: host buffers, a read image
  // The workers code the frames (their frames for the encoder are in perWorker): the codec's
  // own threads are the decoder's alone.
  bool workersEncode = false;
  // The decoder's threads share out the slices of one frame: it holds one, not one a thread.
  bool decoderHoldsOneFrame = false;
};

struct MemoryPlan {
  int workers = 1;
  int codecThreads = 1;
  int64_t frameBytes = 0;     // one frame in flight: decoded and encoded
  int64_t inFlightBytes = 0;  // what the frames between reader and writer may hold in all
  int64_t budget = 0;
  // Why fewer workers than asked for run; empty when all of them do.
  std::string note;
};

// The least default: a 4K frame with alpha in 16-bit samples is 66 MB, so a few workers at 4K,
// every core at 1080p.
inline constexpr int64_t kLeastFrameBudget = int64_t{1} << 30;

// The default budget: a quarter of the memory this process may use (the machine's, or its control
// group's limit where that is lower), and never less than kLeastFrameBudget.
int64_t defaultFrameBudget();
// The same from the figures: `limit` is the control group's (0: none).
int64_t defaultFrameBudget(int64_t physical, int64_t limit);

// Frames between the reader and the writer, the one being written among them: one a running
// worker, and one. More measured no faster (the workers start as the reader is held back for
// them) and held more memory.
inline constexpr int64_t kFramesInFlightPerWorker = 1;

// The most workers (up to `threads`) whose buffers, codec threads (at most 16, one per worker)
// and frames in flight fit in `budget`; always one.
MemoryPlan planMemory(int64_t budget, const FrameCosts& costs, int threads);

}  // namespace fxhost::pipeline
