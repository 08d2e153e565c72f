// Thin wrappers: every body takes its own locks, so a handler only decodes, calls and answers
// (and tells the front end which note changed).
// Lists of projects are written as text so their members keep the order the front end reads.
#include "src/commands/notes_commands.h"

#include "src/commands/handler.h"
#include "src/finishing/prepare/prepare.h"
#include "src/platform/notifier.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/live_notes.h"
#include "src/store/history/history.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/delete_everywhere.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/share_revoke_sweep.h"
#include "src/store/projects/projects.h"
#include "src/store/search/search.h"
#include "src/store/todo_digest/digest.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaly::commands {
namespace {

using store::NotesStore;
using Store = std::shared_ptr<NotesStore>;

// These describe handler parameters and are shared by the commands below. In each call the
// descriptors must stand in the same order as the lambda's parameters, since they are matched by
// position.
constexpr StateOf<NotesStore> kStore{"store"};
constexpr StateOf<store::search::KnowledgeBase> kKnowledge{"kb"};

// The result of the emit is dropped on purpose: callers come here after the change has succeeded,
// and a lost event must not turn that success into a refusal.
void note_updated(CommandHost &app, std::int64_t note_id) {
  (void)app.emit("note_updated", Json(note_id));
}

// Turns a store result into a command answer: an error becomes a refusal, a value becomes its JSON
// form, and a result without a value becomes the plain `done()`.
template <class T> Outcome answered(store::projects::CommandResult<T> result) {
  if (!result) return refuse(std::move(result.error()));
  // The choice has to be made at compile time, because for a void result there is no `*result` and
  // the other branch would not compile.
  if constexpr (std::is_void_v<T>) {
    return done();
  } else {
    return Json(std::move(*result));
  }
}

// For bodies that already return finished JSON text. The text is wrapped as it is, without being
// parsed again, so its member order survives; an error answers with its message as a JSON string.
TextOutcome written(Result<std::string> text) {
  if (!text) return tl::unexpected(Json(std::move(text.error().message)));
  return JsonText{std::move(*text)};
}

// One id in under `key`: archive, restore and delete answer null, the link readers the
// ascending list of linked ids.
template <auto Body> void by_id(CommandCall call, std::string_view key) {
  // `Body` is a template argument, so the lambda captures nothing and each command gets its own
  // instance. `Body` must accept the store and one id; its return type decides through `answered`
  // what the command answers. The key is a parameter because callers name the id differently:
  // "id", "projectId" or "noteId".
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t id) { return answered(Body(*store, id)); }, kStore,
      Arg<std::int64_t>{key});
}

// A project id and one text under `key`: the new name or the new brief.
template <auto Body> void project_text(CommandCall call, std::string_view key) {
  // The project's id is always read under "id"; only the name of the text argument varies. `Body`
  // receives the text unaltered, so an empty name or brief is for `Body` to judge.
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
        // `list_notes` works on the bare database, so the lock is taken here. It lives until the
        // lambda returns, which means the whole text is built while the store is locked;
        // `get_note` and `list_answers` follow the same pattern.
        auto locked = store->lock();
        return written(store::list_notes(locked.db()));
      },
      kStore);
}

void get_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, std::int64_t id) {
        auto locked = store->lock();
        return written(store::get_note(locked.db(), id));
      },
      kStore, Arg<std::int64_t>{"id"});
}

// Runs through `run_at_once`, where the two note readers above use `run_as_task`; the store is
// nevertheless locked in the same way for the length of the read.
void list_answers(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t note_id) {
        auto locked = store->lock();
        return written(store::list_answers(locked.db(), note_id));
      },
      kStore, Arg<std::int64_t>{"noteId"});
}

