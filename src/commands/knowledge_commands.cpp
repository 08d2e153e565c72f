// Thin wrappers over the knowledge store: decode the arguments, take the lock for the store
// work (the search takes its own), answer null, the written list or the passages. The picker
// waits for the user, so it runs on the blocking pool rather than a runtime worker; the import
// answers at once and its thread reports through events.
#include "src/commands/knowledge_commands.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/handler.h"
#include "src/common/percent_encoding.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/import/import.h"
#include "src/knowledge/search/search.h"
#include "src/platform/dialog.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/voice_setup.h"
#include "src/store/notes/notes_store.h"
#include "src/store/projects/projects.h"
#include "src/store/search/knowledge.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessaly::commands {
namespace {

using KbRef = std::shared_ptr<knowledge::Kb>;
constexpr StateOf<knowledge::Kb> kKb{"kb"};

// One status change, the same for archive and restore.
template <knowledge::DocumentStatus From, knowledge::DocumentStatus To>
void change_status(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const KbRef &kb, std::int64_t id) {
        auto locked = kb->lock();
        return null_or_refusal(knowledge::set_document_status(locked.db(), id, From, To));
      },
      kKb, Arg<std::int64_t>{"id"});
}

} // namespace

std::string documents_json(const std::vector<knowledge::DocumentRow> &documents) {
  OrderedJson list = OrderedJson::array();
  for (const auto &row : documents) {
    OrderedJson item;
    item["id"] = row.id;
    item["name"] = row.name;
    item["status"] = knowledge::status_text(row.status);
    item["error"] = row.error ? OrderedJson(*row.error) : OrderedJson(nullptr);
    item["addedAt"] = row.added_at;
    item["passages"] = row.passages;
    list.push_back(std::move(item));
  }
  return list.dump();
}

void kb_list(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const KbRef &kb) -> TextOutcome {
        auto documents = [&] {
          auto locked = kb->lock();
          return knowledge::list_documents(locked.db());
        }();
        if (!documents) return tl::unexpected(Json(std::move(documents.error().message)));
        return JsonText{documents_json(*documents)};
      },
      kKb);
}

void kb_delete(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const KbRef &kb, const std::shared_ptr<store::NotesStore> &notes,
         std::int64_t id) -> Outcome {
        {
          auto locked = notes->lock();
          // Knowledge stays untouched when the links cannot be removed, so no note or project
          // is left pointing at a document that is gone.
          if (auto forgotten = store::projects::forget_document(locked.db(), id); !forgotten)
            return refuse(std::move(forgotten.error().message));
        }
        auto locked = kb->lock();
        return null_or_refusal(knowledge::delete_document(locked.db(), id));
      },
      kKb, StateOf<store::NotesStore>{"store"}, Arg<std::int64_t>{"id"});
}

void kb_archive(CommandCall call) {
  change_status<knowledge::DocumentStatus::Ready, knowledge::DocumentStatus::Archived>(
      std::move(call));
}

void kb_restore(CommandCall call) {
  change_status<knowledge::DocumentStatus::Archived, knowledge::DocumentStatus::Ready>(
      std::move(call));
}

void kb_indexing(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<knowledge::Model> &model) -> Outcome {
        return Json(model->indexing->load() != 0);
      },
      StateOf<knowledge::Model>{"model"});
}

void kb_search(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<store::NotesStore> &store,
         const std::shared_ptr<store::search::KnowledgeBase> &knowledge, const std::string &query,
         std::size_t k, std::optional<std::int64_t> project_id) -> TextOutcome {
        // The project's documents are read and the notes store released before the search
        // takes the knowledge base.
        auto hits =
            store::projects::search_knowledge_scoped(query, k, project_id, *knowledge, *store);
        if (!hits) return refuse(std::move(hits.error()));
        std::string out;
        store::search::write_passage_hits(*hits, out);
        return JsonText{std::move(out)};
      },
      StateOf<store::NotesStore>{"store"}, StateOf<store::search::KnowledgeBase>{"kb"},
      BoundedTextArg{.key = "query",
                     .most_chars = knowledge::kSearchMostQueryChars,
                     .too_long = knowledge::kSearchQueryTooLong},
      Arg<std::size_t>{"k"}, OptArg<std::int64_t>{"projectId"});
}

void kb_pick(CommandCall call) {
  blocking_pool().spawn([call = std::move(call)]() mutable {
    auto body = [](const std::shared_ptr<platform::Dialogs> &dialogs) -> Outcome {
      const platform::OpenFiles request{
          .filters = {{.name = "Documents",
                       .extensions = {"pdf", "docx", "md", "markdown", "txt", "text"}}},
          .several = true};
      auto chosen = dialogs->open_files(request);
      if (!chosen) return refuse(chosen.error());
      Json paths = Json::array();
      if (*chosen)
        for (const std::string &path : **chosen)
          paths.push_back(path_as_text(path));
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
         const std::shared_ptr<cloud::MetricSink> &metrics,
         const std::shared_ptr<recognition::stt::Selection> &selection,
         const std::shared_ptr<knowledge::IndexingThreads> &threads) -> Outcome {
        // The thread holds the application weakly: it must not keep it alive past its end.
        knowledge::ImportServices services{
            .kb = kb,
            .model = model,
            .metrics = metrics,
            .changed = [weak = std::weak_ptr<CommandHost>(app)](std::int64_t id) {
              if (auto live = weak.lock()) (void)live->emit(kKnowledgeChangedEvent, Json(id));
            }};
        std::string engine(recognition::voice_model::engine_model_name(selection->engine->get()));
        // A picked name that is not UTF-8 comes back as the URI `kb_pick` gave it.
        std::vector<std::string> files;
        files.reserve(paths.size());
        for (const std::string &path : paths)
          files.push_back(path_from_text(path));
        auto refusals =
            knowledge::start_document_import(files, services, std::move(engine), *threads);
        if (!refusals) return refuse(refusals.error());
        return Json(*refusals);
      },
      Arg<std::vector<std::string>>{"paths"}, AppHandle{}, StateOf<knowledge::Kb>{"kb"},
      StateOf<knowledge::Model>{"model"}, StateOf<cloud::MetricSink>{"metrics"},
      StateOf<recognition::stt::Selection>{"selection"},
      StateOf<knowledge::IndexingThreads>{"indexing"});
}

} // namespace tessaly::commands
