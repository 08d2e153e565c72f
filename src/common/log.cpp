/*
 * Passes records through a fixed level filter to the one installed sink, and turns records and
 * durations into text. The sink pointer is shared by all threads and is read or replaced only
 * under the mutex, while writing happens outside it. A sink receives the bare record, so a sink
 * that wants text has to format it itself.
 */
#include "src/common/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace tessaly {
namespace {

std::mutex &sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink> &sink_slot() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

std::string_view level_text(LogLevel level) {
  switch (level) {
  case LogLevel::Trace: return "TRACE";
  case LogLevel::Debug: return "DEBUG";
  case LogLevel::Info: return " INFO";
  case LogLevel::Warn: return " WARN";
  case LogLevel::Error: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
  case LogLevel::Trace: return "\x1b[35m";
  case LogLevel::Debug: return "\x1b[34m";
  case LogLevel::Info: return "\x1b[32m";
  case LogLevel::Warn: return "\x1b[33m";
  case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

bool is_onnx_runtime_target(std::string_view target) {
  // The colons keep out targets that merely begin with the same letters, such as "orthography".
  return target == "ort" || target.starts_with("ort::");
}

// Whole units and a fraction with the trailing zeros removed.
std::string with_fraction(long long whole, long long fraction, int digits, std::string_view unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    // The zero padding carries the place value: 1'050'000 ns arrives as whole 1 and fraction
    // 50'000 with 6 digits, becomes "050000" and is trimmed to "1.05ms"; unpadded it would read
    // 1.5.
    std::string frac = fmt::format("{:0{}d}", fraction, digits);
    while (!frac.empty() && frac.back() == '0')
      frac.pop_back();
    text += '.';
    text += frac;
  }
  text += unit;
  return text;
}

} // namespace

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex());
  // The old sink leaves through the return value, so if the slot was its last owner it is
  // destroyed after the lock is released.
  return std::exchange(sink_slot(), std::move(sink));
}

bool log_filter_admits(LogLevel level, std::string_view target) {
  if (is_onnx_runtime_target(target)) return level >= LogLevel::Warn;
  return level >= LogLevel::Info;
}

void log_record(LogLevel level, std::string_view target, std::string_view message,
                std::span<const LogField> fields) {
  if (!log_filter_admits(level, target)) return;
  std::shared_ptr<LogSink> sink;
  {
    // Only the pointer is copied under the lock. The copy keeps the sink alive if another thread
    // replaces it meanwhile, and a slow write does not hold the lock; several threads may
    // therefore be inside write() at once.
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (!sink) return;
  sink->write(LogRecord{std::chrono::system_clock::now(), level, target, message, fields});
}

std::string format_log_line(const LogRecord &record, bool colour) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(record.time.time_since_epoch());
  const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  const long long micros = since_epoch.count() % 1'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  std::string line =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
  if (colour) {
    line += level_colour(record.level);
    line += level_text(record.level);
    line += "\x1b[0m";
  } else {
    line += level_text(record.level);
  }
  line += ' ';
  // Messages name their area first; where the area is also the target ("notes"), it is written
  // once.
  const std::string_view message = record.message;
  // With target "notes", the message "notes: saved" stays as it is, while "saved" and "notesbook:
  // saved" both get the prefix, since the colon must follow the target directly.
  const bool area_first = message.size() > record.target.size() &&
                          message.starts_with(record.target) &&
                          message.substr(record.target.size()).starts_with(": ");
  if (!area_first) {
    line += record.target;
    line += ": ";
  }
  line += message;
  for (const LogField &field : record.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  line += '\n';
  return line;
}

std::string format_duration(std::chrono::nanoseconds duration) {
  // A negative duration is shown as "0ns".
  const long long ns = duration.count() < 0 ? 0 : duration.count();
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

} // namespace tessaly
