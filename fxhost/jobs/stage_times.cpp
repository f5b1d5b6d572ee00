/*
 * Turns stage timing on or off from the environment, and formats the nanosecond totals the threads
 * have added up as one line of text.
 */
#include "stage_times.h"

#include <cstdio>
#include <cstdlib>

namespace fxhost::pipeline {

StageTimes* StageTimes::fromEnvironment(StageTimes& storage) {
  const char* asked = std::getenv("FXHOST_STAGE_TIMES");
  // Only the first character counts: unset, empty, "0" and "01" all give null, while "no" turns
  // timing on.
  return asked != nullptr && *asked != '\0' && *asked != '0' ? &storage : nullptr;
}

std::string StageTimes::report(std::chrono::steady_clock::duration wall, int workers,
                               int64_t frames, int64_t decoded) const {
  // Indexed by the numeric value of Stage, so names must keep the enum's order, one for each stage
  // before kCount.
  static const char* const kNames[] = {"decode",     "reader waits", "to host", "render",
                                       "to encoder", "workers wait", "encode",  "writer waits"};
  const double seconds = std::chrono::duration<double>(wall).count();
  std::string text = "stage times (thread-seconds; " + std::to_string(frames) + " frames in ";
  char number[64];
  std::snprintf(number, sizeof number, "%.3f s of wall time, %d workers, ", seconds, workers);
  text += number;
  text += std::to_string(decoded) + " frames decoded):";
  for (size_t i = 0; i < totals_.size(); ++i) {
    // Totals are nanoseconds: 1200000000 prints as 1.200.
    std::snprintf(number, sizeof number, " %s %.3f", kNames[i],
                  static_cast<double>(totals_[i].load()) * 1e-9);
    text += number;
    text += i + 1 < totals_.size() ? "," : "";
  }
  return text;
}

}  // namespace fxhost::pipeline
