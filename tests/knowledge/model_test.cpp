// The knowledge base's embedding model on a real "knowledge.db" with the designed "embed-small"
// models: the first load records the model's id and fills every passage and question vector,
// a changed model file clears and refills them, a job another load superseded leaves the
// vectors to the newer one, and without the model nothing happens at all.
#include "src/knowledge/base/model.h"

#include "src/common/files.h"
#include "tests/knowledge/designed_vectors.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace tessaly::knowledge {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kTopics = {
    "We went over the budget and the revenue.",
    "The hiring interview went well.",
    "The launch deadline moved.",
    "A crash in the new release.",
    "The flight and the hotel for the trip.",
    "Lunch was pizza.",
    "Rain and snow all week.",
    "The customer signed the contract.",
    "Nothing we know of here.",
};

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<Kb> kb;
  Model model;

  Fixture() {
    auto db = open_knowledge_db((dir / "knowledge.db").string());
    if (!db) throw std::runtime_error(db.error().message);
    kb = std::make_shared<Kb>(std::move(*db));
    model.dir = dir / "models";
  }

  void install(const std::filesystem::path &models_folder) {
    const auto to = model.dir / "embed-small";
    std::filesystem::create_directories(to);
    for (const char *name : {"model.onnx", "vocab.txt"})
      std::filesystem::copy_file(models_folder / "embed-small" / name, to / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // The other designed model in place of the first, with a later time whatever its size.
  void replace_with_alt() {
    const auto file = model.dir / "embed-small" / "model.onnx";
    const auto before = std::filesystem::last_write_time(file);
    install(testing::designed_models_dir() / "alt");
    std::filesystem::last_write_time(file, before + 5s);
  }

  // `count` passages of one document cycling through the topics, and a question per topic.
  void add_passages(int count) {
    auto db = kb->lock();
    ASSERT_TRUE(db->exec("INSERT INTO documents (id, name, status, added_at) VALUES "
                         "(1, 'notes.md', 'ready', 1)"));
    for (int i = 0; i < count; ++i) {
      const std::string &text = kTopics[static_cast<std::size_t>(i) % kTopics.size()];
      ASSERT_TRUE(db->execute("INSERT INTO chunks (id, doc_id) VALUES (?1, 1)", i + 1));
      ASSERT_TRUE(db->execute("INSERT INTO chunks_fts (rowid, text) VALUES (?1, ?2)", i + 1, text));
    }
    for (std::size_t i = 0; i < kTopics.size(); ++i)
      ASSERT_TRUE(db->execute("INSERT INTO questions (chunk_id, doc_id, text) VALUES (1, 1, ?1)",
                              "What about " + kTopics[i]));
  }

  std::optional<std::string> stored_id() {
    auto db = kb->lock();
    auto id = db->query_optional<std::string>("SELECT value FROM meta WHERE key = 'embed_model'");
    EXPECT_TRUE(id);
    return id ? *id : std::nullopt;
  }

  struct Stored {
    std::string text;
    std::optional<db::Blob> vector;
  };
  std::vector<Stored> stored(const char *sql) {
    auto db = kb->lock();
    auto rows = db->collect<Stored>(sql, [](const db::Statement &row) -> Result<Stored> {
      TRY(text, row.get<std::string>(0));
      TRY(vector, row.get<std::optional<db::Blob>>(1));
      return Stored{std::move(text), std::move(vector)};
    });
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<Stored>{};
  }
  std::vector<Stored> passages() {
    return stored("SELECT f.text, c.vector FROM chunks c JOIN chunks_fts f ON f.rowid = c.id "
                  "ORDER BY c.id");
  }
  std::vector<Stored> questions() { return stored("SELECT text, vector FROM questions"); }

  // A bounded wait on the jobs' counter.
  bool indexing_reaches(int value) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (model.indexing->load() != value) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

std::vector<float> floats(const db::Blob &blob) {
  std::vector<float> v(blob.bytes.size() / sizeof(float));
  std::memcpy(v.data(), blob.bytes.data(), v.size() * sizeof(float));
  return v;
}

// The alternative model's vector: the designed one rolled by one axis.
std::vector<float> alt_vector(std::string_view text) {
  std::vector<float> v = testing::designed_text_vector(text);
  std::rotate(v.rbegin(), v.rbegin() + 1, v.rend());
  return v;
}

void expect_vectors(const std::vector<Fixture::Stored> &rows,
                    std::vector<float> (*expected)(std::string_view)) {
  for (const auto &row : rows) {
    ASSERT_TRUE(row.vector) << row.text << ": not embedded";
    const std::vector<float> got = floats(*row.vector);
    const std::vector<float> want = expected(row.text);
    ASSERT_EQ(got.size(), want.size()) << row.text;
    for (std::size_t d = 0; d < want.size(); ++d)
      EXPECT_NEAR(got[d], want[d], 1e-6) << row.text << " axis " << d;
  }
}

TEST(EmbeddingModel, FirstLoadRecordsTheIdAndFillsEveryVector) {
  Fixture f;
  f.add_passages(80);
  const db::Blob kept = vector_blob(std::vector<float>(8, 0.25f));
  ASSERT_TRUE(f.kb->lock()->execute("UPDATE chunks SET vector = ?1 WHERE id = 2", kept));
  f.install(testing::designed_models_dir());
  testing::LogCapture log;
  EXPECT_FALSE(wait_for_first_use(f.model, 1ms));

  auto embedder = ensure_embedding_model(f.model, f.kb);
  ASSERT_TRUE(embedder);
  EXPECT_TRUE(wait_for_first_use(f.model, 0ms));
  ASSERT_TRUE(f.indexing_reaches(0));

  const auto id = f.stored_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->starts_with("embed-small:")) << *id;
  auto passages = f.passages();
  ASSERT_EQ(passages.size(), 80U);
  // A vector stored before any model was recorded is taken as this model's.
  EXPECT_EQ(passages[1].vector, kept);
  passages.erase(passages.begin() + 1);
  expect_vectors(passages, testing::designed_text_vector);
  expect_vectors(f.questions(), testing::designed_text_vector);
  for (const auto &record : log.records())
    EXPECT_LT(record.level, LogLevel::Warn) << record.message;

  // The same file gives the same embedder and starts nothing.
  EXPECT_EQ(ensure_embedding_model(f.model, f.kb), embedder);
  EXPECT_EQ(f.model.indexing->load(), 0);

  // The operation over more texts than one model run takes keeps their order.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i)
    texts.push_back(kTopics[static_cast<std::size_t>(i) % 9]);
  auto vectors = embed_operation(embedder)(texts);
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t d = 0; d < 8; ++d)
      EXPECT_NEAR((*vectors)[i][d], testing::designed_text_vector(texts[i])[d], 1e-6) << i;
}

