// Voice-activity detection on 16 kHz mono floats, frame by frame (480 samples, 30 ms).
// SileroVad runs the Silero VAD v4 model through ONNX Runtime and compares its speech
// probability with a threshold; SmoothedVad wraps any detector with an onset delay, a hangover
// and a pre-roll of the frames heard just before speech began. Each detector belongs to one
// owner (a recording's transcription worker, or dictation) and is used from one thread.
#pragma once

#include "src/engine/onnx/session.h"
#include "src/engine/transcribe_error.h"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaly::engine {

class SpeechDetector {
public:
  virtual ~SpeechDetector() = default;
  virtual std::size_t frame_size() const = 0;
  // Whether the frame holds speech.
  virtual tl::expected<bool, TranscribeError> push_frame(std::span<const float> frame) = 0;
  // The frames heard just before speech began, once per onset; otherwise empty.
  virtual std::vector<float> take_preroll() = 0;
  virtual void reset() = 0;
};

class SileroVad final : public SpeechDetector {
public:
  static constexpr std::size_t kFrameSize = 480;
  static constexpr std::size_t kStateSize = 2 * 1 * 64; // [2, 1, 64]

  // `session` must be a Silero VAD v4 session (inputs "input", "sr", "h", "c").
  SileroVad(OrtSessionHandle session, float threshold);

  std::size_t frame_size() const override { return kFrameSize; }
  // Speech when the model's probability is strictly above the threshold (NaN is not speech).
  tl::expected<bool, TranscribeError> push_frame(std::span<const float> frame) override;
  std::vector<float> take_preroll() override { return {}; }
  void reset() override;

  // One model step: the speech probability; the recurrent state moves on.
  friend tl::expected<float, TranscribeError> silero_step(SileroVad &vad,
                                                          std::span<const float> frame);

private:
  OrtSessionHandle session_;
  std::array<float, kStateSize> h_{};
  std::array<float, kStateSize> c_{};
  std::int64_t sr_ = 16000;
  // The model file declares "sr" as it likes (a scalar in the v4 file); the tensor follows it.
  std::vector<std::int64_t> sr_shape_;
  std::vector<std::string> output_names_; // those of "output", "hn", "cn" the model has
  float threshold_ = 0.3f;
};

tl::expected<float, TranscribeError> silero_step(SileroVad &vad, std::span<const float> frame);

struct SmoothingCounts {
  std::uint64_t onset_frames = 2;
  std::uint64_t hangover_frames = 15;
  std::uint64_t preroll_frames = 15;
};

class SmoothedVad final : public SpeechDetector {
public:
  SmoothedVad(std::unique_ptr<SpeechDetector> inner, SmoothingCounts counts);

  std::size_t frame_size() const override { return inner_->frame_size(); }
  tl::expected<bool, TranscribeError> push_frame(std::span<const float> frame) override;
  std::vector<float> take_preroll() override;
  void reset() override;

  bool in_speech() const { return in_speech_; }

private:
  std::deque<std::vector<float>> recent_frames_;
  std::unique_ptr<SpeechDetector> inner_;
  std::uint64_t onset_frames_;
  std::uint64_t hangover_frames_;
  std::uint64_t preroll_frames_;
  std::uint64_t hangover_left_ = 0;
  std::uint64_t onset_count_ = 0;
  bool in_speech_ = false;
  bool preroll_pending_ = false;
};

// A SmoothedVad over a SileroVad for the model file at `model_file`, with the counts and the
// threshold of the engine tuning record.
tl::expected<SmoothedVad, TranscribeError> load_vad(const std::filesystem::path &model_file);

// Whether any whole frame of `samples` is speech (a failing detector counts as hearing speech).
// Resets the detector first; leaves it in the state of the last frame pushed.
bool vad_speech_chunks(SpeechDetector &detector, std::span<const float> samples);

} // namespace tessaly::engine
