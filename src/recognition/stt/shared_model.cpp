// The model cache and its handles. Timings go out as performance lines: "engine_get" with the
// cache-lock wait (and the load time on a miss), and one line per transcription named by the
// handle's label with its wait for the model's lock.
#include "src/recognition/stt/shared_model.h"

#include "src/cloud/perf/perf.h"

#include <chrono>
#include <utility>

namespace tessaly::recognition::stt {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds since(Clock::time_point start) {
  return Clock::now() - start;
}

std::shared_ptr<const detail::LanguageList> copy_languages(const recognition::SpeechModel &model) {
  auto list = std::make_shared<detail::LanguageList>();
  for (const auto code : model.languages())
    list->names.emplace_back(code);
  for (const auto &name : list->names)
    list->views.emplace_back(name);
  return list;
}

} // namespace

SharedSpeechModel::SharedSpeechModel(std::shared_ptr<const detail::LanguageList> languages,
                                     std::shared_ptr<detail::ModelCell> model, std::string label,
                                     engine::Engine engine)
    : languages_(std::move(languages)), model_(std::move(model)), label_(std::move(label)),
      engine_(engine) {}

tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
SharedSpeechModel::transcribe(std::span<const float> samples,
                              const recognition::TranscribeOptions &options) {
  const auto start = Clock::now();
  std::lock_guard lock(model_->mutex);
  cloud::perf::log_perf(label_, {{"wait_ms", since(start)}});
  return model_->model->transcribe(samples, options);
}

SpeechModelCache::SpeechModelCache(SpeechModelLoader loader, ForgetVerified forget_verified)
    : loader_(std::move(loader)), forget_verified_(std::move(forget_verified)) {}

tl::expected<SharedSpeechModel, engine::TranscribeError>
SpeechModelCache::get(engine::Engine engine, const std::filesystem::path &models_dir,
                      std::string label) {
  const auto start = Clock::now();
  std::unique_lock lock(mutex_);
  const auto wait = since(start);
  if (entry_ && entry_->engine == engine) {
    cloud::perf::log_perf("engine_get", {{"wait_ms", wait}, {"loaded", std::uint64_t{0}}});
    return SharedSpeechModel(entry_->languages, entry_->model, std::move(label), engine);
  }
  // Handles still holding the old model keep it alive until they are dropped.
  entry_.reset();
  const auto load_start = Clock::now();
  auto loaded = loader_(engine, models_dir / std::string(engine::engine_name(engine)));
  if (!loaded) {
    lock.unlock();
    if (forget_verified_) forget_verified_(models_dir);
    return tl::unexpected(std::move(loaded.error()));
  }
  cloud::perf::log_perf(
      "engine_get",
      {{"wait_ms", wait}, {"loaded", std::uint64_t{1}}, {"load_ms", since(load_start)}});
  auto languages = copy_languages(**loaded);
  auto cell = std::make_shared<detail::ModelCell>();
  cell->model = std::move(*loaded);
  entry_ = Entry{.engine = engine, .model = cell, .languages = languages};
  return SharedSpeechModel(std::move(languages), std::move(cell), std::move(label), engine);
}

bool SpeechModelCache::release_unused() {
  std::lock_guard lock(mutex_);
  // New handles are made only under this lock, so one held by the cache alone stays so.
  if (!entry_ || entry_->model.use_count() > 1) return false;
  entry_.reset();
  return true;
}

} // namespace tessaly::recognition::stt
