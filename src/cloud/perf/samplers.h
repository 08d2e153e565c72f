// Memory and processor samplers reading this process's figures from /proc. The peak sampler
// lives for one recording on a thread the recording controller starts and answers the peak
// resident bytes when told to stop; the idle sampler writes "perf: idle rss_mb=.. cpu_pct_x10=.."
// every 10 s for the life of the process (started only when TESSALY_PERF_IDLE is set).
#pragma once

#include "src/common/channel.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessaly::cloud::perf {

// Resident memory of this process in bytes, from "statm" of /proc/self; 0 when it cannot be
// read. The folder is a parameter so tests read a tree of their own.
std::uint64_t process_memory_sample();
std::uint64_t process_memory_sample(const std::filesystem::path &proc_self);

// Processor use of this process since the previous reading, in percent of one core (100 per
// fully busy core). The first reading has nothing to measure from and answers 0: counted in
// clock ticks over the few microseconds since a baseline, any figure would be noise.
class ProcessCpuMeter {
public:
  std::optional<double> percent();

private:
  std::optional<std::uint64_t> last_ticks_;
  std::chrono::steady_clock::time_point last_at_{};
};

struct StopSampling {};

inline constexpr std::chrono::seconds kPeakInterval{30};
inline constexpr std::chrono::seconds kIdleInterval{10};

// Samples now, then after every interval, until a message arrives on `stop` or its senders are
// gone; takes one last sample then and returns the largest.
std::uint64_t sample_peak_memory(Receiver<StopSampling> stop);

// The same loop over its parts: `wait` blocks one interval and answers true once stopping is
// due; `sample` reads the resident bytes.
std::uint64_t sample_peak_memory_with(const std::function<bool()> &wait,
                                      const std::function<std::uint64_t()> &sample);

// cpu_pct_x10 of the idle line: percent × 10 toward zero; 0 for negative or not-a-number, the
// largest integer when out of range.
std::uint64_t cpu_pct_x10(double percent);

// One round of the idle sampler: writes the idle line, or nothing when /proc cannot be read.
void idle_sample_round(ProcessCpuMeter &meter);

// The idle sampler's thread body: a round every 10 s until `stop` is requested, so the thread
// that runs it can be joined at exit.
void sample_idle_perf(std::stop_token stop);

} // namespace tessaly::cloud::perf
