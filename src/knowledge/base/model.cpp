// The text-embedding model of the knowledge base: its load on first use (and again when its
// file changes), the one embedding operation, and the background job that brings the stored
// vectors in line with the loaded model. `Kb` is never held while a text is embedded: each
// round reads under `Kb`, embeds without it, and takes it again to write.
#include "src/knowledge/base/model.h"

#include "src/common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

namespace tessaly::knowledge {
namespace {

constexpr Logger logger{"knowledge"};
constexpr std::int64_t kBatchRows = 32;
constexpr std::size_t kTextsPerRun = 16;

// "embed-small:{size}:{mtime}": any change of the file's size or time gives another id.
std::optional<std::string> model_file_id(const std::filesystem::path &dir) {
  const std::filesystem::path file = dir / kEmbeddingModelName / "model.onnx";
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return fmt::format("{}:{}:{}", kEmbeddingModelName, size, modified.time_since_epoch().count());
}

// One re-embedding job: the model it was started for and what it shares with the model state.
struct Job {
  std::string model_id;
  std::uint64_t load = 0; // its load's number in `loads`
  std::shared_ptr<std::atomic<std::uint64_t>> loads;
  std::shared_ptr<std::atomic<int>> indexing;
  std::shared_ptr<Kb> kb;
  std::shared_ptr<SharedEmbedder> embedder;

  bool superseded() const { return loads->load() != load; }
};

struct Row {
  std::int64_t id = 0;
  std::string text;
};

Result<Row> read_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(text, row.get<std::string>(1));
  return Row{.id = id, .text = std::move(text)};
}

std::optional<std::string> stored_model_id(db::Connection &db) {
  auto stored = db.query_optional<std::string>("SELECT value FROM meta WHERE key = 'embed_model'");
  return stored ? *stored : std::nullopt;
}

// Inside the caller's transaction: false when a newer load took over; otherwise the stored
// vectors are made this job's (cleared when another model made them) and true.
Result<bool> claim_vectors(db::Connection &db, const Job &job) {
  if (job.superseded()) return false;
  const std::optional<std::string> stored = stored_model_id(db);
  if (stored == job.model_id) return true;
  if (stored)
    TRY_VOID(db.exec("UPDATE chunks SET vector = NULL; UPDATE questions SET vector = NULL;"));
  TRY_VOID(db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('embed_model', ?1)",
                      job.model_id));
  return true;
}

// The next passages without a vector; nothing when the job is superseded.
Result<std::optional<std::vector<Row>>> next_passages(const Job &job) {
  auto kb = job.kb->lock();
  TRY(transaction, db::Transaction::begin(kb.db()));
  TRY(claimed, claim_vectors(kb.db(), job));
  if (!claimed) return std::optional<std::vector<Row>>{};
  TRY(rows, kb->collect<Row>("SELECT c.id, f.text FROM chunks c JOIN chunks_fts f "
                             "ON f.rowid = c.id WHERE c.vector IS NULL LIMIT ?1",
                             read_row, kBatchRows));
  TRY_VOID(transaction.commit());
  return std::optional<std::vector<Row>>{std::move(rows)};
}

std::vector<std::string> texts_of(std::vector<Row> &rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (Row &row : rows)
    texts.push_back(std::move(row.text));
  return texts;
}

Result<Vectors, std::string> embed_rows(const Embed &embed, std::vector<Row> &rows) {
  const std::vector<std::string> texts = texts_of(rows);
  auto vectors = embed(texts);
  if (!vectors) return vectors;
  if (vectors->size() != rows.size()) return tl::unexpected(std::string("embedding failed"));
  return vectors;
}

