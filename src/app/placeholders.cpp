// The knowledge base's stand-in.
#include "src/app/placeholders.h"

namespace tessaly::app {
// Succeeds with no hits whatever the query, so callers see an empty result and not an error.
Result<std::vector<search::PassageHit>>
ImportsOnlyKnowledgeBase::search_passages(const search::PassageQuery &) {
  return std::vector<search::PassageHit>{};
}

// The lock is held until the delete has returned, as locked lives to the closing brace.
Status ImportsOnlyKnowledgeBase::delete_note_passages(std::int64_t note_id) {
  auto locked = kb_->lock();
  return knowledge::delete_note_passages(locked.db(), note_id);
}

Result<bool> ImportsOnlyKnowledgeBase::is_imported_document(std::int64_t doc_id) {
  auto locked = kb_->lock();
  return knowledge::is_imported_document(locked.db(), doc_id);
}

} // namespace tessaly::app
