// Captures the process-wide log for one test: installs a sink that keeps every record (level,
// target, message, and the text with its fields appended as " k=v"), and puts the previous
// sink back when it ends.
#pragma once

#include "src/common/log.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

struct CapturedRecord {
  LogLevel level;
  std::string target;
  std::string message;
  std::string text; // message and fields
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

  // Messages in order: all of them, or those at one level.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto &record : records())
      out.push_back(record.message);
    return out;
  }
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto &record : records())
      if (record.level == level) out.push_back(record.message);
    return out;
  }

  // Texts (with fields) of the records with this target, in order.
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto &record : records())
      if (record.target == target) out.push_back(record.text);
    return out;
  }

  // How many records' texts hold `part`.
  std::size_t count(std::string_view part) const {
    std::size_t found = 0;
    for (const auto &record : records())
      if (record.text.find(part) != std::string::npos) ++found;
    return found;
  }
  bool contains(std::string_view part) const { return count(part) > 0; }

  // Waits for a record holding `part`, for one written on another thread after what the test
  // saw; false when none came within `limit`.
  bool wait_for(std::string_view part,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(sink_->mutex);
    return sink_->written.wait_for(lock, limit, [&] {
      for (const auto &record : sink_->records)
        if (record.text.find(part) != std::string::npos) return true;
      return false;
    });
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
    mutable std::condition_variable written;
    std::vector<CapturedRecord> records;
    void write(const LogRecord &record) override {
      std::string text(record.message);
      for (const auto &field : record.fields)
        text += " " + field.name + "=" + field.value;
      {
        std::lock_guard lock(mutex);
        records.push_back({record.level, std::string(record.target), std::string(record.message),
                           std::move(text)});
      }
      written.notify_all();
    }
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<LogSink> previous_;
};

} // namespace tessaly::testing
