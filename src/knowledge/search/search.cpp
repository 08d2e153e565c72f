// The fused passage search: each signal gives a list or a set of chunk ids, reciprocal-rank
// fusion and the word coverage give the scores, rare words and strong question matches decide
// the places the scores alone would not give them, and the chosen passages are read last.
#include "src/knowledge/search/search.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace tessaly::knowledge {
namespace {

constexpr Logger logger{"knowledge"};

constexpr std::string_view kReady = "ready";
constexpr int kTextCandidates = 50;
constexpr std::size_t kVectorCandidates = 50;
constexpr double kRankConstant = 60;
constexpr float kStrongSimilarity = 0.6f;
constexpr float kStrongQuestion = 0.71f;
// A word found in at most this many passages is rare, when the scope holds at least ten
// passages for each of them; the probe asks for one more to tell.
constexpr std::size_t kRarePassages = 3;
constexpr std::size_t kRarePassagesPerScope = 10;

std::string with_filter(std::string_view sql, const std::string &filter) {
  std::string out;
  const auto at = sql.find("{}");
  out.append(sql.substr(0, at));
  out.append(filter);
  out.append(sql.substr(at + 2));
  return out;
}

constexpr std::string_view kTextCandidatesSql =
    "SELECT c.id, d.name, f.text, c.section, c.page, d.note_id, c.start_ms, "
    "EXISTS (SELECT 1 FROM questions q WHERE q.doc_id = d.id) "
    "FROM chunks_fts f JOIN chunks c ON c.id = f.rowid JOIN documents d ON d.id = c.doc_id "
    "WHERE chunks_fts MATCH ?1 AND d.status = ?2{} ORDER BY f.rank LIMIT ?3";
constexpr std::string_view kWordTest =
    "SELECT 1 FROM chunks_fts WHERE rowid = ?1 AND chunks_fts MATCH ?2";
constexpr std::string_view kScopeSize =
    "SELECT count(*) FROM chunks c JOIN documents d ON d.id = c.doc_id WHERE d.status = ?1{}";
constexpr std::string_view kRareProbe =
    "SELECT c.id FROM chunks_fts f JOIN chunks c ON c.id = f.rowid JOIN documents d ON d.id = "
    "c.doc_id WHERE chunks_fts MATCH ?1 AND d.status = ?2{} LIMIT 4";
constexpr std::string_view kOnePassage =
    "SELECT c.id, d.name, f.text, c.section, c.page, d.note_id, c.start_ms, "
    "EXISTS (SELECT 1 FROM questions q WHERE q.doc_id = d.id) "
    "FROM chunks c JOIN documents d ON d.id = c.doc_id JOIN chunks_fts f ON f.rowid = c.id "
    "WHERE c.id = ?1";
constexpr std::string_view kOneVector = "SELECT vector FROM chunks WHERE id = ?1";

struct QueryVectors {
  std::vector<float> query;
  std::vector<float> question;
};

// Embedded before the knowledge base is locked, so inference never holds it.
std::optional<QueryVectors> embed_texts(const Embed &model, std::string_view query,
                                        std::string_view question, SearchScope scope) {
  std::vector<std::string> texts{std::string(query)};
  if (scope != SearchScope::Meetings && question != query) texts.emplace_back(question);
  auto vectors = model(texts);
  if (!vectors) {
    logger.warn("knowledge: query not embedded, searching keywords only: {}", vectors.error());
    return std::nullopt;
  }
  if (vectors->size() != texts.size()) return std::nullopt;
  return QueryVectors{vectors->front(), vectors->back()};
}

// Everything one search gathers before it ranks, and what the loading of each hit reads.
struct SearchState {
  std::string filter;
  std::string_view question;
  const std::vector<float> *question_vector = nullptr;
  std::vector<std::string> words;
  std::map<std::int64_t, float> question_scores;
  std::vector<std::int64_t> text_list;
  std::vector<std::pair<std::int64_t, float>> vector_list;
  std::set<std::int64_t> strong;
  std::set<std::int64_t> rare;
  std::map<std::int64_t, double> fused;

