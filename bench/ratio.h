// A Google Benchmark program's benchmarks measured against their anchors in the same run, as
// strict pairs (bench/pairs.h): each turn is one run of its own. (Google Benchmark's random
// interleaving shuffles every repetition of every benchmark into one order, so its repetitions of
// two benchmarks are not pairs.) Used by the programs' own main().
#pragma once

#include "bench/pairs.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tessaly::bench {

// The console's table, with the machine's description once, and each run's time per iteration
// in seconds kept by its name for the pairs.
class PairReporter : public benchmark::ConsoleReporter {
public:
  PairReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  bool ReportContext(const Context &context) override {
    if (described_) return true;
    described_ = true;
    const bool printed = ConsoleReporter::ReportContext(context);
    // Each turn of a pair is a run of its own, named alone: the columns are set wide enough
    // once for every name to come.
    name_field_width_ = std::max<std::size_t>(name_field_width_, 48);
    return printed;
  }

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // Kept by the name as registered: the run's full name adds what the registration fixed
      // ("/iterations:3/real_time").
      const std::string name = run.run_name.args.empty()
                                   ? run.run_name.function_name
                                   : run.run_name.function_name + "/" + run.run_name.args;
      last_[name].push_back(run.GetAdjustedRealTime() /
                            benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
  }

  // The time of the one measurement just run under `name` (the median of its repetitions, if
  // its registration asks for several), or 0 when it did not run.
  double take(const std::string &name) {
    const auto found = last_.find(name);
    if (found == last_.end()) return 0;
    const double seconds = median(found->second);
    last_.erase(found);
    return seconds;
  }

private:
  bool described_ = false;
  std::map<std::string, std::vector<double>> last_;
};

// A filter for the benchmark registered as `name` ("BM_Name" or "BM_Name/20") alone, whatever
// the registration adds to its full name.
inline std::string exactly(const std::string &name) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "^" + std::regex_replace(name, special, R"(\$&)") + "(/|$)";
}

// Whether a program registers benchmarks of its own beside its pairs.
enum class Others { Some, None };

// The programs' main(): the pairs in strict turns for `rounds` rounds (or `--rounds=N`), then
// every other benchmark once as Google Benchmark runs it. With `--benchmark_filter`, only the
// pairs with a side it matches run, or, where it matches no pair's side, what it matches.
inline int run_with_ratios(int argc, char **argv, std::vector<Pair> pairs, int rounds = 9,
                           Others others_registered = Others::Some) {
  rounds = take_rounds(argc, argv, rounds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string filter = benchmark::GetBenchmarkFilter();
  const bool filtered = !filter.empty() && filter != "." && filter != "all";
  const std::regex wanted(filtered ? filter : ".");
  std::vector<Pair> chosen;
  for (const Pair &pair : pairs)
    if (std::regex_search(pair.subject, wanted) || std::regex_search(pair.anchor, wanted))
      chosen.push_back(pair);

  PairReporter reporter;
  print_load("before");
  std::vector<std::pair<std::vector<double>, std::vector<double>>> figures(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    auto measure = [&](const std::string &name) {
      benchmark::RunSpecifiedBenchmarks(&reporter, exactly(name));
      return reporter.take(name);
    };
    // A pair whose side is not registered in this run (some are only with a model at hand)
    // is left after its first turn.
    for (int round = 0; round < rounds; ++round) {
      const double subject = measure(chosen[i].subject);
      if (subject <= 0) break;
      figures[i].first.push_back(subject);
      figures[i].second.push_back(measure(chosen[i].anchor));
    }
  }
  if ((!filtered && others_registered == Others::Some) || (filtered && chosen.empty())) {
    std::string others = filtered ? filter : ".";
    if (!filtered && !pairs.empty()) {
      others = "-";
      for (const Pair &pair : pairs)
        others +=
            (others.size() > 1 ? "|" : "") + exactly(pair.subject) + "|" + exactly(pair.anchor);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter, others);
  }
  print_load("after");
  for (std::size_t i = 0; i < chosen.size(); ++i)
    print_rounds(chosen[i], figures[i].first, figures[i].second);
  benchmark::Shutdown();
  return 0;
}

} // namespace tessaly::bench
