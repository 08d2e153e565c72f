// Until the embedding model's loader is linked in: no model, so searches go by words alone.
// Weak, so the real definitions replace these as soon as they are built.
#include "src/knowledge/base/model.h"

namespace tessaly::knowledge {

[[gnu::weak]] std::shared_ptr<SharedEmbedder> ensure_embedding_model(Model &,
                                                                     const std::shared_ptr<Kb> &) {
  return nullptr;
}

[[gnu::weak]] Embed embed_operation(std::shared_ptr<SharedEmbedder>) {
  return {};
}

} // namespace tessaly::knowledge