// Writes one batch's vectors by `update` ("... SET vector = ?2 WHERE <key> = ?1"). With a
// model id the writes run in one transaction that first checks the stored vectors are still
// that model's, and false means they are not (nothing written); without, each statement runs
// on its own.
Result<bool> write_vectors(Kb &kb, std::string_view update, const std::vector<Row> &rows,
                           const Vectors &vectors, const std::optional<std::string> &model_id) {
  auto locked = kb.lock();
  std::optional<db::Transaction> transaction;
  if (model_id) {
    TRY(begun, db::Transaction::begin(locked.db()));
    transaction.emplace(std::move(begun));
    if (stored_model_id(locked.db()) != model_id) return false;
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    TRY_VOID(locked->execute(update, rows[i].id, vector_blob(vectors[i])));
  if (transaction) TRY_VOID(transaction->commit());
  return true;
}

// Fills the questions' missing vectors; with a model id only while the stored vectors are that
// model's (false when they stopped being so).
Result<bool, std::string> fill_question_vectors(Kb &kb, const Embed &embed,
                                                const std::optional<std::string> &model_id) {
  for (;;) {
    std::vector<Row> rows;
    {
      auto locked = kb.lock();
      auto read = locked->collect<Row>(
          "SELECT rowid, text FROM questions WHERE vector IS NULL LIMIT ?1", read_row, kBatchRows);
      if (!read) return tl::unexpected(std::move(read.error().message));
      rows = std::move(*read);
    }
    if (rows.empty()) return true;
    auto vectors = embed_rows(embed, rows);
    if (!vectors) return tl::unexpected(std::move(vectors.error()));
    auto written = write_vectors(kb, "UPDATE questions SET vector = ?2 WHERE rowid = ?1", rows,
                                 *vectors, model_id);
    if (!written) return tl::unexpected(std::move(written.error().message));
    if (!*written) return false;
  }
}

enum class JobEnd { Done, Superseded };

Result<JobEnd, std::string> run_job(const Job &job) {
  const Embed embed = embed_operation(job.embedder);
  for (;;) {
    auto batch = next_passages(job);
    if (!batch) return tl::unexpected(std::move(batch.error().message));
    if (!*batch) return JobEnd::Superseded;
    std::vector<Row> &rows = **batch;
    if (rows.empty()) {
      auto filled = fill_question_vectors(*job.kb, embed, job.model_id);
      if (!filled) return tl::unexpected(std::move(filled.error()));
      return *filled ? JobEnd::Done : JobEnd::Superseded;
    }
    auto vectors = embed_rows(embed, rows);
    if (!vectors) return tl::unexpected(std::move(vectors.error()));
    auto written = write_vectors(*job.kb, "UPDATE chunks SET vector = ?2 WHERE id = ?1", rows,
                                 *vectors, job.model_id);
    if (!written) return tl::unexpected(std::move(written.error().message));
    if (!*written) return JobEnd::Superseded;
  }
}

// Clears the vectors another model made and fills every missing one, a batch at a time. A job
// another load superseded stops without touching the vectors, which are the newer job's now.
// The job lets go of the database and the embedder before it is counted out, so nobody who
// waited for the count sees a model released later on this thread.
void reembed_passages(Job job) {
  const std::shared_ptr<std::atomic<int>> indexing = job.indexing;
  {
    const Job mine = std::move(job);
    auto end = run_job(mine);
    if (!end)
      logger.warn("knowledge: embedding stored passages failed: {}", end.error());
    else if (*end == JobEnd::Superseded)
      logger.debug("knowledge: re-embedding for {} stopped: another model was loaded",
                   mine.model_id);
  }
  indexing->fetch_sub(1);
}

} // namespace

Model::~Model() {
  loads->store(std::numeric_limits<std::uint64_t>::max()); // no job's load is the latest now
  for (std::thread &job : jobs)
    if (job.joinable()) job.join();
}

std::shared_ptr<SharedEmbedder> ensure_embedding_model(Model &model,
                                                       const std::shared_ptr<Kb> &kb) {
  {
    std::lock_guard first(model.first_use_lock);
    model.first_use = true;
  }
  model.first_use_changed.notify_all();
  const auto start = std::chrono::steady_clock::now();

  std::optional<std::string> id = model_file_id(model.dir);
  if (!id) return nullptr;

  std::lock_guard current(model.current_lock);
  if (model.model_id == id) return model.embedder;
  auto loaded = engine::load_text_embedder(model.dir);
  if (!loaded) {
    logger.warn("knowledge: embedding model not loaded: {}", loaded.error());
    return nullptr;
  }
  model.model_id = id;
  model.embedder = std::make_shared<SharedEmbedder>(std::move(*loaded));
  logger.debug("knowledge: embedding model loaded in {}",
               format_duration(std::chrono::steady_clock::now() - start));

  Job job{.model_id = *id,
          .load = model.loads->fetch_add(1) + 1,
          .loads = model.loads,
          .indexing = model.indexing,
          .kb = kb,
          .embedder = model.embedder};
  model.indexing->fetch_add(1);
  try {
    // One job per load, and loads are few (a start, a changed model file): the ended ones wait
    // in the list to be joined at the end.
    model.jobs.emplace_back([job = std::move(job)]() mutable { reembed_passages(std::move(job)); });
  } catch (const std::system_error &error) {
    model.indexing->fetch_sub(1);
    logger.warn("knowledge: embedding stored passages failed: {}", error.what());
  }
  return model.embedder;
}

Result<Vectors, std::string> model_embed(SharedEmbedder &embedder,
                                         std::span<const std::string> texts) {
  std::lock_guard one_run(embedder.lock);
  Vectors vectors;
  vectors.reserve(texts.size());
  for (std::size_t first = 0; first < texts.size(); first += kTextsPerRun) {
    auto group = engine::embed_text(
        embedder.embedder, texts.subspan(first, std::min(kTextsPerRun, texts.size() - first)));
    if (!group) return group;
    std::move(group->begin(), group->end(), std::back_inserter(vectors));
  }
  return vectors;
}

Embed embed_operation(std::shared_ptr<SharedEmbedder> embedder) {
  return [embedder = std::move(embedder)](std::span<const std::string> texts) {
    return model_embed(*embedder, texts);
  };
}

Result<void, std::string> embed_question_vectors(Kb &kb, const Embed &embed) {
  auto filled = fill_question_vectors(kb, embed, std::nullopt);
  if (!filled) return tl::unexpected(std::move(filled.error()));
  return {};
}

bool wait_for_first_use(Model &model, std::chrono::milliseconds limit,
                        const std::function<bool()> &stopped) {
  std::unique_lock first(model.first_use_lock);
  model.first_use_changed.wait_for(first, limit,
                                   [&] { return model.first_use || (stopped && stopped()); });
  return model.first_use;
}

} // namespace tessaly::knowledge
