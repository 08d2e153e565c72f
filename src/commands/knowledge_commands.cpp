// Thin wrappers over the knowledge base's bodies: decode, call, answer.
#include "src/commands/knowledge_commands.h"

#include "src/commands/handler.h"
#include "src/store/notes/store.h"
#include "src/store/projects/projects.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessaly::commands {

void kb_search(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<notes_store::NotesStore> &store,
         const std::shared_ptr<search::KnowledgeBase> &knowledge, const std::string &query,
         std::size_t k, std::optional<std::int64_t> project_id) -> TextOutcome {
        // The project's documents are read and the notes store released before the search
        // takes the knowledge base.
        auto hits = projects::search_knowledge_scoped(query, k, project_id, *knowledge, *store);
        if (!hits) return refuse(std::move(hits.error()));
        std::string out;
        search::write_passage_hits(*hits, out);
        return JsonText{std::move(out)};
      },
      StateOf<notes_store::NotesStore>{"store"}, StateOf<search::KnowledgeBase>{"kb"},
      Arg<std::string>{"query"}, Arg<std::size_t>{"k"}, OptArg<std::int64_t>{"projectId"});
}

} // namespace tessaly::commands
