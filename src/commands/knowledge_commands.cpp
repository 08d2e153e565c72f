// The knowledge commands, each answered from the knowledge base's states.
#include "src/commands/knowledge_commands.h"

#include "src/commands/handler.h"
#include "src/knowledge/base/model.h"

namespace tessaly::commands {

void kb_indexing(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<knowledge::Model> &model) -> Outcome {
        return Json(model->indexing->load() != 0);
      },
      StateOf<knowledge::Model>{"model"});
}

} // namespace tessaly::commands
