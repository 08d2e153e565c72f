// The picker waits for the user, so it runs on the blocking pool rather than a runtime worker;
// the import answers at once and its thread reports through events.
#include "src/commands/knowledge_commands.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/handler.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/import/import.h"
#include "src/platform/dialog.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/setup.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly::commands {

void kb_pick(CommandCall call) {
  blocking_pool().spawn([call = std::move(call)]() mutable {
    auto body = [](const std::shared_ptr<platform::Dialogs> &dialogs) -> Outcome {
      const platform::OpenFiles request{
          .filters = {{.name = "Documents",
                       .extensions = {"pdf", "docx", "md", "markdown", "txt", "text"}}},
          .several = true};
      auto chosen = dialogs->open_files(request);
      if (!chosen) return refuse(chosen.error().message);
      Json paths = Json::array();
      if (*chosen)
        for (const std::string &path : **chosen)
          paths.push_back(text::to_valid_utf8(path));
      return paths;
    };
    detail::run_body(call, body, StateOf<platform::Dialogs>{"dialogs"});
  });
}

void kb_import(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::vector<std::string> &paths, const std::shared_ptr<CommandHost> &app,
         const std::shared_ptr<knowledge::Kb> &kb, const std::shared_ptr<knowledge::Model> &model,
         const std::shared_ptr<MetricSink> &metrics,
         const std::shared_ptr<stt::Selection> &selection,
         const std::shared_ptr<knowledge::ImportThreads> &threads) -> Outcome {
        // The thread holds the application weakly: it must not keep it alive past its end.
        knowledge::ImportServices services{
            .kb = kb,
            .model = model,
            .metrics = metrics,
            .changed = [weak = std::weak_ptr<CommandHost>(app)](std::int64_t id) {
              if (auto live = weak.lock()) (void)live->emit(kKnowledgeChangedEvent, Json(id));
            }};
        std::string engine(voice_model::engine_model_name(selection->engine->get()));
        auto refusals =
            knowledge::start_document_import(paths, services, std::move(engine), *threads);
        if (!refusals) return refuse(refusals.error().message);
        return Json(*refusals);
      },
      Arg<std::vector<std::string>>{"paths"}, AppHandle{}, StateOf<knowledge::Kb>{"kb"},
      StateOf<knowledge::Model>{"model"}, StateOf<MetricSink>{"metrics"},
      StateOf<stt::Selection>{"selection"}, StateOf<knowledge::ImportThreads>{"imports"});
}

} // namespace tessaly::commands
