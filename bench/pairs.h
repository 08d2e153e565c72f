// Two programs or two pieces of work measured against each other as strict pairs: subject,
// anchor, subject, anchor, ... one measurement each, so a slow spell of the machine weighs on
// both sides of a pair. One line per pair gives both medians, their ratio and the median of the
// rounds' own ratios; the load average is printed beside them. The number of rounds is
// `--rounds=N` on the command line. The whole-process programs use these for their own rounds;
// bench/ratio.h runs Google Benchmark's benchmarks the same way.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// "load 1.52 0.98 0.61 before": the machine's load average, which says how far a figure can be
// trusted.
inline void print_load(const char *when) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3)
    std::printf("load %.2f %.2f %.2f %s\n", load[0], load[1], load[2], when);
  std::fflush(stdout);
}

// `--rounds=N` or `--rounds N` taken out of the arguments; `fallback` without one.
inline int take_rounds(int &argc, char **argv, int fallback) {
  int rounds = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rounds=")) {
      rounds = std::atoi(argv[i] + std::strlen("--rounds="));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return std::max(1, rounds);
}

// Runs `subject` then `anchor`, `rounds` times, strictly in turn; each returns its own
// measurement of one round.
template <class Subject, class Anchor>
void alternate(int rounds, Subject &&subject, Anchor &&anchor, std::vector<double> &subjects,
               std::vector<double> &anchors) {
  for (int round = 0; round < rounds; ++round) {
    subjects.push_back(subject());
    anchors.push_back(anchor());
  }
}

// "subject 1.20 ms, anchor 1.00 ms: ratio 1.20, median of 9 paired ratios 1.19", from both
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

} // namespace tessaly::bench
