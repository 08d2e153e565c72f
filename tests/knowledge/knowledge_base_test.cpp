// The knowledge base as the local stores use it, over a real knowledge.db: which documents were
// imported, a meeting's passages removed, the stores' queries mapped onto the passage search,
// and the global search's documents group and meeting passages coming from it.
#include "src/knowledge/search/knowledge_base.h"

#include "src/store/search/search.h"
#include "tests/knowledge/designed_vectors.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessaly::knowledge {
namespace {

// An imported guide (document 1), a meeting's transcript (document 2, note 40) and an archived
// file (document 3).
std::shared_ptr<Kb> indexed_base(const std::filesystem::path &path) {
  auto opened = open_knowledge_db(path.string());
  if (!opened) throw std::runtime_error(opened.error().message);
  auto kb = std::make_shared<Kb>(std::move(*opened));
  auto done = kb->lock().db().exec(
      "INSERT INTO documents (id, name, status, added_at, note_id) VALUES (1, 'a.pdf', 'ready', "
      "1, NULL), (2, 'Standup · 3 Mar', 'ready', 1, 40), (3, 'old.pdf', 'archived', 1, NULL);"
      "INSERT INTO chunks (id, doc_id, section, page, start_ms) VALUES (5, 1, 'Budget', 2, NULL),"
      " (7, 2, NULL, NULL, 150000), (8, 3, NULL, NULL, NULL);"
      "INSERT INTO chunks_fts (rowid, text) VALUES (5, 'The budget is frozen until March'),"
      " (7, 'You: the budget review moves to Friday'), (8, 'An old budget');");
  if (!done) throw std::runtime_error(done.error().message);
  return kb;
}

std::vector<std::int64_t> ids(const std::vector<store::search::PassageHit> &hits) {
  std::vector<std::int64_t> out;
  for (const auto &hit : hits)
    out.push_back(hit.id);
  return out;
}

TEST(LocalKnowledgeBase, AnswersFromTheKnowledgeDatabase) {
  testing::TempDir dir;
  auto kb = indexed_base(dir / "knowledge.db");
  LocalKnowledgeBase knowledge(kb, nullptr);
  EXPECT_EQ(knowledge.is_imported_document(1), true);
  EXPECT_EQ(knowledge.is_imported_document(2), false); // a meeting's transcript
  EXPECT_EQ(knowledge.is_imported_document(9), false);

  auto search = [&](std::size_t limit,
                    store::search::SourceKind kind = store::search::SourceKind::Both,
                    std::optional<store::search::PassageScope> scope = std::nullopt,
                    bool use_embedder = false) {
    store::search::PassageQuery query{"budget", "budget",         limit,
                                      kind,     std::move(scope), use_embedder};
    auto found = knowledge.search_passages(query);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::vector<store::search::PassageHit>{};
  };
  auto both = search(5);
  EXPECT_EQ(ids(both), (std::vector<std::int64_t>{5, 7}));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].section, "Budget");
  EXPECT_EQ(both[0].page, 2u);
  EXPECT_EQ(both[1].note_id, 40);
  EXPECT_EQ(both[1].start_ms, 150000);
  EXPECT_GT(both[0].score, 0);
  EXPECT_EQ(ids(search(1)), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(ids(search(5, store::search::SourceKind::Documents)), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(ids(search(5, store::search::SourceKind::Meetings)), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(ids(search(5, store::search::SourceKind::Both, store::search::PassageScope{{}, {40}})),
            (std::vector<std::int64_t>{7}));
  // Asking for the embedder without a model searches by words.
  EXPECT_EQ(ids(search(5, store::search::SourceKind::Both, std::nullopt, true)),
            (std::vector<std::int64_t>{5, 7}));

  ASSERT_TRUE(knowledge.delete_note_passages(40));
  EXPECT_EQ(kb->lock().db().query_value<std::int64_t>(
                "SELECT (SELECT count(*) FROM documents) * 100 + (SELECT count(*) FROM chunks) "
                "* 10 + (SELECT count(*) FROM chunks_fts)"),
            222); // the meeting's document, passage and text are gone
  EXPECT_EQ(ids(search(5)), (std::vector<std::int64_t>{5}));

  ASSERT_TRUE(kb->lock().db().exec("DROP TABLE questions"));
  auto failed = knowledge.search_passages(
      {"budget", "budget", 5, store::search::SourceKind::Both, {}, false});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: questions");
}

// The designed model points "spend", "budget" and "invoice" the same way; no passage holds
// "spend".
TEST(LocalKnowledgeBase, AQueryThatAsksForTheModelLoadsItAndSearchesByMeaning) {
  testing::TempDir dir;
  auto kb = indexed_base(dir / "knowledge.db");
  ASSERT_TRUE(kb->lock().db().exec(
      "INSERT INTO chunks (id, doc_id) VALUES (9, 1), (10, 1);"
      "INSERT INTO chunks_fts (rowid, text) VALUES (9, 'The invoice came late.'),"
      " (10, 'Rain and snow all week.');"));
  auto model = std::make_shared<Model>();
  model->dir = testing::designed_models_dir();
  LocalKnowledgeBase knowledge(kb, model);
  auto search = [&](bool use_embedder) {
    auto found = knowledge.search_passages(
        {"spend", "spend", 5, store::search::SourceKind::Documents, std::nullopt, use_embedder});
    EXPECT_TRUE(found) << found.error().message;
    return found ? ids(*found) : std::vector<std::int64_t>{};
  };

  EXPECT_EQ(search(false), std::vector<std::int64_t>{});
  EXPECT_FALSE(wait_for_first_use(*model, std::chrono::milliseconds(0)));
  search(true); // the first use loads the model and starts filling the vectors
  EXPECT_TRUE(wait_for_first_use(*model, std::chrono::milliseconds(0)));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (model->indexing->load() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(model->indexing->load(), 0);
  // Both money passages, the budget and the invoice, by meaning; not the weather.
  auto by_meaning = search(true);
  std::sort(by_meaning.begin(), by_meaning.end());
  EXPECT_EQ(by_meaning, (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(search(false), std::vector<std::int64_t>{}); // the global search's words alone
}

TEST(LocalKnowledgeBase, FeedsTheGlobalSearch) {
  testing::TempDir dir;
  LocalKnowledgeBase knowledge(indexed_base(dir / "knowledge.db"), nullptr);
  store::NotesStore notes{store::testing::fresh_db()};
  store::testing::exec(notes.lock().db(),
                       "INSERT INTO notes (id, title, started_at, status) VALUES "
                       "(40, 'Standup', 10, 'ready'), (41, 'Budget call', 20, 'ready')");
  store::history::History history{store::testing::ok(store::history::open_history_db(":memory:"))};
  store::search::SearchServices services{notes, history, knowledge};

  auto found = store::search::search_everything(services, "budget");
  ASSERT_TRUE(found) << found.error();
  // The title match first, then the meeting found through its transcript, with its passage.
  EXPECT_EQ((*found)["meetings"].dump(),
            R"([{"noteId":41,"title":"Budget call","startedAt":20,"startMs":null,"text":null},)"
            R"({"noteId":40,"title":"Standup","startedAt":10,"startMs":150000,)"
            R"("text":"You: the budget review moves to Friday"}])");
  ASSERT_EQ((*found)["documents"].size(), 1u);
  EXPECT_EQ((*found)["documents"][0]["id"], 5);
  EXPECT_EQ((*found)["documents"][0]["source"], "a.pdf");
  EXPECT_EQ((*found)["documents"][0]["page"], 2);
}

} // namespace
} // namespace tessaly::knowledge
