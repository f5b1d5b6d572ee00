/*
 * Picks the number of workers for a video job so that its frames stay within a budget of bytes.
 * The default budget comes from the machine's memory and the control group limits read from /proc
 * and /sys; planMemory then adds workers one at a time for as long as costOf stays within it.
 * costOf and planMemory both work out the codec threads and the frames in flight, so a change to
 * either formula has to be made in both.
 */
#include "frame_budget.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace fxhost::pipeline {

namespace {

// The codecs' own threads: beyond this some refuse to open, and none gains.
constexpr int kMaxCodecThreads = 16;

// With frames of 10 MB decoded and 10 MB encoded, 5 MB per worker and 4 workers: 20 for the
// workers, 40 for the decoder, 40 for the encoder and 5 × 20 in flight make 200 MB. The sum does
// not fall as workers are added, so planMemory may stop at the first count that does not fit.
int64_t costOf(const FrameCosts& costs, int workers) {
  const int64_t frame = costs.decoded + costs.encoded;
  const int codec = std::min(workers, kMaxCodecThreads);
  const int64_t decoder = (costs.decoderHoldsOneFrame ? 1 : codec) * costs.decoded;
  const int64_t encoder = costs.workersEncode ? 0 : codec * costs.encoded;
  return workers * costs.perWorker + decoder + encoder +
         (kFramesInFlightPerWorker * workers + 1) * frame;
}

// A control group's memory limit ("max" or unreadable: none, 0).
int64_t limitIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  // A file that could not be opened fails this read as well, and counts as no limit.
  if (!(in >> text) || text == "max") return 0;
  try {
    const long long value = std::stoll(text);
    // Version 1 says "no limit" with a number near 2^63.
    return value > 0 && value < (int64_t{1} << 60) ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// The lowest limit of this process's memory control group and the groups above it.
int64_t controlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  int64_t lowest = 0;
  const auto take = [&](int64_t limit) {
    // 0 stands for no limit, so it must not win as the lowest.
    if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
  };
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" (version 2) or "N:memory:/path" (version 1).
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    const bool unified = controllers.empty();
    if (!unified && controllers.find("memory") == std::string::npos) continue;
    const std::string root = unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    const std::string file = unified ? "/memory.max" : "/memory.limit_in_bytes";
    // A limit on a parent group binds its children too, so the walk goes from "/a/b" to "/a" to
    // "/", reading the limit file at each step.
    while (true) {
      take(limitIn(root + (path == "/" ? "" : path) + file));
      if (path.empty() || path == "/") break;
      // The minimum length of 1 keeps the leading slash, so "/a" becomes "/" and the loop ends
      // there.
      path = path.substr(0, std::max<size_t>(1, path.rfind('/')));
    }
  }
  return lowest;
}

}  // namespace

int64_t defaultFrameBudget(int64_t physical, int64_t limit) {
  int64_t usable = physical;
  if (limit > 0 && (usable <= 0 || limit < usable)) usable = limit;
  // 16 GiB usable gives 4 GiB; 2 GiB, or an unknown amount, gives the least budget of 1 GiB.
  return std::max(kLeastFrameBudget, usable / 4);
}

int64_t defaultFrameBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, which becomes 0, meaning unknown. The product is taken in 64
  // bits.
  const int64_t physical = pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize : 0;
  return defaultFrameBudget(physical, controlGroupLimit());
}

MemoryPlan planMemory(int64_t budget, const FrameCosts& costs, int threads) {
  MemoryPlan plan;
  plan.budget = budget;
  plan.frameBytes = costs.decoded + costs.encoded;
  const int wanted = std::max(1, threads);
  // The first worker is not tested against the budget: a job whose single frame is over it still
  // runs, with one worker.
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
