// Thin wrappers: every body takes its own locks, so a handler only decodes, calls and answers.
// Lists of projects are written as text so their members keep the order the front end reads.
#include "src/commands/notes_commands.h"

#include "src/audio_store/audio_store.h"
#include "src/commands/handler.h"
#include "src/notes_store/delete_everywhere.h"
#include "src/notes_store/listing.h"
#include "src/notes_store/store.h"
#include "src/platform/notifier.h"
#include "src/projects/projects.h"
#include "src/todo_digest/digest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaly::commands {
namespace {

using notes_store::NotesStore;
using Store = std::shared_ptr<NotesStore>;

constexpr StateOf<NotesStore> kStore{"store"};

template <class T> Outcome answered(projects::CommandResult<T> result) {
  if (!result) return refuse(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return done();
  } else {
    return Json(std::move(*result));
  }
}

TextOutcome written(Result<std::string> text) {
  if (!text) return tl::unexpected(Json(std::move(text.error().message)));
  return JsonText{std::move(*text)};
}

// One id in under `key`: archive, restore and delete answer null, the link readers the
// ascending list of linked ids.
template <auto Body> void by_id(CommandCall call, std::string_view key) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t id) { return answered(Body(*store, id)); }, kStore,
      Arg<std::int64_t>{key});
}

// A project id and one text under `key`: the new name or the new brief.
template <auto Body> void project_text(CommandCall call, std::string_view key) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t id, const std::string &text) {
        return answered(Body(*store, id, text));
      },
      kStore, Arg<std::int64_t>{"id"}, Arg<std::string>{key});
}

} // namespace

void list_notes(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store) {
        auto locked = store->lock();
        return written(notes_store::list_notes(locked.db()));
      },
      kStore);
}

void get_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, std::int64_t id) {
        auto locked = store->lock();
        return written(notes_store::get_note(locked.db(), id));
      },
      kStore, Arg<std::int64_t>{"id"});
}

void delete_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, const std::shared_ptr<audio_store::AudioStore> &audio,
         const std::shared_ptr<CommandHost> &app, std::int64_t id,
         std::optional<bool> keep_todos) -> Outcome {
        // The knowledge base and the share revoker are optional states: without them the
        // note has no passages, and its share waits in the queue for the next sweep.
        auto knowledge = app->states().try_state<search::KnowledgeBase>();
        notes_store::DeleteNoteServices services{
            *store, audio->folder, knowledge.get(),
            app->states().try_state<notes_store::ShareRevoker>()};
        auto deleted = notes_store::delete_note_command(services, id, keep_todos);
        if (!deleted) return refuse(std::move(deleted.error()));
        return done();
      },
      kStore, StateOf<audio_store::AudioStore>{"audioStore"}, AppHandle{},
      Arg<std::int64_t>{"noteId"}, OptArg<bool>{"keepTodos"});
}

void send_test_digest(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, const std::shared_ptr<platform::Notifier> &notifier) -> Outcome {
        auto shown = todo_digest::send_test_digest(*store, *notifier);
        if (!shown) return refuse(std::move(shown.error()));
        return Json(*shown);
      },
      kStore, StateOf<platform::Notifier>{"notifier"});
}

void notification_status(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<platform::Notifier> &notifier) -> Outcome {
        return Json(todo_digest::notification_status(*notifier));
      },
      StateOf<platform::Notifier>{"notifier"});
}

void list_projects(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::optional<bool> include_archived) -> TextOutcome {
        auto list = projects::list_projects(*store, include_archived);
        if (!list) return tl::unexpected(Json(std::move(list.error())));
        return JsonText{
            list->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
      },
      kStore, OptArg<bool>{"includeArchived"});
}

void create_project(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, const std::string &name, const std::optional<std::string> &brief) {
        return answered(projects::create_project(*store, name, brief));
      },
      kStore, Arg<std::string>{"name"}, OptArg<std::string>{"brief"});
}

void rename_project(CommandCall call) {
  project_text<&projects::rename_project>(std::move(call), "name");
}

void set_project_brief(CommandCall call) {
  project_text<&projects::set_project_brief>(std::move(call), "brief");
}

void archive_project(CommandCall call) {
  by_id<&projects::archive_project>(std::move(call), "id");
}

void restore_project(CommandCall call) {
  by_id<&projects::restore_project>(std::move(call), "id");
}

void delete_project(CommandCall call) {
  by_id<&projects::delete_project>(std::move(call), "id");
}

void project_notes(CommandCall call) {
  by_id<&projects::project_notes>(std::move(call), "projectId");
}

void note_projects(CommandCall call) {
  by_id<&projects::note_projects>(std::move(call), "noteId");
}

void project_documents(CommandCall call) {
  by_id<&projects::project_documents>(std::move(call), "projectId");
}

void set_note_projects(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t note_id, const std::vector<std::int64_t> &project_ids) {
        return answered(projects::set_note_projects(*store, note_id, project_ids));
      },
      kStore, Arg<std::int64_t>{"noteId"}, Arg<std::vector<std::int64_t>>{"projectIds"});
}

void remove_project_document(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t project_id, std::int64_t doc_id) {
        return answered(projects::remove_project_document(*store, project_id, doc_id));
      },
      kStore, Arg<std::int64_t>{"projectId"}, Arg<std::int64_t>{"docId"});
}

} // namespace tessaly::commands
