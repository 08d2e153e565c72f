// A recogniser whose answers the test writes: each transcription takes the next scripted text
// (or the fallback once the script runs out), can be made to fail, and can spend a fixed
// amount of work, so a benchmark has a recogniser of known cost. It records how many samples
// each call was given.
#pragma once

#include "src/recognition/speech_model.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::testing {

class ScriptedSpeechModel final : public recognition::SpeechModel {
public:
  explicit ScriptedSpeechModel(engine::Engine engine = engine::Engine::Parakeet)
      : engine_(engine) {}

  // ---- scripting ----
  void say(std::string text) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(text));
  }
  void set_fallback(std::string text) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(text);
  }
  void fail_next(int calls) {
    std::lock_guard lock(mutex_);
    failures_ = calls;
  }
  // Busy work of this length per call (spinning, not sleeping, like a real recogniser).
  void set_cost(std::chrono::microseconds cost) { cost_ = cost; }

  std::vector<std::size_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // ---- SpeechModel ----
  engine::Engine engine() const override { return engine_; }
  std::span<const std::string_view> languages() const override { return languages_; }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const recognition::TranscribeOptions &) override {
    spin();
    std::lock_guard lock(mutex_);
    calls_.push_back(samples.size());
    if (failures_ > 0) {
      --failures_;
      return tl::unexpected(engine::TranscribeError::inference("scripted failure"));
    }
    std::string text = fallback_;
    if (!script_.empty()) {
      text = std::move(script_.front());
      script_.pop_front();
    }
    return std::vector<recognition::SpeechSegment>{
        {.text = std::move(text),
         .no_speech_prob = std::nullopt,
         .start = 0,
         .end = static_cast<float>(samples.size()) / 16000.0f}};
  }

private:
  void spin() const {
    if (cost_.count() == 0) return;
    const auto until = std::chrono::steady_clock::now() + cost_;
    while (std::chrono::steady_clock::now() < until) {
    }
  }

  engine::Engine engine_;
  std::chrono::microseconds cost_{0};
  mutable std::mutex mutex_;
  std::deque<std::string> script_;
  std::string fallback_;
  int failures_ = 0;
  std::vector<std::size_t> calls_;
  std::string_view languages_[1] = {"en"};
};

} // namespace tessaly::testing
