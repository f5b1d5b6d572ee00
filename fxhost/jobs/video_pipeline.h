// The threads of a video job: one reads the source, a pool of workers renders the frames, and the
// calling thread takes everything back in file order for the writer. The output is the same for
// any number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_budget.h"
#include "video_sources.h"
#include "video_workers.h"

namespace fxhost::pipeline {

// Items in file order; workers take frames, the writer takes everything back in order.
//
// Workers start as they are needed, up to `threads`: one at first, another each time two frames
// wait with every worker busy, or one does while the reader is held back by the frames in flight. A
// job whose reader or writer is the slow stage runs the few workers that keep up with it, and holds
// only their buffers and frames: the frames in flight are one a running worker and one
// (kFramesInFlightPerWorker), within `inFlightBytes`.
class Pipeline {
 public:
  // The frames between the reader and the writer, the one being written among them, hold at
  // most `inFlightBytes` (but always one), each frame counted as `frameBytes`, another stream's
  // packet as its size.
  Pipeline(int threads, int64_t inFlightBytes, int64_t frameBytes)
      : threads_(threads), inFlightBytes_(inFlightBytes), frameBytes_(frameBytes) {}

  // Runs until the source ends, an error or a cancel; `write` sees every item in order on the
  // calling thread. Rethrows the first error in file order.
  void run(Source& source, const Plan& plan, const std::function<void(Item&)>& write,
           const std::atomic<bool>* cancel);

  // The workers that ran (after run()).
  int startedWorkers() const { return started_; }

 private:
  void stop();
  void readAll(Source& source, const Plan& plan);
  void work(const Plan& plan);
  // With the lock held: a worker more, when two frames wait with every worker busy.
  void startWorkerIfNeeded(const Plan& plan);
  // With the lock held: a worker more, unless all have started.
  void startWorker(const Plan& plan);
  // With the lock held: what the frames in flight may hold now.
  int64_t inFlightLimit() const;

  int64_t costOf(const Item& item) const;

  int threads_;
  int started_ = 0;
  int idle_ = 0;      // workers waiting for a frame, or starting
  int starting_ = 0;  // workers not yet set up
  std::vector<std::thread> workers_;
  int64_t inFlightBytes_;
  int64_t frameBytes_;
  int64_t heldBytes_ = 0;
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

}  // namespace fxhost::pipeline
