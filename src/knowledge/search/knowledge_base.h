// The knowledge base as the local stores reach it (the global search, a note's deletion, the
// documents attached to a project or a note): the passage search, the removal of a meeting's
// passages and the imported-document test over "knowledge.db", each call under its lock.
#pragma once

#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/store/search/knowledge.h"

#include <memory>

namespace tessaly::knowledge {

class LocalKnowledgeBase final : public store::search::KnowledgeBase {
public:
  // Without `model` every search goes by words alone.
  LocalKnowledgeBase(std::shared_ptr<Kb> kb, std::shared_ptr<Model> model)
      : kb_(std::move(kb)), model_(std::move(model)) {}

  // A query that asks for the embedder loads the model at its first use.
  Result<std::vector<store::search::PassageHit>>
  search_passages(const store::search::PassageQuery &query) override;
  Status delete_note_passages(std::int64_t note_id) override;
  Result<bool> is_imported_document(std::int64_t doc_id) override;

private:
  std::shared_ptr<Kb> kb_;
  std::shared_ptr<Model> model_;
};

} // namespace tessaly::knowledge