  bool strong_question(std::int64_t id) const {
    auto found = question_scores.find(id);
    return found != question_scores.end() && found->second >= kStrongQuestion;
  }
};

// The larger score wins; a NaN never wins over a number.
void keep_best(std::map<std::int64_t, float> &scores, std::int64_t id, float score) {
  auto [at, inserted] = scores.try_emplace(id, score);
  if (inserted) return;
  if (std::isnan(at->second) ? !std::isnan(score) : score > at->second) at->second = score;
}

// The SQL filter of `scope_filter_sql` over the rows in memory: the same documents pass.
class ScopeTest {
public:
  ScopeTest(SearchScope scope, const std::optional<ProjectFilter> &filter) : scope_(scope) {
    if (!filter) return;
    filtered_ = true;
    doc_ids_ = filter->doc_ids;
    note_ids_ = filter->note_ids;
    std::sort(doc_ids_.begin(), doc_ids_.end());
    std::sort(note_ids_.begin(), note_ids_.end());
  }

  bool operator()(std::int64_t doc_id, const std::optional<std::int64_t> &note_id) const {
    if (scope_ == SearchScope::Documents && note_id) return false;
    if (scope_ == SearchScope::Meetings && !note_id) return false;
    if (!filtered_) return true;
    if (note_id) return std::binary_search(note_ids_.begin(), note_ids_.end(), *note_id);
    return std::binary_search(doc_ids_.begin(), doc_ids_.end(), doc_id);
  }

private:
  SearchScope scope_;
  bool filtered_ = false;
  std::vector<std::int64_t> doc_ids_;
  std::vector<std::int64_t> note_ids_;
};

void score_questions(const VectorRows &questions, const ScopeTest &in_scope, SearchState &state) {
  for (std::size_t r = 0; r < questions.size(); ++r) {
    if (!in_scope(questions.doc_ids[r], questions.note_ids[r])) continue;
    const float similarity = dot_product(*state.question_vector, questions.row(r));
    keep_best(state.question_scores, questions.chunk_ids[r],
              keyword_overlap_boost(state.question, questions.texts[r], similarity));
  }
}

Status list_text_candidates(db::Connection &db, SearchState &state) {
  if (state.words.empty()) return {};
  std::string expression;
  for (const auto &word : state.words) {
    if (!expression.empty()) expression += " OR ";
    expression += word;
  }
  TRY(rows,
      db.query(with_filter(kTextCandidatesSql, state.filter), expression, kReady, kTextCandidates));
  return rows.for_each([&](const db::Statement &row) -> Status {
    TRY(passage, passage_from_row(row));
    state.text_list.push_back(passage.hit.id);
    return {};
  });
}

// Ties keep the passages' order: by document, then by passage.
void list_vector_candidates(const VectorRows &passages, const ScopeTest &in_scope,
                            SearchState &state, const std::vector<float> &query_vector) {
  for (std::size_t r = 0; r < passages.size(); ++r) {
    if (!in_scope(passages.doc_ids[r], passages.note_ids[r])) continue;
    const float similarity = dot_product(query_vector, passages.row(r));
    if (similarity > 0) state.vector_list.emplace_back(passages.chunk_ids[r], similarity);
  }
  std::stable_sort(state.vector_list.begin(), state.vector_list.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  if (state.vector_list.size() > kVectorCandidates) state.vector_list.resize(kVectorCandidates);
}

void fuse_ranks(SearchState &state) {
  auto add = [&](std::size_t position, std::int64_t id) {
    state.fused[id] += 1.0 / (static_cast<double>(position) + kRankConstant + 1);
  };
  for (std::size_t r = 0; r < state.text_list.size(); ++r)
    add(r, state.text_list[r]);
  for (std::size_t r = 0; r < state.vector_list.size(); ++r)
    add(r, state.vector_list[r].first);
}

// A passage holding every query word gains the worth of a first place in one list.
Status add_word_coverage(db::Connection &db, SearchState &state) {
  if (state.words.empty() || state.fused.empty()) return {};
  const double share = (1.0 / (kRankConstant + 1)) / static_cast<double>(state.words.size());
  TRY(test, db.prepare(kWordTest));
  for (const auto &word : state.words) {
    for (auto &[id, score] : state.fused) {
      test.reset();
      TRY_VOID(test.bind_all(id, word));
      TRY(found, test.step());
      if (found) score += share;
    }
  }
  return {};
}

Result<std::uint32_t> scope_size(db::Connection &db, const SearchState &state) {
  TRY(count, db.query_value<std::int64_t>(with_filter(kScopeSize, state.filter), kReady));
  if (count < 0 || count > std::numeric_limits<std::uint32_t>::max())
    return fail("Integer {} out of range at index 0", count);
  return static_cast<std::uint32_t>(count);
}

Status find_rare_words(db::Connection &db, SearchState &state, std::uint32_t scope) {
  TRY(probe, db.prepare(with_filter(kRareProbe, state.filter)));
  for (const auto &word : state.words) {
    probe.reset();
    TRY_VOID(probe.bind_all(word, kReady));
    std::vector<std::int64_t> ids;
    TRY_VOID(probe.for_each([&](const db::Statement &row) -> Status {
      TRY(id, row.get<std::int64_t>(0));
      ids.push_back(id);
      return {};
    }));
    if (ids.size() <= kRarePassages && scope >= kRarePassagesPerScope * ids.size())
      state.rare.insert(ids.begin(), ids.end());
  }
  return {};
}

// Rare-word passages first, then by fused score, then by id; strong question matches below the
// first `k` take the last places.
std::vector<std::pair<std::int64_t, double>> rank(const SearchState &state, std::size_t k) {
  std::vector<std::pair<std::int64_t, double>> ranked(state.fused.begin(), state.fused.end());
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto &a, const auto &b) {
    bool a_rare = state.rare.count(a.first) != 0;
    bool b_rare = state.rare.count(b.first) != 0;
    if (a_rare != b_rare) return a_rare;
    if (auto order = std::strong_order(a.second, b.second); order != 0) return order > 0;
    return a.first < b.first;
  });
  std::vector<std::pair<std::int64_t, double>> promoted;
  for (std::size_t i = k; i < ranked.size() && promoted.size() < k; ++i)
    if (state.strong_question(ranked[i].first)) promoted.push_back(ranked[i]);
  ranked.resize(std::min(k - promoted.size(), ranked.size()));
  ranked.insert(ranked.end(), promoted.begin(), promoted.end());
  return ranked;
}