void delete_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, const std::shared_ptr<recording::audio_store::AudioStore> &audio,
         const std::shared_ptr<CommandHost> &app, std::int64_t id,
         std::optional<bool> keep_todos) -> Outcome {
        // The knowledge base and the share-revoke sweep are optional states: without them the
        // note has no passages, and its share waits in the queue for the next sweep.
        auto knowledge = app->states().try_state<store::search::KnowledgeBase>();
        // Left empty when there is no sweep to start, and passed on in that state, so an empty
        // function is the sign for "no sweep".
        std::function<void()> sweep_shares;
        // Both the state and its `spawn` are tested, because calling an empty `std::function`
        // throws. The lambda captures the shared pointer, so the sweep state lives as long as the
        // callback does.
        if (auto sweep = app->states().try_state<store::ShareRevokeSweep>(); sweep && sweep->spawn)
          sweep_shares = [sweep] { sweep->spawn(); };
        // `knowledge.get()` is a plain pointer, null when the state is missing. The local shared
        // pointer above keeps the object alive until the deletion has returned, so `knowledge`
        // must not be narrowed to a smaller scope.
        store::DeleteNoteServices services{
            *store, audio->folder, knowledge.get(), std::move(sweep_shares),
            [live = app->states().try_state<recording::LiveNotes>()](std::int64_t note_id) {
              // A question is passed in, not a ready answer, so whether the note is being recorded
              // is decided at the moment the deletion asks. Without a `LiveNotes` state no note
              // counts as live.
              return live && recording::is_live_note(*live, note_id);
            }};
        // `keep_todos` stays optional on its way in, so the deletion can tell a caller that said
        // nothing from one that said false.
        auto deleted = store::delete_note_command(services, id, keep_todos);
        if (!deleted) return refuse(std::move(deleted.error()));
        return done();
      },
      kStore, StateOf<recording::audio_store::AudioStore>{"audioStore"}, AppHandle{},
      Arg<std::int64_t>{"noteId"}, OptArg<bool>{"keepTodos"});
}

void search_everything(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, const std::shared_ptr<store::search::KnowledgeBase> &knowledge,
         const std::shared_ptr<store::history::History> &history, const std::string &query,
         const std::optional<std::string> &group, const std::optional<std::uint32_t> &offset,
         const std::optional<std::uint32_t> &limit) -> TextOutcome {
        std::optional<store::search::SearchPage> page;
        // A page is made as soon as one of the three arguments is present; with none of them the
        // search receives no page at all. With only an offset of 20, for example, the page has no
        // group named, offset 20 and the limit `kGroupCap`.
        if (group || offset || limit) {
          page.emplace();
          if (group) {
            page->group = store::search::group_named(*group);
            // An unknown group name is refused before any search runs, so a misspelt name gives an
            // error and not a result that looks like an ungrouped search.
            if (!page->group) return refuse(fmt::format("No search group is named {}.", *group));
          }
          page->offset = offset.value_or(0);
          // An explicit limit is passed on as given, zero or one above `kGroupCap` included; the
          // cap is only the default here.
          page->limit = limit.value_or(store::search::kGroupCap);
        }
        store::search::SearchServices services{*store, *history, *knowledge};
        // `page` is handed over as an optional, so the search itself sees the difference between
        // "no paging asked for" and a page that starts at 0.
        auto found = store::search::search_everything(services, query, page);
        if (!found) return refuse(std::move(found.error()));
        // Written as text so the groups keep the order the page reads them in.
        return JsonText{store::compact_json(*found)};
      },
      kStore, kKnowledge, StateOf<store::history::History>{"history"}, Arg<std::string>{"query"},
      OptArg<std::string>{"group"}, OptArg<std::uint32_t>{"offset"},
      OptArg<std::uint32_t>{"limit"});
}

void send_test_digest(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const Store &store, const std::shared_ptr<platform::Notifier> &notifier) -> Outcome {
        auto shown = store::todo_digest::send_test_digest(*store, *notifier);
        if (!shown) return refuse(std::move(shown.error()));
        // Success answers with the value the digest reports, while a failure to show it is a
        // refusal, so the caller must look at both.
        return Json(*shown);
      },
      kStore, StateOf<platform::Notifier>{"notifier"});
}

void notification_status(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<platform::Notifier> &notifier) -> Outcome {
        // The status is a plain value with no error branch: whatever the notifier's state, the
        // command answers with it and does not refuse.
        return Json(store::todo_digest::notification_status(*notifier));
      },
      StateOf<platform::Notifier>{"notifier"});
}

void list_projects(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::optional<bool> include_archived) -> TextOutcome {
        auto list = store::projects::list_projects(*store, include_archived);
        if (!list) return tl::unexpected(Json(std::move(list.error())));
        // The arguments ask for one compact line (-1) with non-ASCII characters left unescaped.
        // The `replace` handler matters: by default the JSON library throws on invalid UTF-8, so
        // one damaged project name would fail the whole list; here the bad bytes become the
        // replacement character.
        return JsonText{
            list->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
      },
      kStore, OptArg<bool>{"includeArchived"});
}

void create_project(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, const std::string &name, const std::optional<std::string> &brief) {
        // A missing brief reaches the store as absent, not as an empty text.
        return answered(store::projects::create_project(*store, name, brief));
      },
      kStore, Arg<std::string>{"name"}, OptArg<std::string>{"brief"});
}

void rename_project(CommandCall call) {
  project_text<&store::projects::rename_project>(std::move(call), "name");
}

