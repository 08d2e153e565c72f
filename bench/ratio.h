// A benchmark measured against its anchor in the same run: the benchmarks run interleaved in
// random order (the pairs ask for repetitions themselves), and after the usual table one line
// per pair gives both medians, or both times without repetitions, their ratio and the median of
// the ratios of the repetitions paired by their number (each pair ran close together, so a
// slow spell of the machine weighs on both sides of it). Used by the programs' own main(), and
// by the whole-process programs for their own rounds (print_pair_line).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tessaly::bench {

struct Pair {
  std::string subject; // benchmark names, as registered
  std::string anchor;
};

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "subject 1.20 ms, anchor 1.00 ms: ratio 1.20, median of 3 paired ratios 1.19", from both
// sides' figures in seconds (`unit` names what a thousandth of the figure is).
inline void print_pair_line(const Pair &pair, double subject_seconds, double anchor_seconds,
                            const std::vector<double> &paired, const char *unit = "ms") {
  std::printf("%s %.2f %s, %s %.2f %s: ratio %.2f", pair.subject.c_str(), subject_seconds * 1e3,
              unit, pair.anchor.c_str(), anchor_seconds * 1e3, unit,
              subject_seconds / anchor_seconds);
  if (paired.size() > 1)
    std::printf(", median of %zu paired ratios %.2f", paired.size(), median(paired));
  std::printf("\n");
  std::fflush(stdout);
}

// The same line from the two sides' figures of each round, paired by their index.
inline void print_rounds(const Pair &pair, const std::vector<double> &subject,
                         const std::vector<double> &anchor, const char *unit = "ms") {
  std::vector<double> paired;
  for (std::size_t i = 0; i < subject.size() && i < anchor.size(); ++i)
    if (anchor[i] > 0) paired.push_back(subject[i] / anchor[i]);
  if (median(anchor) <= 0) return;
  print_pair_line(pair, median(subject), median(anchor), paired, unit);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(std::vector<Pair> pairs)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      // A benchmark with arguments is named with them ("BM_Name/20").
      const std::string name = run.run_name.args.empty()
                                   ? run.run_name.function_name
                                   : run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Iteration && run.repetition_index >= 0)
        repetitions_[name][run.repetition_index] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!single && run.aggregate_name != "median") continue;
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair &pair : pairs_) {
      const auto subject = seconds_.find(pair.subject), anchor = seconds_.find(pair.anchor);
      if (subject == seconds_.end() || anchor == seconds_.end() || anchor->second <= 0) continue;
      print_pair_line(pair, subject->second, anchor->second, paired_ratios(pair));
    }
  }

private:
  std::vector<double> paired_ratios(const Pair &pair) const {
    std::vector<double> ratios;
    const auto subject = repetitions_.find(pair.subject), anchor = repetitions_.find(pair.anchor);
    if (subject == repetitions_.end() || anchor == repetitions_.end()) return ratios;
    for (const auto &[index, seconds] : subject->second) {
      const auto other = anchor->second.find(index);
      if (other != anchor->second.end() && other->second > 0)
        ratios.push_back(seconds / other->second);
    }
    return ratios;
  }

  std::vector<Pair> pairs_;
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::int64_t, double>> repetitions_; // per repetition
};

inline int run_with_ratios(int argc, char **argv, std::vector<Pair> pairs) {
  std::vector<char *> args{argv[0]};
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleaving.data());
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]); // later flags win
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace tessaly::bench
