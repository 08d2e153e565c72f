// Mean normalisation in f32, summing each band over the frames in order.
#include "src/engine/diarize/speaker_features.h"

namespace tessaly::engine::diarization {

engine::MelMatrix speaker_features(std::span<const float> samples) {
  engine::MelMatrix features = engine::log_mel(samples, engine::kSpeakerEmbeddingMel);
  for (std::size_t band = 0; band < features.cols; ++band) {
    float sum = 0.0f;
    for (std::size_t t = 0; t < features.rows; ++t)
      sum += features.at(t, band);
    const float mean = sum / static_cast<float>(features.rows);
    for (std::size_t t = 0; t < features.rows; ++t)
      features.data[t * features.cols + band] -= mean;
  }
  return features;
}

} // namespace tessaly::engine::diarization
