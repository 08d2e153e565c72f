// The engine counts turns from the first sample in unsigned milliseconds and names voices by
// speaker number; the pass works in signed note times and clusters, so each turn is carried over.
#include "src/recording/speakers/diarize_them_audio.h"

#include "src/engine/diarize/diarize.h"

#include <utility>

namespace tessaly::recording {

Diarize diarize_them_audio(std::filesystem::path models_folder) {
  return [folder = std::move(models_folder)](
             std::span<const float> samples) -> Result<Diarization, std::string> {
    auto loaded = engine::load_diarizer(folder);
    if (!loaded) return tl::unexpected(std::move(loaded).error());
    auto found = engine::diarize(*loaded, samples);
    if (!found) return tl::unexpected(std::move(found).error());
    Diarization result;
    result.turns.reserve(found->turns.size());
    for (const auto &turn : found->turns)
      result.turns.push_back({.start_ms = static_cast<std::int64_t>(turn.start_ms),
                              .end_ms = static_cast<std::int64_t>(turn.end_ms),
                              .cluster = turn.speaker});
    result.centroids = std::move(found->centroids);
    // The loaded models move into the fingerprint, which the pass drops when it ends.
    result.fingerprint = [diarizer = std::move(*loaded)](std::span<const float> line) {
      return engine::voice_fingerprint(diarizer, line);
    };
    return result;
  };
}

SeparateSpeakers speaker_separation(std::shared_ptr<store::NotesStore> store,
                                    std::filesystem::path models_folder, std::int64_t note_id,
                                    std::vector<store::CallPerson> participants,
                                    std::vector<store::CallSpan> speaking_spans) {
  return make_speaker_separation(std::move(store), note_id,
                                 diarize_them_audio(std::move(models_folder)),
                                 std::move(participants), std::move(speaking_spans));
}

} // namespace tessaly::recording
