// Collects the log records written while it lives, for tests that check what was logged.
#pragma once

#include "src/common/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::testing {

// A LogCapture installs its own sink when built and puts the replaced one back when destroyed, so
// captures that overlap must end in reverse order. Records arrive through Sink::write, which
// shares a mutex with lines(), so a test can take a copy while other threads log.
struct CapturedLine {
  LogLevel level;
  std::string target;
  std::string message;
};

class LogCapture {
public:
  LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = set_log_sink(sink_); }
  ~LogCapture() { set_log_sink(previous_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  // Messages at `level` (any target).
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto &line : lines())
      if (line.level == level) out.push_back(line.message);
    return out;
  }

private:
  struct Sink : LogSink {
    void write(const LogRecord &record) override {
      std::lock_guard lock(mutex);
      // Target and message become owned strings, so a captured line doesn't depend on the record
      // after this call.
      lines.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<CapturedLine> lines;
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<LogSink> previous_;
};

} // namespace tessaly::testing