// One ranked entry read in full; nothing for a passage whose row or text is gone (a question
// left behind by its passage), which is skipped rather than failing every search.
Result<std::optional<SearchPassage>>
load_chunk_passage(db::Connection &db, const SearchState &state, std::int64_t id, double score) {
  TRY(row, db.query(kOnePassage, id));
  TRY(found, row.step());
  if (!found) {
    logger.warn("knowledge: passage {} has no text, left out of the search", id);
    return std::optional<SearchPassage>{};
  }
  TRY(passage, passage_from_row(row));
  if (state.question_vector) {
    TRY(vector, db.query_value<std::optional<db::Blob>>(kOneVector, id));
    if (vector) {
      float similarity = vector_similarity(*state.question_vector, vector->bytes);
      passage.similarity = keyword_overlap_boost(
          state.question, passage.hit.section ? *passage.hit.section : std::string_view{},
          similarity);
    }
  }
  if (auto question = state.question_scores.find(id); question != state.question_scores.end())
    passage.question_score = question->second;
  passage.strong_match =
      state.strong.count(id) != 0 || state.rare.count(id) != 0 || state.strong_question(id);
  passage.hit.score = score;
  return std::optional<SearchPassage>{std::move(passage)};
}

Result<std::vector<SearchPassage>> search_locked(Kb &kb, db::Connection &db, SearchState &state,
                                                 const std::optional<QueryVectors> &vectors,
                                                 const ScopeTest &in_scope, std::size_t k) {
  std::shared_ptr<const StoredVectors> stored;
  if (vectors) {
    TRY(current, kb.vectors().current(db));
    stored = std::move(current);
    score_questions(stored->questions, in_scope, state);
  }
  TRY_VOID(list_text_candidates(db, state));
  if (vectors) list_vector_candidates(stored->passages, in_scope, state, vectors->query);

  state.strong.insert(state.text_list.begin(), state.text_list.end());
  for (const auto &[id, similarity] : state.vector_list)
    if (similarity >= kStrongSimilarity) state.strong.insert(id);
  fuse_ranks(state);
  TRY_VOID(add_word_coverage(db, state));

  // Without words there is nothing to be rare, and the scope need not be counted.
  if (!state.words.empty()) {
    TRY(scope, scope_size(db, state));
    TRY_VOID(find_rare_words(db, state, scope));
  }
  for (std::int64_t id : state.rare)
    state.fused.try_emplace(id, 0.0);
  for (const auto &[id, score] : state.question_scores)
    if (score >= kStrongQuestion) state.fused.try_emplace(id, 0.0);

  std::vector<SearchPassage> hits;
  for (const auto &[id, score] : rank(state, k)) {
    TRY(passage, load_chunk_passage(db, state, id, score));
    if (passage) hits.push_back(std::move(*passage));
  }
  return hits;
}

} // namespace

