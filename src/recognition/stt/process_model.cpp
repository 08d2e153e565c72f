// The process-wide speech-model cache, wired to the engine's loader and the record of verified
// voice-model files. Kept apart from the cache itself so tests of the cache link without the
// real back-ends.
#include "src/recognition/stt/shared_model.h"
#include "src/recognition/voice_model/verified.h"

namespace tessaly::stt {

namespace {
void forget_verified(const std::filesystem::path &dir) {
  voice_model::forget_verified_files(dir);
}

// Notes each load's outcome for the voice setup, before the cache asks for a fresh check.
SpeechModelLoader noting_outcomes(SpeechModelLoader loader) {
  return [loader = std::move(loader)](engine::Engine engine, const std::filesystem::path &dir) {
    auto loaded = loader(engine, dir);
    const std::string model(engine::engine_name(engine));
    if (loaded)
      voice_model::note_model_loaded(model);
    else
      voice_model::note_model_load_failure(model, speech::format_transcribe_error(loaded.error()));
    return loaded;
  };
}
} // namespace

SpeechModelCache &speech_model_cache() {
  static SpeechModelCache cache(noting_outcomes(engine::load_speech_model), forget_verified);
  return cache;
}

std::shared_ptr<SpeechModelCache> shared_speech_models(SpeechModelLoader loader) {
  // The process's cache lives as long as the process: the pointer owns nothing.
  if (!loader)
    return std::shared_ptr<SpeechModelCache>(std::shared_ptr<void>(), &speech_model_cache());
  return std::make_shared<SpeechModelCache>(noting_outcomes(std::move(loader)), forget_verified);
}

tl::expected<SharedSpeechModel, speech::TranscribeError>
get_speech_model(engine::Engine engine, const std::filesystem::path &models_dir,
                 std::string label) {
  return speech_model_cache().get(engine, models_dir, std::move(label));
}

} // namespace tessaly::stt
