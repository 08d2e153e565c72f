// The fused passage search over a real knowledge.db with hand-set vectors and an embedder that
// maps each text to a fixed vector, so every rank and score is known: the full-text and vector
// candidates, question promotion, rare words, scopes and project filters, and the failures.
#include "src/knowledge/search/search.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <map>

namespace tessaly::knowledge {
namespace {

constexpr double kFirst = 1.0 / 61; // first place of one list, or every query word covered

Kb open_kb(const std::filesystem::path &path) {
  auto opened = open_knowledge_db(path.string());
  if (!opened) throw std::runtime_error(opened.error().message);
  return Kb(std::move(*opened));
}

void exec(Kb &kb, const std::string &sql) {
  auto done = kb.lock().db().exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

void add_passage(Kb &kb, std::int64_t id, std::int64_t doc, const std::string &text,
                 std::optional<std::vector<float>> vector = std::nullopt,
                 std::optional<std::string> section = std::nullopt) {
  auto locked = kb.lock();
  std::optional<db::Blob> blob;
  if (vector) blob = vector_blob(*vector);
  auto added = locked->execute("INSERT INTO chunks (id, doc_id, section, vector, start_ms) VALUES "
                               "(?1, ?2, ?3, ?4, CASE WHEN ?2 = 2 THEN ?1 * 1000 END)",
                               id, doc, section, blob);
  ASSERT_TRUE(added) << added.error().message;
  added = locked->execute("INSERT INTO chunks_fts (rowid, text) VALUES (?1, ?2)", id, text);
  ASSERT_TRUE(added) << added.error().message;
}

void add_question(Kb &kb, std::int64_t chunk, std::int64_t doc, const std::string &text,
                  const std::vector<float> &vector) {
  auto added = kb.lock()->execute(
      "INSERT INTO questions (chunk_id, doc_id, text, vector) VALUES (?1, ?2, ?3, ?4)", chunk, doc,
      text, vector_blob(vector));
  ASSERT_TRUE(added) << added.error().message;
}

// Every text it is given is recorded; a text without a vector in the table is a failure.
struct TableEmbedder {
  std::map<std::string, std::vector<float>> vectors;
  std::vector<std::vector<std::string>> calls;
  Kb *must_be_free = nullptr;

  Embed operation() {
    return [this](std::span<const std::string> texts) -> Result<Vectors, std::string> {
      // The search embeds before it locks: taking the lock here would hang otherwise.
      if (must_be_free) (void)must_be_free->lock();
      calls.emplace_back(texts.begin(), texts.end());
      Vectors out;
      for (const auto &text : texts) {
        auto found = vectors.find(text);
        if (found == vectors.end()) return tl::unexpected("no vector for " + text);
        out.push_back(found->second);
      }
      return out;
    };
  }
};

// A guide and a meeting that are searched, an archived and a failed document that are not.
//   10 guide  "Billing"  invoices, three times          [1, 0, 0]
//   11 guide             refunds                        [0, 1, 0]  question "How long do refunds
//   take?" 12 meeting (note 40) invoices, once                 [0.8, 0.6, 0] 13 archived invoices
//   [1, 0, 0] 14 failed            invoices                       [1, 0, 0] 15 guide "NEAR" and
//   "NOT" as words      none 16 guide             payment dates                  [0.5, 0.5,
//   0.70710677] question "When is payment due?"
struct Base {
  testing::TempDir dir;
  Kb kb = open_kb(dir / "knowledge.db");
  TableEmbedder embedder;

  Base() {
    exec(kb, "INSERT INTO documents (id, name, status, added_at, note_id) VALUES "
             "(1, 'guide.md', 'ready', 1, NULL), (2, 'Standup · 3 Mar', 'ready', 2, 40), "
             "(3, 'old.pdf', 'archived', 3, NULL), (4, 'broken.pdf', 'failed', 4, NULL)");
    add_passage(kb, 10, 1, "Invoices, invoices: invoices go out monthly", {{1, 0, 0}}, "Billing");
    add_passage(kb, 11, 1, "Refunds take five business days to arrive", {{0, 1, 0}});
    add_passage(kb, 12, 2, "Ann: we agreed to move the invoices to the new provider next week",
                {{0.8f, 0.6f, 0}});
    add_passage(kb, 13, 3, "Invoices archived", {{1, 0, 0}});
    add_passage(kb, 14, 4, "Invoices failed", {{1, 0, 0}});
    add_passage(kb, 15, 1, "Parking is NEAR the office, NOT far away");
    add_passage(kb, 16, 1, "Payments are due on the fifth", {{0.5f, 0.5f, 0.70710677f}});
    add_question(kb, 11, 1, "How long do refunds take?", {0, 1, 0});
    add_question(kb, 16, 1, "When is payment due?", {0, 0, 1});
    embedder.vectors = {{"invoices", {1, 0, 0}},
                        {"billing cycle", {1, 0, 0}},
                        {"money back", {0, 1, 0}},
                        {"money coming", {0, 0.75f, 0.75f}}};
    embedder.must_be_free = &kb;
  }

  std::vector<SearchPassage> search(std::string_view query, std::string_view question,
                                    std::size_t k, bool with_model,
                                    SearchScope scope = SearchScope::All,
                                    const std::optional<ProjectFilter> &filter = std::nullopt) {
    Embed embed = embedder.operation();
    auto found =
        search_passages(kb, with_model ? &embed : nullptr, query, question, k, scope, filter);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<SearchPassage>{};
  }
};

std::vector<std::int64_t> ids(const std::vector<SearchPassage> &hits) {
  std::vector<std::int64_t> out;
  for (const auto &hit : hits)
    out.push_back(hit.hit.id);
  return out;
}

struct RankingCase {
  const char *name;
  const char *query;
  const char *question;
  std::size_t k;
  bool with_model;
  SearchScope scope;
  std::optional<ProjectFilter> filter;
  std::vector<std::int64_t> expected;
};

TEST(PassageSearch, RanksByTheFusedSignals) {
  const std::vector<RankingCase> cases = {
      // Words alone: only ready documents, the passage saying it most first.
      {"words", "invoices", "invoices", 5, false, SearchScope::All, {}, {10, 12}},
      {"documents only", "invoices", "invoices", 5, false, SearchScope::Documents, {}, {10}},
      {"meetings only", "invoices", "invoices", 5, false, SearchScope::Meetings, {}, {12}},
      // No word matches; the vector list alone, passages at or under 0 left out.
      {"meaning", "billing cycle", "billing cycle", 5, true, SearchScope::All, {}, {10, 12, 16}},
      // Operator words are words.
      {"near", "NEAR", "NEAR", 5, false, SearchScope::All, {}, {15}},
      {"not", "NOT", "NOT", 5, false, SearchScope::All, {}, {15}},
      {"stop words only", "what is the", "what is the", 5, false, SearchScope::All, {}, {}},
      {"k zero", "invoices", "invoices", 0, true, SearchScope::All, {}, {}},
      // A project reaches its documents by document id and its meetings by note id.
      {"empty project", "invoices", "invoices", 5, false, SearchScope::All, ProjectFilter{}, {}},
      {"project documents",
       "invoices",
       "invoices",
       5,
       false,
       SearchScope::All,
       ProjectFilter{{1}, {}},
       {10}},
      {"project meeting by note",
       "invoices",
       "invoices",
       5,
       false,
       SearchScope::All,
       ProjectFilter{{}, {40}},
       {12}},
      {"meeting's document id is no note",
       "invoices",
       "invoices",
       5,
       false,
       SearchScope::All,
       ProjectFilter{{2}, {2}},
       {}},
      // The question finds passage 11 through its stored question (1.0), which joins late with
      // no fused score and is promoted into the last place.
      {"question promoted", "invoices", "money back", 2, true, SearchScope::All, {}, {10, 11}},
      {"question takes the only place",
       "invoices",
       "money back",
       1,
       true,
       SearchScope::All,
       {},
       {11}},
      {"question within the cut",
       "invoices",
       "money back",
       5,
       true,
       SearchScope::All,
       {},
       {10, 12, 16, 11}},
      // Two strong questions below the cut take the last two places in their ranked order.
      {"two promoted", "invoices", "money coming", 2, true, SearchScope::All, {}, {16, 11}},
  };
  Base base;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(base.search(c.query, c.question, c.k, c.with_model, c.scope, c.filter)),
              c.expected);
  }
}

TEST(PassageSearch, ScoresAndReadsEachHit) {
  Base base;
  auto hits = base.search("invoices", "invoices", 5, true);
  ASSERT_EQ(ids(hits), (std::vector<std::int64_t>{10, 12, 16}));
  // First in both lists and holding the query word: 2/61 + 1/61.
  EXPECT_DOUBLE_EQ(hits[0].hit.score, 3 * kFirst);
  EXPECT_DOUBLE_EQ(hits[1].hit.score, 1.0 / 62 + 1.0 / 62 + kFirst);
  EXPECT_DOUBLE_EQ(hits[2].hit.score, 1.0 / 63); // third by meaning, no query word
  EXPECT_EQ(hits[0].hit.source, "guide.md");
  EXPECT_EQ(hits[0].hit.section, "Billing");
  EXPECT_EQ(hits[0].hit.note_id, std::nullopt);
  EXPECT_EQ(hits[1].hit.note_id, 40);
  EXPECT_EQ(hits[1].hit.start_ms, 12000);
  EXPECT_TRUE(hits[0].document_has_questions);
  EXPECT_FALSE(hits[1].document_has_questions);
  // Passage 16 is a vector candidate under 0.6 and holds no query word: not strong.
  EXPECT_EQ((std::vector<bool>{hits[0].strong_match, hits[1].strong_match, hits[2].strong_match}),
            (std::vector<bool>{true, true, false}));
  // The section "Billing" shares no stem with "invoices": the similarity stays the cosine.
  EXPECT_FLOAT_EQ(*hits[0].similarity, 1.0f);
  EXPECT_FLOAT_EQ(*hits[2].similarity, 0.5f);
  EXPECT_EQ(hits[0].question_score, std::nullopt);
  // The stored question of 16 scores 0 against the query vector, plus nothing: kept as scored.
  EXPECT_FLOAT_EQ(*hits[2].question_score, 0.0f);

  // A passage without a section still gets a similarity; one without a vector has none.
  auto promoted = base.search("invoices", "money back", 2, true);
  ASSERT_EQ(ids(promoted), (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(promoted[1].hit.score, 0.0);
  EXPECT_TRUE(promoted[1].strong_match);
  EXPECT_FLOAT_EQ(*promoted[1].similarity, 1.0f);
  EXPECT_FLOAT_EQ(*promoted[1].question_score, 1.0f);
  auto near = base.search("NEAR", "NEAR", 5, true);
  ASSERT_EQ(base.embedder.calls.back(), (std::vector<std::string>{"NEAR"}));
}

TEST(PassageSearch, EmbedsEachTextOnceBeforeLocking) {
  Base base;
  base.embedder.vectors["NEAR"] = {0, 0, 1};
  base.search("invoices", "invoices", 5, true);
  base.search("invoices", "money back", 5, true, SearchScope::Meetings);
  base.search("invoices", "money back", 5, true, SearchScope::Documents);
  EXPECT_EQ(base.embedder.calls, (std::vector<std::vector<std::string>>{
                                     {"invoices"}, {"invoices"}, {"invoices", "money back"}}));

  // A query of white space alone asks the model nothing and finds nothing.
  EXPECT_TRUE(base.search(" \t\n", " \t\n", 5, true).empty());
  EXPECT_EQ(base.embedder.calls.size(), 3u);

  // Meetings embed only the query, yet the question's words still boost: a section "Refunds"
  // is all "refun", which "refunds please" holds.
  exec(base.kb, "UPDATE chunks SET section = 'Refunds' WHERE id = 12");
  auto hits = base.search("billing cycle", "refunds please", 5, true, SearchScope::Meetings);
  ASSERT_EQ(ids(hits), (std::vector<std::int64_t>{12}));
  EXPECT_FLOAT_EQ(*hits[0].similarity, 0.8f + 0.2f);
}

TEST(PassageSearch, FallsBackToWordsWhenTheModelFails) {
  Base base;
  testing::LogCapture log;
  auto hits = base.search("invoices nowhere", "invoices nowhere", 5, true);
  EXPECT_EQ(ids(hits), (std::vector<std::int64_t>{10, 12}));
  EXPECT_EQ(hits[0].similarity, std::nullopt);
  EXPECT_EQ(log.count("knowledge: query not embedded, searching keywords only: no vector for "
                      "invoices nowhere"),
            1u);

  // A wrong number of vectors: words only, and nothing logged.
  Embed short_answer = [](std::span<const std::string>) -> Result<Vectors, std::string> {
    return Vectors{};
  };
  auto found = search_passages(base.kb, &short_answer, "invoices", "invoices", 5, SearchScope::All,
                               std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(ids(*found), (std::vector<std::int64_t>{10, 12}));
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST(PassageSearch, NothingWhenNoDocumentIsReady) {
  Base base;
  exec(base.kb, "UPDATE documents SET status = 'archived' WHERE id = 1;"
                "UPDATE documents SET status = 'indexing' WHERE id = 2");
  EXPECT_TRUE(base.search("invoices", "money back", 5, true).empty());
}

// 200 ready passages: every one says "weekly plan" and has the query's meaning, one alone
// also says "zebra" and has no vector.
TEST(PassageSearch, RareWordsRankFirst) {
  testing::TempDir dir;
  Kb kb = open_kb(dir / "knowledge.db");
  exec(kb, "INSERT INTO documents (id, name, status, added_at) VALUES (1, 'notes.md', 'ready', "
           "1), (2, 'small.md', 'ready', 2)");
  for (std::int64_t id = 1; id < 200; ++id)
    add_passage(kb, id, 1, "the weekly plan for the team and the weekly plan review", {{1, 0}});
  add_passage(kb, 200, 1, "zebra crossing and a weekly walk", std::nullopt);
  Embed embed = [](std::span<const std::string> texts) -> Result<Vectors, std::string> {
    return Vectors(texts.size(), std::vector<float>{1, 0});
  };
  auto search = [&](std::string_view query, const std::optional<ProjectFilter> &filter) {
    auto found = search_passages(kb, &embed, query, query, 3, SearchScope::All, filter);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<SearchPassage>{};
  };

  auto hits = search("weekly plan zebra", std::nullopt);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].hit.id, 200);
  EXPECT_TRUE(hits[0].strong_match);
  EXPECT_LT(hits[0].hit.score, hits[1].hit.score); // first by rarity, not by score

  // In a scope of fewer than 10 passages no word is rare: the same passages of a small
  // document rank by score alone.
  add_passage(kb, 300, 2, "the weekly plan for the team and the weekly plan review", {{1, 0}});
  add_passage(kb, 301, 2, "zebra crossing and a weekly walk", std::nullopt);
  EXPECT_EQ(ids(search("weekly plan zebra", ProjectFilter{{2}, {}})),
            (std::vector<std::int64_t>{300, 301}));
}

TEST(PassageSearch, OrphanedQuestionIsSkipped) {
  Base base;
  // A question left behind by a passage whose text (or whole row) is gone.
  exec(base.kb, "DELETE FROM chunks_fts WHERE rowid = 11");
  add_question(base.kb, 99, 1, "What was removed?", {0, 1, 0});
  testing::LogCapture log;
  EXPECT_EQ(ids(base.search("invoices", "money back", 5, true)),
            (std::vector<std::int64_t>{10, 12, 16}));
  EXPECT_EQ(log.count("knowledge: passage 11 has no text, left out of the search"), 1u);
  EXPECT_EQ(log.count("knowledge: passage 99 has no text, left out of the search"), 1u);
}

TEST(PassageSearch, DatabaseErrorEndsTheSearch) {
  Base base;
  exec(base.kb, "UPDATE chunks SET vector = 'text' WHERE id = 12");
  Embed embed = base.embedder.operation();
  auto found =
      search_passages(base.kb, &embed, "invoices", "invoices", 5, SearchScope::All, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Invalid column type Text at index: 1, name: vector");

  exec(base.kb, "UPDATE chunks SET vector = NULL, page = -1 WHERE id = 12");
  found =
      search_passages(base.kb, nullptr, "invoices", "invoices", 5, SearchScope::All, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Integer -1 out of range at index 4");
}

TEST(PassageSearch, SimilarityOverTheCommonLength) {
  const std::vector<float> query{0.5f, 0.5f, 0.5f};
  struct Case {
    std::vector<float> stored;
    std::size_t extra_bytes;
    float expected;
  };
  for (const auto &c : std::vector<Case>{{{1, 1}, 0, 1.0f},          // shorter
                                         {{1, 1, 1, 1, 1}, 0, 1.5f}, // longer
                                         {{1, 1, 1}, 3, 1.5f},       // a partial float ignored
                                         {{}, 0, -0.0f}}) {
    std::string blob = vector_blob(c.stored).bytes + std::string(c.extra_bytes, '\x7f');
    float got = vector_similarity(query, blob);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
  }
  // A query shorter than the stored vector, through the whole search: a 2-float blob matches.
  Base base;
  exec(base.kb, "UPDATE chunks SET vector = X'0000803F00000000' WHERE id = 16"); // [1, 0]
  auto hits = base.search("billing cycle", "billing cycle", 5, true);
  EXPECT_EQ(ids(hits), (std::vector<std::int64_t>{10, 16, 12}));
}

// Each hit as "id score" with "!" for a strong match.
std::string summary(const std::vector<SearchPassage> &hits) {
  std::string out;
  for (const auto &hit : hits)
    out += fmt::format("{}{} {:.6f} ", hit.hit.id, hit.strong_match ? "!" : "", hit.hit.score);
  return out;
}

// One base searched again after each change to it: the vectors the search scores are always
// the file's own. Equal similarities keep the passages' order, by document and then passage.
TEST(PassageSearch, FollowsTheBaseAsItChanges) {
  Base base;
  struct Step {
    const char *change;
    std::function<void(db::Connection &)> write;
    const char *query;
    SearchScope scope;
    std::string expected;
  };
  auto sql = [](const char *statements) {
    return [statements](db::Connection &db) {
      auto done = db.exec(statements);
      ASSERT_TRUE(done) << done.error().message;
    };
  };
  const std::vector<Step> steps = {
      {"as made", sql(""), "billing cycle", SearchScope::All,
       "10! 0.016393 12! 0.016129 16 0.015873 "},
      {"equal vectors in two documents",
       sql("INSERT INTO documents (id, name, status, added_at) VALUES (5, 'more.md', 'ready', 5);"
           "INSERT INTO chunks (id, doc_id, vector) VALUES (9, 5, X'0000803F0000000000000000'), "
           "(17, 1, X'0000803F0000000000000000');"
           "INSERT INTO chunks_fts (rowid, text) VALUES (9, 'Quarterly figures'), "
           "(17, 'Yearly figures')"),
       "billing cycle", SearchScope::All,
       "10! 0.016393 17! 0.016129 9! 0.015873 12! 0.015625 16 0.015385 "},
      {"only the guides", sql(""), "billing cycle", SearchScope::Documents,
       "10! 0.016393 17! 0.016129 9! 0.015873 16 0.015625 "},
      {"only the meetings", sql(""), "billing cycle", SearchScope::Meetings, "12! 0.016393 "},
      {"a deleted document", [](db::Connection &db) { ASSERT_TRUE(delete_document(db, 1)); },
       "billing cycle", SearchScope::All, "9! 0.016393 12! 0.016129 "},
      {"an archived document", sql("UPDATE documents SET status = 'archived' WHERE id = 5"),
       "billing cycle", SearchScope::All, "12! 0.016393 "},
      {"a changed model",
       sql("UPDATE documents SET status = 'ready' WHERE id = 5;"
           "UPDATE chunks SET vector = X'000000000000803F00000000' WHERE id = 9;"
           "UPDATE chunks SET vector = NULL WHERE id <> 9"),
       "money back", SearchScope::All, "9! 0.016393 "},
      {"an empty base", [](db::Connection &db) { ASSERT_TRUE(clear_knowledge(db)); }, "money back",
       SearchScope::All, ""},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.change);
    step.write(base.kb.lock().db());
    EXPECT_EQ(summary(base.search(step.query, step.query, 5, true, step.scope)), step.expected);
  }
}

TEST(PassageSearch, FilterClauses) {
  EXPECT_EQ(join_ids(std::vector<std::int64_t>{3, -1, 20}), "3,-1,20");
  EXPECT_EQ(scope_filter_sql(SearchScope::All, std::nullopt), "");
  EXPECT_EQ(scope_filter_sql(SearchScope::Meetings, ProjectFilter{{1, 2}, {}}),
            " AND d.note_id IS NOT NULL AND ((d.note_id IS NULL AND d.id IN (1,2)) OR "
            "d.note_id IN ())");
}

} // namespace
} // namespace tessaly::knowledge
