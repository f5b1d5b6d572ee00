// A console reporter that also keeps the best time per iteration of every benchmark, and after
// the run prints each measured benchmark's time against its baseline's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crop::bench {

struct RatioColumns {
  const char* measured;  // heading over the measured benchmarks' names
  int measuredWidth;
  int baselineWidth;
  const char* measuredTime;  // heading over their times
  int timeWidth;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      std::string name = run.benchmark_name();
      const std::string suffix = "/real_time";
      if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
      auto [it, inserted] = best_.try_emplace(name, seconds);
      if (!inserted) it->second = std::min(it->second, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // pairs: {measured, baseline} by name; a pair either of which did not run is left out.
  void printSummary(const std::vector<std::pair<std::string, std::string>>& pairs,
                    const RatioColumns& columns) const {
    std::printf("\n%-*s %-*s %*s %*s %7s\n", columns.measuredWidth, columns.measured,
                columns.baselineWidth, "baseline", columns.timeWidth, columns.measuredTime,
                columns.timeWidth, "base ms", "ratio");
    for (const auto& [measured, baseline] : pairs) {
      const auto m = best_.find(measured), b = best_.find(baseline);
      if (m == best_.end() || b == best_.end()) continue;
      std::printf("%-*s %-*s %*.3f %*.3f %6.2fx\n", columns.measuredWidth, measured.c_str(),
                  columns.baselineWidth, baseline.c_str(), columns.timeWidth, m->second * 1e3,
                  columns.timeWidth, b->second * 1e3, m->second / b->second);
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace crop::bench
