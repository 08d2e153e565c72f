// Who spoke when in the call's audio: the speaker-segmentation model marks up to three local
// speakers frame by frame in overlapping 10-second windows, the speaker-embedding model turns
// each local speaker's audio into a voice vector, and the vectors are clustered across windows
// and vote on one frame grid, which gives the turns and one centroid per speaker. The same
// embedding serves alone as the voice fingerprint of a single line. Samples are mono f32 at
// 16 kHz; every routine runs on its caller's thread, and a failure returns the runtime's error
// text and no partial result.
#pragma once

#include "src/common/result.h"
#include "src/engine/onnx/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::engine {

struct SpeakerTurn {
  std::uint64_t start_ms = 0; // from the first sample given to diarize
  std::uint64_t end_ms = 0;   // at least start_ms + 300
  std::size_t speaker = 0;    // an index into Diarization::centroids
};

struct Diarization {
  std::vector<SpeakerTurn> turns;            // in time order
  std::vector<std::vector<float>> centroids; // per speaker number: unit length, or all zeros
};

// The models' folders inside the voice-models folder, each holding "model.onnx".
inline constexpr std::string_view kSegmentationModel = "pyannote-segmentation-3";
inline constexpr std::string_view kEmbeddingModel = "wespeaker-resnet34";

// Whether both model files exist under `models_dir`.
bool diarization_models_present(const std::filesystem::path &models_dir);

// The model files missing under `models_dir`, as paths below it ("wespeaker-resnet34/model.onnx").
std::vector<std::string> missing_diarization_models(const std::filesystem::path &models_dir);

// The two model sessions; moved to its one user at a time, never copied.
class Diarizer {
public:
  Diarizer(OnnxSession segmentation, OnnxSession embedding);
  Diarizer(Diarizer &&) noexcept = default;
  Diarizer &operator=(Diarizer &&) noexcept = default;
  Diarizer(const Diarizer &) = delete;
  Diarizer &operator=(const Diarizer &) = delete;

  const OnnxSession &segmentation() const { return segmentation_; }
  const OnnxSession &embedding() const { return embedding_; }

private:
  OnnxSession segmentation_;
  OnnxSession embedding_;
};

// Opens the segmentation model, then the embedding model, on the CPU; the first failure wins.
Result<Diarizer, std::string> load_diarizer(const std::filesystem::path &models_dir);

Result<Diarization, std::string> diarize(const Diarizer &diarizer, std::span<const float> samples);

// A unit-length voice vector of the audio (all zeros when the model gives zeros); fewer than
// 400 samples fail with "too little audio to fingerprint".
Result<std::vector<float>, std::string> speaker_embedding(const Diarizer &diarizer,
                                                          std::span<const float> samples);

// speaker_embedding under the name the speaker pass checks single lines with.
Result<std::vector<float>, std::string> voice_fingerprint(const Diarizer &diarizer,
                                                          std::span<const float> samples);

} // namespace tessaly::engine
