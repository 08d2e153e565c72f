// The performance line's format, the timing records and the step timer, read back from the
// captured log.
#include "src/cloud/perf/perf.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>

namespace tessaly::cloud::perf {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;

TEST(PerfLine, FormatsIntegersAndDurations) {
  struct Case {
    std::string_view name;
    std::vector<PerfField> fields;
    std::string expected;
  };
  // Durations come out in milliseconds with one decimal, rounded and not cut: 59'960'000 ns is
  // 59.96 ms and reads 60.0. A year, 8760 hours, has to print in plain digits and not in exponent
  // form, and a repeated key is kept twice in the order given.
  const std::vector<Case> cases = {
      {"x", {}, "perf: x"},
      {"hotkey_down", {}, "perf: hotkey_down"},
      {"z", {{"ms", Duration{0}}}, "perf: z ms=0.0"},
      {"idle",
       {{"rss_mb", std::uint64_t{212}}, {"cpu_pct_x10", std::uint64_t{37}}},
       "perf: idle rss_mb=212 cpu_pct_x10=37"},
      {"r", {{"ms", Duration{59'960'000}}}, "perf: r ms=60.0"},
      {"s", {{"ms", 1s + 500'000ns}}, "perf: s ms=1000.5"},
      {"net_connect",
       {{"connect_ms", 83'400us}, {"ok", std::uint64_t{1}}},
       "perf: net_connect connect_ms=83.4 ok=1"},
      {"long", {{"ms", Duration{std::chrono::hours(24 * 365)}}}, "perf: long ms=31536000000.0"},
      {"dup", {{"a", std::uint64_t{1}}, {"a", std::uint64_t{2}}}, "perf: dup a=1 a=2"},
      {"max",
       {{"n", std::numeric_limits<std::uint64_t>::max()}},
       "perf: max n=18446744073709551615"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(format_perf_line(c.name, c.fields), c.expected) << c.name;
  }
}

TEST(PerfLine, GoesToThePerfTargetAtInfoLevel) {
  LogCapture log;
  log_perf("hotkey_down");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Info);
  EXPECT_EQ(records[0].target, "brevant_desktop::perf");
  EXPECT_EQ(records[0].text, "perf: hotkey_down");
}

// The records hold instants from the real clock; the values are checked for shape, and the
// instants are placed well in the past so the figure is known to be at least that large.
TEST(PerfRecords, SinceStopAndNotesUpdatedFollowTheLatestStop) {
  LogCapture log;
  // Group 2 takes the whole milliseconds only; the single decimal is matched outside it, so
  // std::stoll gets plain digits.
  const std::regex since(R"(perf: (finalize_start|notes_updated) since_stop_ms=(\d+)\.\d)");
  // No stop has been recorded yet, so both lines come without a figure. The record is kept outside
  // the test, so a stop recorded earlier in the same process would break this expectation.
  log_perf_since_stop("finalize_start");
  log_notes_updated(7);
  EXPECT_EQ(log.texts(kPerfTarget),
            (std::vector<std::string>{"perf: finalize_start", "perf: notes_updated"}));

  log.clear();
  record_recording_stop(7, Clock::now() - 2s);
  log_perf_since_stop("finalize_start");
  log_notes_updated(7);
  log_notes_updated(8);
  // This stop replaces the one of note 7. From here on a notes_updated line for note 7 has no stop
  // to measure from, while note 8 gains one.
  record_recording_stop(8, Clock::now() - 5s);
  log_notes_updated(7);
  log_notes_updated(8);
  const auto lines = log.texts(kPerfTarget);
  ASSERT_EQ(lines.size(), 5u);
  std::smatch match;
  for (int i : {0, 1, 4}) {
    ASSERT_TRUE(std::regex_match(lines[i], match, since)) << lines[i];
    EXPECT_GE(std::stoll(match[2]), i == 4 ? 5000 : 2000);
  }
  EXPECT_EQ(lines[2], "perf: notes_updated"); // note 8 before its stop
  EXPECT_EQ(lines[3], "perf: notes_updated"); // note 7 after note 8 stopped
}

TEST(PerfRecords, HotkeyDownIsRememberedUntilTheNextPress) {
  record_hotkey_down(Clock::now() - 3s);
  const auto held = since_hotkey_down();
  ASSERT_TRUE(held.has_value());
  EXPECT_GE(*held, 3s);
  // The new press has to replace the old instant; if the first one were kept, the figure would
  // still be 3 s or more.
  record_hotkey_down();
  EXPECT_LT(*since_hotkey_down(), 3s);
}

TEST(PerfRecords, LaunchMarksAndVoiceReady) {
  LogCapture log;
  // The check is said to have begun a second ago, so check_ms is at least 1000 and the pattern can
  // ask for four digits. The launch figure depends on how long the process has run, so only its
  // shape is checked.
  log_voice_ready(true, Clock::now() - 1s);
  const auto lines = log.texts(kPerfTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(perf: voice_ready trusted=1 check_ms=\d{4,}\.\d)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(perf: launch_voice_ready t_ms=\d+\.\d)")))
      << lines[1];
}

// A scripted clock: each reading advances by the next step.
struct FakeClock {
  // Held by shared pointer so that the reader given to a timer, which captures a copy of the
  // pointer, sees the later calls to advance().
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>();
  StepTimer::Now reader() const {
    return [now = now] { return *now; };
  }
  void advance(Duration by) const { *now += by; }
};

TEST(StepTimerTest, WritesEachStepThenTotalWhenDropped) {
  LogCapture log;
  FakeClock clock;
  {
    StepTimer timer("notes_finalize", clock.reader());
    clock.advance(120ms);
    // The free function and the member of the same name are both used here, and both have to add a
    // step to the line.
    record_step(timer, "parts");
    clock.advance(30'500us);
    timer.record_step("merge");
    // Time after the last step belongs to no step but counts in the total: 120 + 30.5 + 1 = 151.5
    // ms.
    clock.advance(1ms);
  }
  { StepTimer empty("answer_live", clock.reader()); }
  {
    StepTimer moved("dictation_finish", clock.reader());
    clock.advance(2ms);
    // Both objects are dropped at the end of the block, but only the new owner may write; a line
    // from the moved-from timer would show up as an extra entry below.
    StepTimer owner(std::move(moved));
    owner.record_step("paste");
  }
  {
    StepTimer backwards("answer_live", clock.reader());
    // The clock runs back 5 ms, so the step is written as 0.0 and not as a negative figure. The
    // total is taken from the start and not from the last step: -5 + 7 = 2 ms.
    clock.advance(-5ms);
    backwards.record_step("search");
    clock.advance(7ms);
  }
  EXPECT_EQ(log.texts(kPerfTarget), (std::vector<std::string>{
                                        "perf: notes_finalize parts=120.0 merge=30.5 total=151.5",
                                        "perf: answer_live total=0.0",
                                        "perf: dictation_finish paste=2.0 total=2.0",
                                        "perf: answer_live search=0.0 total=2.0",
                                    }));
}

} // namespace
} // namespace tessaly::cloud::perf