std::string join_ids(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

std::string scope_filter_sql(SearchScope scope, const std::optional<ProjectFilter> &filter) {
  std::string clause;
  if (scope == SearchScope::Documents) clause = " AND d.note_id IS NULL";
  if (scope == SearchScope::Meetings) clause = " AND d.note_id IS NOT NULL";
  if (!filter) return clause;
  return clause + " AND ((d.note_id IS NULL AND d.id IN (" + join_ids(filter->doc_ids) +
         ")) OR d.note_id IN (" + join_ids(filter->note_ids) + "))";
}

float vector_similarity(std::span<const float> query, std::string_view blob) {
  std::vector<float> stored(std::min(query.size(), blob.size() / sizeof(float)));
  if (!stored.empty()) std::memcpy(stored.data(), blob.data(), stored.size() * sizeof(float));
  return dot_product(query, stored);
}

Result<std::vector<SearchPassage>, std::string>
search_passages(Kb &kb, const Embed *model, std::string_view query, std::string_view question,
                std::size_t k, SearchScope scope, const std::optional<ProjectFilter> &filter) {
  // A query of white space alone means nothing to the model either: the vector of an empty
  // text would rank passages at random.
  std::optional<QueryVectors> vectors;
  if (model && *model && !text::trim(query).empty())
    vectors = embed_texts(*model, query, question, scope);

  SearchState state;
  state.filter = scope_filter_sql(scope, filter);
  state.question = question;
  if (vectors) state.question_vector = &vectors->question;
  // Each word once: a query that repeats a word gains nothing by it, and its cost follows the
  // words it holds rather than its length.
  for (std::string &word : content_words(query))
    if (std::find(state.words.begin(), state.words.end(), word) == state.words.end())
      state.words.push_back(std::move(word));

  const ScopeTest in_scope(scope, filter);
  auto locked = kb.lock();
  auto hits = search_locked(kb, locked.db(), state, vectors, in_scope, k);
  if (!hits) return tl::unexpected(std::move(hits.error().message));
  return std::move(*hits);
}

} // namespace tessaly::knowledge
