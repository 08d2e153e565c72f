/*
 * Pins the exact text of a log line, which lines the filter lets through, and how a duration is
 * written. Each test passes fixed values straight to format_log_line, log_filter_admits or
 * format_duration, so no running logger or clock is involved. The tests share no state and can run
 * in any order.
 */
#include "src/common/log.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono;

TEST(LogLine, HasTheFixedLayout) {
  // The 12345 microseconds must come out as .012345: the fraction always has six digits, with its
  // leading zero kept.
  const auto time = sys_days{year{2026} / 3 / 4} + 9h + 5min + 7s + 12345us;
  const LogField fields[] = {{"t_ms", "120"}, {"note", "abc"}};
  // The level is set to the right in five columns, so INFO and WARN get an extra space before them
  // and the targets line up.
  struct Case {
    LogLevel level;
    std::string expected;
  } cases[] = {
      {LogLevel::Trace,
       "2026-03-04T09:05:07.012345Z TRACE brevant_desktop::notes: done t_ms=120 note=abc\n"},
      {LogLevel::Debug,
       "2026-03-04T09:05:07.012345Z DEBUG brevant_desktop::notes: done t_ms=120 note=abc\n"},
      {LogLevel::Info,
       "2026-03-04T09:05:07.012345Z  INFO brevant_desktop::notes: done t_ms=120 note=abc\n"},
      {LogLevel::Warn,
       "2026-03-04T09:05:07.012345Z  WARN brevant_desktop::notes: done t_ms=120 note=abc\n"},
      {LogLevel::Error,
       "2026-03-04T09:05:07.012345Z ERROR brevant_desktop::notes: done t_ms=120 note=abc\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(format_log_line({time, c.level, "brevant_desktop::notes", "done", fields}, false),
              c.expected);
  }
  // Only the presence of an escape sequence is checked, not which colour it is. The same line
  // without colour must hold no escape character at all.
  const std::string coloured =
      format_log_line({time, LogLevel::Warn, "brevant_desktop", "x", {}}, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  EXPECT_EQ(format_log_line({time, LogLevel::Warn, "brevant_desktop", "x", {}}, false).find("\x1b"),
            std::string::npos);
}

// A message that begins with its own area under a target of that name carries the area once;
// a target that only begins like the area, or an area without its colon, keeps the target.
TEST(LogLine, NamesTheAreaOnce) {
  const auto time = sys_days{year{2026} / 3 / 4} + 9h;
  struct Case {
    std::string_view target, message, expected;
  } cases[] = {
      {"notes", "notes: no final notes for recovered note 2: offline",
       "notes: no final notes for recovered note 2: offline\n"},
      {"brevant_desktop", "notes: started", "brevant_desktop: notes: started\n"},
      {"note", "notes: started", "note: notes: started\n"},
      {"notes", "notes were kept", "notes: notes were kept\n"},
      {"notes", "notes: ", "notes: \n"},
  };
  for (const Case &c : cases) {
    const std::string line =
        format_log_line({time, LogLevel::Warn, c.target, c.message, {}}, false);
    // Drops the time and the level and compares the rest. The 5 is the length of "WARN " with its
    // space.
    EXPECT_EQ(line.substr(line.find("WARN ") + 5), c.expected) << c.message;
  }
}

TEST(LogFilter, InfoAndUpAndOnnxRuntimeFromWarningUp) {
  // The stricter rule covers "ort" itself and what follows "ort::". The target "ortho" shares only
  // the first letters, so it is admitted from Info up like the others.
  struct Case {
    LogLevel level;
    const char *target;
    bool admitted;
  } cases[] = {
      {LogLevel::Debug, "brevant_desktop::notes", false},
      {LogLevel::Trace, "brevant_desktop", false},
      {LogLevel::Info, "brevant_desktop::notes", true},
      {LogLevel::Error, "brevant_desktop", true},
      {LogLevel::Info, "ort", false},
      {LogLevel::Info, "ort::session", false},
      {LogLevel::Warn, "ort", true},
      {LogLevel::Error, "ort::session", true},
      {LogLevel::Info, "ortho", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(log_filter_admits(c.level, c.target), c.admitted) << c.target;
  }
}

// The unit is the largest one the value fills: 999ns stays as it is and 1000ns becomes 1µs.
// Seconds are the top unit, so 61s is not turned into minutes. The fraction is exact and loses its
// trailing zeros, so 1500ms gives 1.5s, while 1000000001ns needs all nine digits.
TEST(Duration, LargestUnitWithOnlyTheDigitsNeeded) {
  struct Case {
    nanoseconds value;
    const char *text;
  } cases[] = {
      {2s, "2s"},
      {1500ms, "1.5s"},
      {12304us, "12.304ms"},
      {850us, "850µs"},
      {0ns, "0ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {1001ns, "1.001µs"},
      {61s, "61s"},
      {1000000001ns, "1.000000001s"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(format_duration(c.value), c.text);
}

} // namespace
} // namespace tessaly
