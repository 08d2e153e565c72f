// The process-wide speech-model cache, wired to the engine's loader and the record of verified
// voice-model files. Kept apart from the cache itself so tests of the cache link without the
// real back-ends.
#include "src/stt/shared_model.h"
#include "src/voice_model/verified.h"

namespace tessaly::stt {

SpeechModelCache &speech_model_cache() {
  static SpeechModelCache cache(engine::load_speech_model, [](const std::filesystem::path &dir) {
    voice_model::forget_verified_files(dir);
  });
  return cache;
}

tl::expected<SharedSpeechModel, speech::TranscribeError>
get_speech_model(engine::Engine engine, const std::filesystem::path &models_dir,
                 std::string label) {
  return speech_model_cache().get(engine, models_dir, std::move(label));
}

} // namespace tessaly::stt
