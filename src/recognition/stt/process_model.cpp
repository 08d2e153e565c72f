// The speech-model cache wired to the engine's loader and the record of verified voice-model
// files. Kept apart from the cache itself so tests of the cache link without the real back-ends.
#include "src/recognition/stt/shared_model.h"

namespace tessaly::recognition::stt {

namespace {
// Notes each load's outcome for the voice setup, before the cache asks for a fresh check.
SpeechModelLoader
noting_outcomes(SpeechModelLoader loader,
                std::shared_ptr<recognition::voice_model::VerifiedModels> verified) {
  return [loader = std::move(loader),
          verified = std::move(verified)](engine::Engine engine, const std::filesystem::path &dir) {
    auto loaded = loader(engine, dir);
    const std::string model(engine::engine_name(engine));
    if (loaded)
      verified->note_loaded(model);
    else
      verified->note_load_failure(model, engine::format_transcribe_error(loaded.error()));
    return loaded;
  };
}
} // namespace

std::shared_ptr<SpeechModelCache>
shared_speech_models(std::shared_ptr<recognition::voice_model::VerifiedModels> verified,
                     SpeechModelLoader loader) {
  if (!loader) loader = recognition::load_speech_model;
  auto forget = [verified](const std::filesystem::path &dir) {
    recognition::voice_model::forget_verified_files(dir, verified->recheck());
  };
  return std::make_shared<SpeechModelCache>(noting_outcomes(std::move(loader), verified),
                                            std::move(forget));
}

} // namespace tessaly::recognition::stt
