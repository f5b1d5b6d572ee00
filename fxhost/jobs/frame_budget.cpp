#include "frame_budget.h"

#include <algorithm>

namespace fxhost::pipeline {

namespace {

// The codecs' own threads: beyond this some refuse to open, and none gains.
constexpr int kMaxCodecThreads = 16;
constexpr int64_t kFramesInFlightPerWorker = 2;

int64_t costOf(const FrameCosts& costs, int workers) {
  const int64_t frame = costs.decoded + costs.encoded;
  const int codec = std::min(workers, kMaxCodecThreads);
  return workers * costs.perWorker + codec * (costs.decoded + costs.encoded) +
         (kFramesInFlightPerWorker * workers + 1) * frame;
}

}  // namespace

MemoryPlan planMemory(int64_t budget, const FrameCosts& costs, int threads) {
  MemoryPlan plan;
  plan.budget = budget;
  plan.frameBytes = costs.decoded + costs.encoded;
  const int wanted = std::max(1, threads);
  int workers = 1;
  while (workers < wanted && costOf(costs, workers + 1) <= budget) ++workers;
  plan.workers = workers;
  plan.codecThreads = std::min(workers, kMaxCodecThreads);
  plan.inFlightBytes = (kFramesInFlightPerWorker * workers + 1) * plan.frameBytes;
  if (workers < wanted) {
    plan.note = "memory: " + std::to_string(workers) + " of " + std::to_string(wanted) +
                " threads run, as many as the frame budget of " + std::to_string(budget >> 20) +
                " MB holds at " + std::to_string(plan.frameBytes >> 20) + " MB a frame in flight";
  }
  return plan;
}

}  // namespace fxhost::pipeline