TEST(EmbeddingModel, AChangedModelFileClearsAndRefillsEveryVector) {
  Fixture f;
  f.add_passages(40);
  f.install(testing::designed_models_dir());
  auto first = ensure_embedding_model(f.model, f.kb);
  ASSERT_TRUE(first);
  ASSERT_TRUE(f.indexing_reaches(0));
  const auto first_id = f.stored_id();

  f.replace_with_alt();
  auto second = ensure_embedding_model(f.model, f.kb);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  ASSERT_TRUE(f.indexing_reaches(0));
  EXPECT_NE(f.stored_id(), first_id);
  EXPECT_EQ(f.stored_id(), f.model.model_id);
  expect_vectors(f.passages(), alt_vector);
  expect_vectors(f.questions(), alt_vector);
}

// Model A's job has read a batch and waits to embed it when model B is loaded and B's job
// refills everything; A's late write must not land, nor may A clear B's vectors.
TEST(EmbeddingModel, ASupersededJobLeavesTheVectorsToTheNewerModel) {
  Fixture f;
  f.add_passages(40);
  f.install(testing::designed_models_dir());

  std::shared_ptr<SharedEmbedder> first;
  std::unique_lock<std::mutex> first_busy;
  {
    auto held = f.kb->lock(); // A's job waits for the database until A's embedder is held
    first = ensure_embedding_model(f.model, f.kb);
    ASSERT_TRUE(first);
    first_busy = std::unique_lock(first->lock);
  }
  const auto first_id = f.model.model_id;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (f.stored_id() != first_id && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(f.stored_id(), first_id); // A has its first batch in hand

  f.replace_with_alt();
  ASSERT_TRUE(ensure_embedding_model(f.model, f.kb));
  ASSERT_TRUE(f.indexing_reaches(1)); // B done, A still waiting
  first_busy.unlock();
  ASSERT_TRUE(f.indexing_reaches(0));

  EXPECT_EQ(f.stored_id(), f.model.model_id);
  expect_vectors(f.passages(), alt_vector);
  expect_vectors(f.questions(), alt_vector);
}

TEST(EmbeddingModel, WithoutTheModelNothingHappens) {
  Fixture f;
  f.add_passages(3);
  testing::LogCapture log;
  EXPECT_FALSE(ensure_embedding_model(f.model, f.kb));
  EXPECT_TRUE(wait_for_first_use(f.model, 0ms)); // the sweep is woken all the same
  EXPECT_EQ(f.model.indexing->load(), 0);
  EXPECT_FALSE(f.stored_id());
  EXPECT_TRUE(log.records().empty());

  // A model that does not load is said once per try, and the next call tries again.
  f.install(testing::designed_models_dir());
  ASSERT_TRUE(replace_file(f.model.dir / "embed-small" / "model.onnx", "not a model"));
  EXPECT_FALSE(ensure_embedding_model(f.model, f.kb));
  ASSERT_EQ(log.records().size(), 1U);
  EXPECT_TRUE(log.records()[0].message.starts_with("knowledge: embedding model not loaded: "))
      << log.records()[0].message;
  EXPECT_EQ(f.model.indexing->load(), 0);
  f.install(testing::designed_models_dir());
  EXPECT_TRUE(ensure_embedding_model(f.model, f.kb));
  EXPECT_TRUE(f.indexing_reaches(0));
}

TEST(EmbeddingModel, AnEmptyBaseGetsTheModelIdRecorded) {
  Fixture f;
  f.install(testing::designed_models_dir());
  ASSERT_TRUE(ensure_embedding_model(f.model, f.kb));
  ASSERT_TRUE(f.indexing_reaches(0));
  EXPECT_EQ(f.stored_id(), f.model.model_id);
}

TEST(EmbeddingModel, AShortResultWritesNothing) {
  Fixture f;
  f.add_passages(1);
  const Embed short_by_one =
      [](std::span<const std::string> texts) -> Result<Vectors, std::string> {
    return Vectors(texts.size() - 1, std::vector<float>(8, 1.0f));
  };
  auto filled = embed_question_vectors(*f.kb, short_by_one);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error(), "embedding failed");
  for (const auto &question : f.questions())
    EXPECT_FALSE(question.vector) << question.text;
}

} // namespace
} // namespace tessaly::knowledge
