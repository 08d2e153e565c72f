// Captures the process-wide log for one test: installs a sink that keeps every record's level,
// target and text (fields appended as " k=v"), and puts the previous sink back when it ends.
#pragma once

#include "src/common/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

struct CapturedRecord {
  LogLevel level;
  std::string target;
  std::string text;
};

class LogCapture {
public:
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(set_log_sink(sink_)) {}
  ~LogCapture() { set_log_sink(previous_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }

  // Texts of the records with this target, in order.
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto &record : records())
      if (record.target == target) out.push_back(record.text);
    return out;
  }

  // Every record as one text, one line each, for searching.
  std::string all() const {
    std::string out;
    for (const auto &record : records())
      out += record.target + " " + record.text + "\n";
    return out;
  }

  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }

private:
  struct Sink : LogSink {
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
    void write(const LogRecord &record) override {
      std::string text(record.message);
      for (const auto &field : record.fields)
        text += " " + field.name + "=" + field.value;
      std::lock_guard lock(mutex);
      records.push_back({record.level, std::string(record.target), std::move(text)});
    }
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<LogSink> previous_;
};

} // namespace tessaly::testing
