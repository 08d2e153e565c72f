// The one shared speech model of the process. A cache holds at most one loaded model; asking
// for another engine drops it (handles still holding it keep it alive) and loads the new one
// under the cache lock, so a second caller waits for a load in progress. Every handle to a
// model shares that model's mutex, so live transcription and dictation never transcribe on it
// at the same time. The cache lock is never held while a model's mutex is taken.
#pragma once

#include "src/engine/transcribe_error.h"
#include "src/recognition/speech_model.h"
#include "src/recognition/voice_model/verified.h"

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition::stt {

using SpeechModelLoader =
    std::function<tl::expected<std::unique_ptr<recognition::SpeechModel>, engine::TranscribeError>(
        engine::Engine engine, const std::filesystem::path &model_dir)>;
// Asks for the voice models in `models_dir` to be verified again.
using ForgetVerified = std::function<void(const std::filesystem::path &models_dir)>;

namespace detail {
struct ModelCell {
  std::mutex mutex;
  std::unique_ptr<recognition::SpeechModel> model;
};
struct LanguageList {
  std::vector<std::string> names;
  std::vector<std::string_view> views; // into `names`
};
} // namespace detail

// A cheap handle: the model's language list (taken at load time) and one reference to it.
class SharedSpeechModel final : public recognition::SpeechModel {
public:
  SharedSpeechModel(std::shared_ptr<const detail::LanguageList> languages,
                    std::shared_ptr<detail::ModelCell> model, std::string label,
                    engine::Engine engine);

  engine::Engine engine() const override { return engine_; }
  std::span<const std::string_view> languages() const override { return languages_->views; }
  // Logs the lock wait as a performance line named by the handle's label.
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples,
             const recognition::TranscribeOptions &options) override;

  const std::string &label() const { return label_; }

private:
  std::shared_ptr<const detail::LanguageList> languages_;
  std::shared_ptr<detail::ModelCell> model_;
  std::string label_;
  engine::Engine engine_;
};

class SpeechModelCache {
public:
  SpeechModelCache(SpeechModelLoader loader, ForgetVerified forget_verified);

  // Loads `models_dir`/{engine name} on a miss; on a failed load the models are re-checked,
  // nothing is cached and the error is returned unchanged.
  tl::expected<SharedSpeechModel, engine::TranscribeError>
  get(engine::Engine engine, const std::filesystem::path &models_dir, std::string label);
  // Drops the cached model when no handle holds it any more, which frees it; true when it did.
  bool release_unused();

private:
  struct Entry {
    engine::Engine engine;
    std::shared_ptr<detail::ModelCell> model;
    std::shared_ptr<const detail::LanguageList> languages;
  };
  SpeechModelLoader loader_;
  ForgetVerified forget_verified_;
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The cache that recording and dictation share: over the downloaded models through the
// engine's loader, or, given a loader (a test's scripted recogniser), over that loader. Either
// way each load's outcome is noted in `verified` and a failed load has the voice models
// re-checked through it.
std::shared_ptr<SpeechModelCache>
shared_speech_models(std::shared_ptr<recognition::voice_model::VerifiedModels> verified,
                     SpeechModelLoader loader = {});

} // namespace tessaly::recognition::stt
