// The text-embedding model as the knowledge base holds it: loaded at its first use from the
// models folder, loaded again when its file changes, and the stored vectors kept those of the
// loaded model (a load records the model's id and starts one background job that clears
// vectors another model made and fills every missing one). The indexers and the search get
// the loaded model as one operation, `Embed`.
#pragma once

#include "src/common/result.h"
#include "src/engine/embed/text_embedder.h"
#include "src/knowledge/base/database.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::knowledge {

using Vectors = std::vector<std::vector<float>>;
// One unit-length vector per text, in order, or the failure's text.
using Embed = std::function<Result<Vectors, std::string>(std::span<const std::string> texts)>;

// The loaded model behind its own lock: one inference at a time.
struct SharedEmbedder {
  explicit SharedEmbedder(engine::TextEmbedder loaded) : embedder(std::move(loaded)) {}
  std::mutex lock;
  engine::TextEmbedder embedder;
};

inline constexpr std::string_view kEmbeddingModelName = engine::kTextEmbeddingModel;

struct Model {
  // The models folder; the model is "embed-small/model.onnx" and "embed-small/vocab.txt" in it.
  std::filesystem::path dir;
  // The knowledge jobs running (the meeting sweep, the re-embedding); shared so a job keeps it.
  std::shared_ptr<std::atomic<int>> indexing = std::make_shared<std::atomic<int>>(0);

  std::mutex current_lock; // held through a load, so concurrent callers wait for one load
  std::optional<std::string> model_id;
  std::shared_ptr<SharedEmbedder> embedder;
  // Counts the loads; a re-embedding job whose load is no longer the latest stops, leaving the
  // vectors to the newer model's job.
  std::shared_ptr<std::atomic<std::uint64_t>> loads =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  // True from the first `ensure_embedding_model` on; the meeting sweep waits for it.
  std::mutex first_use_lock;
  std::condition_variable first_use_changed;
  bool first_use = false;

  // The re-embedding jobs' threads, under `current_lock`. When the model state ends (with the
  // application) every job counts as superseded, so it stops after the batch it is on, and is
  // waited for: no job outlives the runtime and the database it uses.
  std::vector<std::thread> jobs;
  Model() = default;
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  ~Model();
};

// The loaded model, loading it (and starting its re-embedding job) when it is not loaded yet or
// its file changed; nothing when the files are missing or do not load (the callers then work
// without vectors).
std::shared_ptr<SharedEmbedder> ensure_embedding_model(Model &model, const std::shared_ptr<Kb> &kb);

// In groups of at most 16 texts per model run, under the embedder's lock.
Result<Vectors, std::string> model_embed(SharedEmbedder &embedder,
                                         std::span<const std::string> texts);
// `model_embed` on a held embedder, as the operation the indexers and the search take.
Embed embed_operation(std::shared_ptr<SharedEmbedder> embedder);

// Fills every question vector that is missing, 32 at a time, never holding `kb` while embedding.
Result<void, std::string> embed_question_vectors(Kb &kb, const Embed &embed);

// True when the first use came within `limit`; false when the time ran out or `stopped` (tested
// whenever the wait wakes: whoever makes it true wakes `first_use_changed` under its lock).
bool wait_for_first_use(Model &model, std::chrono::milliseconds limit,
                        const std::function<bool()> &stopped = {});

} // namespace tessaly::knowledge
