// The process-wide log. Every module writes records through a Logger naming its target
// ("brevant_desktop::notes"); the records go to whatever sink is installed. The desktop start-up
// installs the file sink (src/app/log); with no sink (the tool server, whose standard output
// is the protocol) records are dropped. Messages name their area first: "notes: could not ...".
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

struct LogField {
  std::string name;
  std::string value;
};

struct LogRecord {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
};

class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord &record) = 0;
};

// Installs the process-wide sink (null drops every record) and returns the previous one.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

// The fixed filter: info and above, and for the ONNX Runtime layer ("ort" and below) warning
// and above.
bool log_filter_admits(LogLevel level, std::string_view target);

void log_record(LogLevel level, std::string_view target, std::string_view message,
                std::span<const LogField> fields = {});

// "2026-03-04T09:05:07.012345Z  INFO brevant_desktop::notes: message k=v\n". With colour the
// level is wrapped in ANSI colour codes.
std::string format_log_line(const LogRecord &record, bool colour);

// Durations in log texts: the largest of s, ms and µs whose whole part is not zero, else ns,
// with only the fraction digits needed ("2s", "1.5s", "12.304ms", "850µs", "0ns").
std::string format_duration(std::chrono::nanoseconds duration);

struct Logger {
  std::string_view target;

  template <class... Args>
  void log(LogLevel level, fmt::format_string<Args...> format, Args &&...args) const {
    if (!log_filter_admits(level, target)) return;
    log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args> void error(fmt::format_string<Args...> format, Args &&...args) const {
    log(LogLevel::Error, format, std::forward<Args>(args)...);
  }
  template <class... Args> void warn(fmt::format_string<Args...> format, Args &&...args) const {
    log(LogLevel::Warn, format, std::forward<Args>(args)...);
  }
  template <class... Args> void info(fmt::format_string<Args...> format, Args &&...args) const {
    log(LogLevel::Info, format, std::forward<Args>(args)...);
  }
  template <class... Args> void debug(fmt::format_string<Args...> format, Args &&...args) const {
    log(LogLevel::Debug, format, std::forward<Args>(args)...);
  }
  template <class... Args> void trace(fmt::format_string<Args...> format, Args &&...args) const {
    log(LogLevel::Trace, format, std::forward<Args>(args)...);
  }
  // A record with named fields ("perf" lines: t_ms=..).
  void with_fields(LogLevel level, std::string_view message,
                   std::span<const LogField> fields) const {
    if (!log_filter_admits(level, target)) return;
    log_record(level, target, message, fields);
  }
};

} // namespace tessaly
