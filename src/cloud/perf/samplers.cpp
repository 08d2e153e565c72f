// /proc readers and the two sampler loops. Only this process's files are read, never the
// whole process table.
#include "src/cloud/perf/samplers.h"

#include "src/cloud/perf/perf.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace tessaly::cloud::perf {
namespace {

// utime + stime of this process in clock ticks, from the fields after the command name (which
// may itself hold spaces and parentheses, hence the last ')').
std::optional<std::uint64_t> process_cpu_ticks() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string skipped;
  // After the name: state(3) ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
  // cmajflt, then utime(14) and stime(15).
  for (int i = 0; i < 11; ++i)
    fields >> skipped;
  std::uint64_t utime = 0, stime = 0;
  // A short or unparsable line yields no value instead of a partial sum.
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

} // namespace

std::uint64_t process_memory_sample() {
  return process_memory_sample("/proc/self");
}

std::uint64_t process_memory_sample(const std::filesystem::path &proc_self) {
  std::ifstream file(proc_self / "statm");
  std::uint64_t size = 0, resident = 0;
  // The first two fields of statm are total and resident size, counted in pages. Zero doubles as
  // the mark for a failed read, which idle_sample_round relies on.
  if (!(file >> size >> resident)) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

// Usage is the CPU time spent since the previous successful call, divided by the wall time between
// the two. It is relative to one core, so several busy threads can push it above 100.
std::optional<double> ProcessCpuMeter::percent() {
  const auto ticks = process_cpu_ticks();
  const auto now = std::chrono::steady_clock::now();
  // Returning before the stored reading is touched lets the next successful call measure from the
  // last good one.
  if (!ticks) return std::nullopt;
  std::optional<double> result;
  const double elapsed = std::chrono::duration<double>(now - last_at_).count();
  const long per_second = sysconf(_SC_CLK_TCK);
  // The tick comparison guards the unsigned subtraction against wrapping. At 100 ticks per second,
  // 50 new ticks over 2 s are 0.5 s of work, or 25 percent.
  if (last_ticks_ && elapsed > 0 && per_second > 0 && *ticks >= *last_ticks_) {
    const double busy =
        static_cast<double>(*ticks - *last_ticks_) / static_cast<double>(per_second);
    result = busy / elapsed * 100.0;
  } else {
    // Without an earlier reading to compare with, the call reports 0 and merely sets the baseline.
    result = 0.0;
  }
  last_ticks_ = ticks;
  last_at_ = now;
  return result;
}

std::uint64_t sample_peak_memory_with(const std::function<bool()> &wait,
                                      const std::function<std::uint64_t()> &sample) {
  // One sample before the first wait and one after the last mean that even a stop that comes at
  // once is measured at both ends.
  std::uint64_t peak = sample();
  while (!wait())
    peak = std::max(peak, sample());
  return std::max(peak, sample());
}

std::uint64_t sample_peak_memory(Receiver<StopSampling> stop) {
  return sample_peak_memory_with(
      [&stop] { return stop.recv_for(kPeakInterval).has_value() || stop.closed(); },
      [] { return process_memory_sample(); });
}

std::uint64_t cpu_pct_x10(double percent) {
  const double scaled = std::trunc(percent * 10.0);
  // NaN is tested first because converting it to an integer is undefined. Otherwise the value is
  // truncated, so 12.37 percent gives 123.
  if (std::isnan(scaled) || scaled <= 0) return 0;
  // As a double the maximum rounds up to 2^64, which no longer fits, so equality must saturate as
  // well.
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(scaled);
}

void idle_sample_round(ProcessCpuMeter &meter) {
  const std::uint64_t resident = process_memory_sample();
  const auto cpu = meter.percent();
  // A line is written only when both readings succeeded. The shift below turns bytes into whole
  // mebibytes: 104,857,600 gives 100.
  if (resident == 0 || !cpu) return;
  log_perf("idle", {{"rss_mb", resident >> 20}, {"cpu_pct_x10", cpu_pct_x10(*cpu)}});
}

void sample_idle_perf(std::stop_token stop) {
  ProcessCpuMeter meter;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    idle_sample_round(meter);
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so a spurious wake-up does not shorten the interval; only
    // the timeout or a stop request ends the wait. The mutex guards no data and is there because
    // the wait needs a lock.
    wake.wait_for(lock, stop, kIdleInterval, [] { return false; });
  }
}

} // namespace tessaly::cloud::perf
