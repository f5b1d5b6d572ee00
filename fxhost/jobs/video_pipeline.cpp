#include "video_pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "stage_times.h"

namespace fxhost::pipeline {

void Pipeline::run(Source& source, const Plan& plan, const std::function<void(Item&)>& write,
                   const std::atomic<bool>* cancel) {
  {
    std::lock_guard lock(mutex_);
    started_ = 1;
    idle_ = 1;  // until it takes its first frame
    starting_ = 1;
    workers_.emplace_back([this, &plan] { work(plan); });
  }
  std::thread reader([&] { readAll(source, plan); });
  std::exception_ptr failure;
  try {
    for (int64_t sequence = 0;; ++sequence) {
      std::unique_ptr<Item> item;
      {
        const StageTimer waiting(plan.times, Stage::kWriterWaits);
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
      if (item->error) std::rethrow_exception(item->error);
      {
        const StageTimer writing(plan.times, Stage::kEncode);
        write(*item);
      }
      // A frame is in flight until it is written: its buffers go back before another is read.
      const int64_t cost = item->cost;
      item.reset();
      {
        std::lock_guard lock(mutex_);
        heldBytes_ -= cost;
      }
      changed_.notify_all();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  stop();
  // Only the reader starts workers: once it has ended, the list stays as it is.
  reader.join();
  for (std::thread& worker : workers_) worker.join();
  if (failure) std::rethrow_exception(failure);
}

int64_t Pipeline::inFlightLimit() const {
  return std::min(inFlightBytes_, (kFramesInFlightPerWorker * started_ + 1) * frameBytes_);
}

void Pipeline::startWorkerIfNeeded(const Plan& plan) {
  if (idle_ > 0 || pending_.size() < 2) return;
  startWorker(plan);
}

void Pipeline::startWorker(const Plan& plan) {
  if (started_ >= threads_) return;
  ++started_;
  ++idle_;
  ++starting_;
  workers_.emplace_back([this, &plan] { work(plan); });
}

int64_t Pipeline::costOf(const Item& item) const {
  if (item.isFrame) return frameBytes_;
  return item.packet ? std::max<int64_t>(1, item.packet->size) : 1;
}

void Pipeline::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void Pipeline::readAll(Source& source, const Plan& plan) {
  StageTimes* times = plan.times;
  try {
    while (true) {
      {
        const StageTimer waiting(times, Stage::kReaderWaits);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          if (stopping_ || heldBytes_ == 0 || heldBytes_ + frameBytes_ <= inFlightLimit()) {
            return true;
          }
          // Held back while more frames wait than workers wait for them: the workers are the
          // slow stage. One starts at a time, so that the frames its start lets in do not start
          // more before it takes one.
          if (starting_ == 0 && pending_.size() > static_cast<size_t>(idle_)) startWorker(plan);
          return heldBytes_ + frameBytes_ <= inFlightLimit();
        });
        if (stopping_) break;
      }
      auto item = std::make_unique<Item>();
      {
        const StageTimer reading(times, Stage::kDecode);
        if (!source.next(*item)) break;
      }
      std::lock_guard lock(mutex_);
      item->sequence = read_++;
      item->cost = costOf(*item);
      heldBytes_ += item->cost;
      if (item->isFrame) {
        pending_.push_back(std::move(item));
        startWorkerIfNeeded(plan);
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

void Pipeline::work(const Plan& plan) {
  std::unique_ptr<Worker> worker;
  std::exception_ptr setupError;
  try {
    worker = std::make_unique<Worker>(plan);
  } catch (...) {
    setupError = std::current_exception();
  }
  bool first = true;
  while (true) {
    std::unique_ptr<Item> item;
    {
      const StageTimer waiting(plan.times, Stage::kWorkerWaits);
      std::unique_lock lock(mutex_);
      // A worker counts as idle from its start until it takes a frame.
      if (!first) ++idle_;
      if (first) --starting_;
      first = false;
      changed_.wait(lock, [&] { return stopping_ || !pending_.empty() || readEnded_; });
      --idle_;
      if (stopping_ || pending_.empty()) return;
      item = std::move(pending_.front());
      pending_.pop_front();
    }
    // A reader held back may start another worker now that this one is busy.
    changed_.notify_all();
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
      // A frame its worker coded is held as its packet from now on.
      if (item->packet) {
        const int64_t coded = std::max<int64_t>(1, item->packet->size);
        heldBytes_ += coded - item->cost;
        item->cost = coded;
      }
      done_[item->sequence] = std::move(item);
    }
    changed_.notify_all();
  }
}

}  // namespace fxhost::pipeline
