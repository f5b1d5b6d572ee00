// Interleaved rounds of benchmarks and the ratios between them, as medians of per-round ratios.
//
// A machine's speed drifts (frequency, other processes, page cache): timing one case many times
// back to back and its baseline afterwards folds that drift into the ratio. Here every case of a
// table runs once per round, in the same order, for a fixed number of iterations; a ratio is
// taken within each round (case time / baseline time of that round) and the median over the
// rounds is reported. Cases are Google Benchmark benchmarks registered round by round, named
// "<round>/<table>/<case>", so that the library runs them in that order.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crop::bench {

// Takes --rounds=N (default 11) out of the command line, before Google Benchmark reads it.
inline int takeRounds(int* argc, char** argv) {
  int rounds = 11;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return rounds;
}

// A case's aim: its ratio against one of its table's baselines at most `most`.
struct Goal {
  std::string item, baseline;
  double most;
};

struct Table {
  std::string title;
  std::vector<std::string> baselines;  // columns: each case's ratio against each of these
  std::vector<std::string> cases;      // rows (baselines may be rows too)
  std::vector<Goal> goals = {};        // printed beside the table's ratios, met or missed
};

class Rounds {
 public:
  // body runs one iteration; iterations per round fixed so that rounds are comparable.
  void add(const std::string& table, const std::string& name, int iterations,
           std::function<void()> body) {
    entries_.push_back({table, name, iterations, std::move(body)});
  }

  // Registers every entry once per round, round-major.
  void registerAll(int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (const Entry& e : entries_) {
        const std::string name = std::to_string(r) + "/" + e.table + "/" + e.name;
        const std::function<void()>* body = &e.body;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [body](benchmark::State& state) {
                                       for (auto _ : state) {
                                         (*body)();
                                         benchmark::ClobberMemory();
                                       }
                                     })
            ->Iterations(e.iterations)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }

 private:
  struct Entry {
    std::string table, name;
    int iterations;
    std::function<void()> body;
  };
  std::vector<Entry> entries_;
};

// Collects seconds per iteration by (table/case) and round; prints nothing per run except a
// dot per round, then the tables.
class RoundReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    benchmark::ConsoleReporter::PrintBasicContext(&GetErrorStream(), context);
    return true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string& full = run.run_name.function_name;
      const size_t slash = full.find('/');
      const int round = std::stoi(full.substr(0, slash));
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", full.c_str(), run.error_message.c_str());
        continue;
      }
      if (round != lastRound_) {
        std::fprintf(stderr, "round %d\n", round);
        lastRound_ = round;
      }
      times_[full.substr(slash + 1)][round] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void printTable(const Table& t) const {
    const bool any = std::any_of(t.cases.begin(), t.cases.end(), [&](const std::string& c) {
      return times_.count(t.title + "/" + c) != 0;
    });
    if (!any) return;  // filtered out
    std::printf("\n%s\n%-34s %9s", t.title.c_str(), "case", "ms");
    for (const std::string& b : t.baselines) std::printf(" %11s", ("x " + b).c_str());
    std::printf("\n");
    for (const std::string& c : t.cases) {
      const auto m = times_.find(t.title + "/" + c);
      if (m == times_.end()) continue;
      std::printf("%-34s %9.3f", c.c_str(), median(values(m->second)) * 1e3);
      for (const std::string& b : t.baselines) {
        const double r = ratio(t.title, c, b);
        if (r < 0.0) {
          std::printf(" %11s", "n/a");
        } else {
          std::printf(" %10.2fx", r);
        }
      }
      for (const Goal& g : t.goals) {
        if (g.item != c) continue;
        const double r = ratio(t.title, c, g.baseline);
        std::printf("   goal <= %.2fx %s: %s", g.most, g.baseline.c_str(),
                    r < 0.0       ? "n/a"
                    : r <= g.most ? "met"
                                  : "MISSED");
      }
      std::printf("\n");
    }
  }

  // The median of the per-round ratios of a case to a baseline of its table; -1 without rounds.
  double ratio(const std::string& table, const std::string& item,
               const std::string& baseline) const {
    const auto m = times_.find(table + "/" + item);
    const auto base = times_.find(table + "/" + baseline);
    if (m == times_.end() || base == times_.end()) return -1.0;
    std::vector<double> ratios;
    for (const auto& [round, seconds] : m->second) {
      const auto br = base->second.find(round);
      if (br != base->second.end()) ratios.push_back(seconds / br->second);
    }
    return ratios.empty() ? -1.0 : median(ratios);
  }

 private:
  static std::vector<double> values(const std::map<int, double>& byRound) {
    std::vector<double> v;
    for (const auto& [round, seconds] : byRound) v.push_back(seconds);
    return v;
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }

  int lastRound_ = -1;
  std::map<std::string, std::map<int, double>> times_;
};

// Runs every round of `all`, then prints the tables under a line saying what the ratios are
// against ("anchor time", "bare host").
inline void runRounds(Rounds& all, const std::vector<Table>& tables, int rounds,
                      const char* against) {
  all.registerAll(rounds);
  RoundReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("Medians over %d interleaved rounds of per-round ratios (case time / %s).\n", rounds,
              against);
  for (const Table& t : tables) reporter.printTable(t);
}

}  // namespace crop::bench
