// A stand-in for the knowledge base in tests: scripted passages per source kind, a record of
// every query, scripted failures and the note ids whose passages were deleted.
#pragma once

#include "src/store/search/knowledge.h"

#include <map>
#include <set>
#include <vector>

namespace tessaly::store::search::testing {

class KnowledgeDouble final : public KnowledgeBase {
public:
  Result<std::vector<PassageHit>> search_passages(const PassageQuery &query) override {
    queries.push_back(query);
    if (search_error) return fail(*search_error);
    auto hits = passages[query.kind];
    if (hits.size() > query.limit) hits.resize(query.limit);
    return hits;
  }
  Status delete_note_passages(std::int64_t note_id) override {
    if (delete_error) return fail(*delete_error);
    deleted_notes.push_back(note_id);
    return {};
  }
  Result<bool> is_imported_document(std::int64_t doc_id) override {
    if (document_error) return fail(*document_error);
    return imported.contains(doc_id);
  }

  std::map<SourceKind, std::vector<PassageHit>> passages;
  std::set<std::int64_t> imported;
  std::optional<std::string> search_error, delete_error, document_error;
  std::vector<PassageQuery> queries;
  std::vector<std::int64_t> deleted_notes;
};

inline PassageHit passage(std::int64_t id, std::optional<std::int64_t> note_id, std::string text,
                          std::optional<std::int64_t> start_ms = std::nullopt) {
  PassageHit hit;
  hit.id = id;
  hit.source = note_id ? "Meeting" : "Doc";
  hit.text = std::move(text);
  hit.score = 1.0;
  hit.note_id = note_id;
  hit.start_ms = start_ms;
  return hit;
}

} // namespace tessaly::store::search::testing