void set_project_brief(CommandCall call) {
  project_text<&store::projects::set_project_brief>(std::move(call), "brief");
}

void archive_project(CommandCall call) {
  by_id<&store::projects::archive_project>(std::move(call), "id");
}

void restore_project(CommandCall call) {
  by_id<&store::projects::restore_project>(std::move(call), "id");
}

// The three commands that change a project as a whole read its id under "id", while the link
// readers below use "projectId" or "noteId". The keys are what callers send, so they cannot be
// unified here alone.
void delete_project(CommandCall call) {
  by_id<&store::projects::delete_project>(std::move(call), "id");
}

void project_notes(CommandCall call) {
  by_id<&store::projects::project_notes>(std::move(call), "projectId");
}

void note_projects(CommandCall call) {
  by_id<&store::projects::note_projects>(std::move(call), "noteId");
}

void project_documents(CommandCall call) {
  by_id<&store::projects::project_documents>(std::move(call), "projectId");
}

void set_note_projects(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t note_id, const std::vector<std::int64_t> &project_ids) {
        // The project ids go to the store as one list in one call, not link by link, so an empty
        // list also reaches it and is not filtered out here.
        return answered(store::projects::set_note_projects(*store, note_id, project_ids));
      },
      kStore, Arg<std::int64_t>{"noteId"}, Arg<std::vector<std::int64_t>>{"projectIds"});
}

void remove_project_document(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, std::int64_t project_id, std::int64_t doc_id) {
        // Both ids have the same type, so exchanging them would still compile. The order project,
        // then document must agree in the descriptors, the lambda and the call.
        return answered(store::projects::remove_project_document(*store, project_id, doc_id));
      },
      kStore, Arg<std::int64_t>{"projectId"}, Arg<std::int64_t>{"docId"});
}

void add_project_document(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, const std::shared_ptr<store::search::KnowledgeBase> &kb,
         std::int64_t project_id, std::int64_t doc_id) {
        // Adding a document needs the knowledge base besides the note store, whereas removing one
        // takes the note store alone.
        return answered(store::projects::add_project_document(*store, *kb, project_id, doc_id));
      },
      kStore, kKnowledge, Arg<std::int64_t>{"projectId"}, Arg<std::int64_t>{"docId"});
}

void prepare_note(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const Store &store, const std::string &title,
         std::optional<std::int64_t> planned_at) {
        // The store gets the current time as whole milliseconds since the Unix epoch: midnight UTC
        // on 1 January 2026 is 1767225600000. The system clock is used because the value has to
        // mean the same after a restart, which a steady clock does not promise.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        auto id = finishing::prepare::prepare_note(*store, title, planned_at, now);
        // The event is sent only when a note was made, and before `id` is moved into the answer.
        if (id) note_updated(*app, *id);
        return answered(std::move(id));
      },
      AppHandle{}, kStore, Arg<std::string>{"title"}, OptArg<std::int64_t>{"plannedAt"});
}

void set_planned_at(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const Store &store, std::int64_t note_id,
         std::optional<std::int64_t> planned_at) {
        auto set = finishing::prepare::set_planned_at(*store, note_id, planned_at);
        // Each successful call sends the event, one that passes no `planned_at` included; a
        // refused change sends none.
        if (set) note_updated(*app, note_id);
        return answered(std::move(set));
      },
      AppHandle{}, kStore, Arg<std::int64_t>{"noteId"}, OptArg<std::int64_t>{"plannedAt"});
}

void back_to_prepared(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const Store &store, std::int64_t note_id) {
        auto changed = finishing::prepare::back_to_prepared(*store, note_id);
        // Two tests are needed: the first says that the call succeeded, the second that it altered
        // the note. A successful false answers false without an event, so the front end does not
        // reload a note that stayed the same.
        if (changed && *changed) note_updated(*app, note_id);
        return answered(std::move(changed));
      },
      AppHandle{}, kStore, Arg<std::int64_t>{"noteId"});
}

void answer_docs(CommandCall call) {
  by_id<&finishing::prepare::answer_docs>(std::move(call), "noteId");
}

void set_answer_docs(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Store &store, const std::shared_ptr<store::search::KnowledgeBase> &kb,
         std::int64_t note_id, const std::vector<std::int64_t> &doc_ids) {
        // The knowledge base goes along with the note store here, while the reader `answer_docs`
        // manages with the store alone.
        return answered(finishing::prepare::set_note_answer_docs(*store, *kb, note_id, doc_ids));
      },
      kStore, kKnowledge, Arg<std::int64_t>{"noteId"}, Arg<std::vector<std::int64_t>>{"docIds"});
}

} // namespace tessaly::commands
