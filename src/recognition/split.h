// A retry for the transducer's empty results: when the whole buffer gives no readable text, the
// buffer is cut at its quietest short frame near the middle and each half is transcribed again,
// padded with half a second of silence on both sides. Whisper results are never retried.
#pragma once

#include "src/recognition/speech_model.h"

#include <cstddef>
#include <span>
#include <vector>

namespace tessaly::recognition {

struct SplitResult {
  std::vector<SpeechSegment> segments;
  bool split = false; // true when the retry ran
};

// Only the first, whole-buffer call's error is returned; a failed half contributes nothing.
tl::expected<SplitResult, engine::TranscribeError>
split_long_audio(SpeechModel &model, std::span<const float> samples,
                 const TranscribeOptions &options);

// Where the retry cuts: the end of the quietest 320-sample frame in the third of the buffer
// that ends at two thirds (the later of equal frames), or two thirds when no frame fits.
std::size_t split_point(std::span<const float> samples);

} // namespace tessaly::recognition
