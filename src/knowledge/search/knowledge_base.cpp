// The stores' queries mapped onto the passage search and the store operations.
#include "src/knowledge/search/knowledge_base.h"

#include "src/knowledge/search/search.h"

namespace tessaly::knowledge {
namespace {

SearchScope scope_of(store::search::SourceKind kind) {
  switch (kind) {
  case store::search::SourceKind::Documents: return SearchScope::Documents;
  case store::search::SourceKind::Meetings: return SearchScope::Meetings;
  // Both leaves the switch and takes the final return, so it searches documents and meetings
  // alike.
  case store::search::SourceKind::Both: break;
  }
  return SearchScope::All;
}

} // namespace

// The search takes the knowledge base's lock itself, so none is held here. A query scope with two
// empty lists still makes a filter, and that filter matches nothing; only an absent scope leaves
// the whole base open.
Result<std::vector<store::search::PassageHit>>
LocalKnowledgeBase::search_passages(const store::search::PassageQuery &query) {
  Embed embed;
  if (query.use_embedder && model_) {
    // Loaded (or found loaded) before the search locks the knowledge base.
    if (auto embedder = ensure_embedding_model(*model_, kb_)) embed = embed_operation(embedder);
  }
  std::optional<ProjectFilter> filter;
  if (query.scope) filter = ProjectFilter{query.scope->doc_ids, query.scope->note_ids};
  // An empty `embed` goes in as a null pointer, which makes the search run on words alone. That
  // happens when the query does not ask for the embedder, when there is no model and when loading
  // gives none.
  auto found =
      knowledge::search_passages(*kb_, embed ? &embed : nullptr, query.text, query.second_text,
                                 query.limit, scope_of(query.kind), filter);
  if (!found) return fail(std::move(found.error()));
  std::vector<store::search::PassageHit> hits;
  hits.reserve(found->size());
  // Hits keep the search's order, best first; the similarity and question scores beside them are
  // dropped.
  for (auto &passage : *found)
    hits.push_back(std::move(passage.hit));
  return hits;
}

Status LocalKnowledgeBase::delete_note_passages(std::int64_t note_id) {
  auto locked = kb_->lock();
  return knowledge::delete_note_passages(locked.db(), note_id);
}

Result<bool> LocalKnowledgeBase::is_imported_document(std::int64_t doc_id) {
  auto locked = kb_->lock();
  return knowledge::is_imported_document(locked.db(), doc_id);
}

} // namespace tessaly::knowledge
