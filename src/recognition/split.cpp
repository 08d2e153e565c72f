// The split retry costs two further model runs, only for the transducer and only when its first
// run read nothing. The padded halves are the only copies of the audio made. Segment times of
// each half are moved back past the padding and onto the whole buffer.
#include "src/recognition/split.h"

#include "src/common/result.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace tessaly::recognition {
namespace {

constexpr std::size_t kFrame = 320;    // 20 ms
constexpr std::size_t kPadding = 8000; // 0.5 s
constexpr float kRate = 16000.0f;

bool has_readable_text(const std::vector<SpeechSegment> &segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const SpeechSegment &s) { return !text::trim(s.text).empty(); });
}

void transcribe_half(SpeechModel &model, std::span<const float> samples, std::size_t offset,
                     std::size_t length, const TranscribeOptions &options,
                     std::vector<SpeechSegment> &out) {
  std::vector<float> padded(kPadding, 0.0f);
  const auto half = samples.subspan(offset, length);
  padded.insert(padded.end(), half.begin(), half.end());
  padded.resize(padded.size() + kPadding, 0.0f);
  auto segments = model_transcribe(model, padded, options);
  if (!segments) return; // a failed half is skipped
  const float limit = static_cast<float>(length) / kRate;
  const float shift = static_cast<float>(offset) / kRate;
  const auto map = [&](float t) { return std::min(std::max(t - 0.5f, 0.0f), limit) + shift; };
  for (auto &segment : *segments) {
    segment.start = map(segment.start);
    segment.end = map(segment.end);
    out.push_back(std::move(segment));
  }
}

} // namespace

std::size_t split_point(std::span<const float> samples) {
  const std::size_t len = samples.size();
  const std::size_t end = 2 * len / 3;
  const std::size_t span = len / 3;
  const std::size_t start = end > span ? end - span : 0;
  std::size_t cut = end;
  double quietest = 0;
  bool found = false;
  for (std::size_t at = start; at + kFrame <= end; at += kFrame) {
    double sum = 0;
    for (std::size_t i = at; i < at + kFrame; ++i)
      sum += std::abs(static_cast<double>(samples[i]));
    if (!found || sum <= quietest) {
      quietest = sum;
      cut = at + kFrame;
      found = true;
    }
  }
  return cut;
}

tl::expected<SplitResult, engine::TranscribeError>
split_long_audio(SpeechModel &model, std::span<const float> samples,
                 const TranscribeOptions &options) {
  TRY(whole, model_transcribe(model, samples, options));
  if (model_engine(model) != engine::Engine::Parakeet || has_readable_text(whole))
    return SplitResult{std::move(whole), false};

  const std::size_t cut = split_point(samples);
  SplitResult result{{}, true};
  transcribe_half(model, samples, 0, cut, options, result.segments);
  transcribe_half(model, samples, cut, samples.size() - cut, options, result.segments);
  return result;
}

} // namespace tessaly::recognition
