// The memory and processor samplers: the peak loop over scripted rounds, the real /proc
// readers, and the idle line.
#include "src/cloud/perf/samplers.h"

#include "src/cloud/perf/perf.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>

namespace tessaly::cloud::perf {
namespace {

// Rounds of the peak loop without waiting: `stop_after` intervals pass, then the stop comes.
struct ScriptedRounds {
  int stop_after;
  std::vector<std::uint64_t> samples;
  // Counts the calls of the wait function, including the one that reports the stop.
  int waits = 0;
  std::size_t taken = 0;

  std::uint64_t run() {
    // The first function stands for the wait and returns true once the stop has come. With
    // stop_after at 0 the first wait already ends the loop; with 2, the third does. samples.at()
    // throws if the loop takes more samples than were scripted.
    return sample_peak_memory_with([this] { return ++waits > stop_after; },
                                   [this] { return samples.at(taken++); });
  }
};

TEST(PeakMemory, SamplesAtStartEveryIntervalAndAtStop) {
  // Stopped after 5 s: the start and the stop.
  ScriptedRounds short_recording{0, {100, 300}};
  // The larger value is the second one, so this fails if the loop leaves out the sample taken at
  // the stop.
  EXPECT_EQ(short_recording.run(), 300u);
  EXPECT_EQ(short_recording.taken, 2u);
  // Stopped after 65 s: 0 s, 30 s, 60 s and the stop.
  ScriptedRounds long_recording{2, {100, 900, 400, 200}};
  // The peak lies in the middle, so a later, lower sample must not replace it. Two full intervals
  // give four samples: the start, one after each interval and one at the stop.
  EXPECT_EQ(long_recording.run(), 900u);
  EXPECT_EQ(long_recording.taken, 4u);
}

TEST(PeakMemory, StopsOnAMessageOrWhenTheSenderIsGone) {
  {
    auto [tx, rx] = make_channel<StopSampling>();
    // The message is already waiting when sampling begins, so the first wait ends at once and the
    // test doesn't sit through an interval.
    tx.send({});
    EXPECT_GT(sample_peak_memory(std::move(rx)), 0u);
  }
  {
    auto [tx, rx] = make_channel<StopSampling>();
    // The lambda owns the receiver and is mutable because it moves the receiver on into the
    // sampler.
    std::thread sampler(
        [rx = std::move(rx)]() mutable { EXPECT_GT(sample_peak_memory(std::move(rx)), 0u); });
    { auto gone = std::move(tx); }
    // If the loop didn't take the loss of its sender as a stop, this join would not return.
    sampler.join();
  }
}

TEST(MemorySample, ResidentPagesOfAProcTreeInBytesOrZero) {
  tessaly::testing::TempDir proc;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // The second number of statm is the resident size in pages, so 1200 is the figure expected; with
  // 4096-byte pages that makes 4,915,200 bytes. The temporary stream is closed at the end of the
  // statement, which puts the text on disk before it is read.
  std::ofstream(proc.path() / "statm") << "5000 1200 300 10 0 900 0\n";
  EXPECT_EQ(process_memory_sample(proc.path()), 1200 * page);
  std::ofstream(proc.path() / "statm") << "garbage\n";
  EXPECT_EQ(process_memory_sample(proc.path()), 0u);
  EXPECT_EQ(process_memory_sample(proc.path() / "missing"), 0u);
  EXPECT_GT(process_memory_sample(), 0u); // this process, from the real /proc
}

TEST(IdleSampler, CpuFigureTimesTenTowardZero) {
  // 2^64 - 1 has no exact double, so this becomes 2^64. Ten times that is outside the integer's
  // range, where a plain cast would be undefined; the result has to stop at the largest value
  // instead. Below that limit the fraction is cut: 3.79 gives 37.9 and then 37.
  const double max = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  const std::vector<std::pair<double, std::uint64_t>> cases = {
      {3.79, 37},
      {0.0, 0},
      {-5.0, 0},
      {std::nan(""), 0},
      {250.0, 2500},
      {max, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto &[percent, expected] : cases)
    EXPECT_EQ(cpu_pct_x10(percent), expected) << percent;
}

TEST(IdleSampler, OneRoundWritesTheIdleLineFromProc) {
  testing::LogCapture log;
  ProcessCpuMeter meter;
  idle_sample_round(meter);
  const auto lines = log.texts(kPerfTarget);
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(lines[0], match, std::regex(R"(perf: idle rss_mb=(\d+) cpu_pct_x10=\d+)")))
      << lines[0];
  const double rss_mb = static_cast<double>(std::stoull(match[1]));
  EXPECT_GT(rss_mb, 0);
  // Shifting by 20 turns bytes into MiB, the unit of the line. The two readings are taken at
  // different moments, so a few MiB of drift are allowed.
  EXPECT_NEAR(rss_mb, static_cast<double>(process_memory_sample() >> 20), 4);
}

// Uses this much processor time, so that the process's tick count grows in between.
void keep_busy(std::chrono::milliseconds cpu) {
  const auto used = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto until = used() + cpu;
  volatile std::uint64_t spin = 0;
  while (used() < until)
    spin = spin + 1;
}

std::string cpu_field(const std::string &line) {
  // Takes what follows the last space, which is the processor field because the idle line ends
  // with it.
  return line.substr(line.rfind(' ') + 1);
}

TEST(IdleSampler, TheFirstRoundReportsNoProcessorUseTheNextMeasureFromIt) {
  testing::LogCapture log;
  ProcessCpuMeter meter;
  // Work done before the first round must not appear in it: the meter has no earlier reading to
  // compare with, so the round reports 0 and only sets the starting point.
  keep_busy(std::chrono::milliseconds(60));
  idle_sample_round(meter);
  keep_busy(std::chrono::milliseconds(60));
  idle_sample_round(meter);
  const auto lines = log.texts(kPerfTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(cpu_field(lines[0]), "cpu_pct_x10=0");
  EXPECT_NE(cpu_field(lines[1]), "cpu_pct_x10=0");
}

TEST(IdleSampler, ThreadEndsWhenAskedToStop) {
  testing::LogCapture log;
  std::jthread sampler([](std::stop_token stop) { sample_idle_perf(stop); });
  // Waits for the first line, so that the stop arrives after a round has been written.
  while (log.texts(kPerfTarget).empty())
    std::this_thread::yield();
  sampler.request_stop();
  sampler.join();
  // Exactly one line means that the stop ended the wait between rounds without another round being
  // written. The join above makes the count final.
  EXPECT_EQ(log.texts(kPerfTarget).size(), 1u);
}

} // namespace
} // namespace tessaly::cloud::perf
