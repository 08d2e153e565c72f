// Thin wrappers: decode the camelCase arguments, take the notes store's lock for the one store
// call, answer null, an id or the JSON the store writes. Lists are read under the lock and
// written after it is released.
#include "src/commands/todo_commands.h"

#include "src/commands/handler.h"
#include "src/store/todos/suggestions.h"
#include "src/store/todos/todo_store.h"

#include <string>
#include <utility>
#include <vector>

namespace tessaly::commands {

namespace todos = store::todos;
using store::NotesStore;
using StoreRef = std::shared_ptr<NotesStore>;

// A pair of "changes": exactly [id, value]; anything else is refused before the store runs.
template <class Change, class Value> Result<Change> decode_pair(const Json &value) {
  // Checked before the size, since an object with two members also has size 2 and would pass the
  // next test.
  if (!value.is_array()) return fail(mismatch("a pair", value));
  // Both [7] and [7, "a", "b"] are refused; nothing is filled in or cut off.
  if (value.size() != 2) return fail("expected a pair of two elements, got {}", value.size());
  auto id = ArgDecoder<std::int64_t>::decode(value[0]);
  // The prefix tells the page which half of the pair did not decode.
  if (!id) return fail("id: {}", id.error().message);
  auto second = ArgDecoder<Value>::decode(value[1]);
  if (!second) return fail("value: {}", second.error().message);
  // Filled by position, so the change type must declare its id first and its value second.
  return Change{*id, std::move(*second)};
}

// Has to stand before the commands that decode lists of these changes. The value is decoded as an
// optional string, but the pair still needs both elements: [7] is refused, not read as a change
// without a date.
template <> struct ArgDecoder<todos::DueChange> {
  static Result<todos::DueChange> decode(const Json &value) {
    return decode_pair<todos::DueChange, std::optional<std::string>>(value);
  }
};

// The second element must decode as a string. Which statuses exist is not checked here; the text
// goes to the store as it came.
template <> struct ArgDecoder<todos::StatusChange> {
  static Result<todos::StatusChange> decode(const Json &value) {
    return decode_pair<todos::StatusChange, std::string>(value);
  }
};

namespace {

// Runs a changing store call under the lock and answers null or the store's text.
template <class Change, class... Specs>
void run_change(CommandCall call, Change change, Specs... specs) {
  // The store comes first in the argument list, so the specs given by a command must follow the
  // order of the parameters that `change` takes after the connection.
  run_at_once(
      std::move(call),
      [change = std::move(change)](const StoreRef &store, auto &&...args) -> Outcome {
        // Kept in a named variable so that the lock lasts until the store call has returned and
        // its result has been turned into the answer.
        auto locked = store->lock();
        return null_or_refusal(change(locked.db(), std::forward<decltype(args)>(args)...));
      },
      StateOf<NotesStore>{"store"}, specs...);
}

// Reads rows under the lock, then writes them as JSON text without it.
template <class Read, class Write, class... Specs>
void run_listing(CommandCall call, Read read, Write write, Specs... specs) {
  run_at_once(
      std::move(call),
      [read = std::move(read), write = std::move(write)](const StoreRef &store,
                                                         auto &&...args) -> TextOutcome {
        // The lambda is called on the spot so that its scope ends the lock. What `read` returns
        // must therefore own its data: a row pointing into the connection would be used by `write`
        // after the release.
        auto rows = [&] {
          auto locked = store->lock();
          return read(locked.db(), std::forward<decltype(args)>(args)...);
        }();
        // A failed read is refused here, so `write` only gets rows that were really loaded.
        if (!rows) return refuse(rows.error());
        return JsonText{write(*rows)};
      },
      StateOf<NotesStore>{"store"}, specs...);
}

std::string write_events_json(const std::vector<todos::TodoEvent> &events) {
  // Started as an array explicitly: a default-constructed value is null, and a to-do without
  // events would then be written as "null", not "[]".
  store::OrderedJson list = store::OrderedJson::array();
  for (const auto &event : events)
    list.push_back(todos::todo_event_value(event));
  return store::compact_json(list);
}

} // namespace

Result<std::int64_t> add_user_todo(CommandHost &app, NotesStore &store, std::string_view text,
                                   std::optional<std::string_view> due,
                                   std::optional<std::int64_t> note_id,
                                   std::optional<std::int64_t> at_ms) {
  // The lock ends with this lambda, before the event goes out. A window that answers the event by
  // listing the to-dos again needs the same lock.
  auto id = [&] {
    auto locked = store.lock();
    return todos::insert_manual_todo(locked.db(), text, due, note_id, at_ms);
  }();
  // A refused insert leaves here, so no window is told of a to-do that does not exist.
  if (!id) return id;
  // The to-do is stored; a window that misses the event still sees it on its next list.
  (void)app.emit("todos-changed", Json(*id));
  return id;
}

void list_todos(CommandCall call) {
  run_listing(std::move(call), todos::load_todos, todos::write_todos_json);
}

void add_todo(CommandCall call) {
  // Does not go through `run_change`, which answers null and holds the lock around its call. This
  // command answers the new id, and `add_user_todo` takes the lock itself, so it must not be held
  // here.
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const StoreRef &store, const std::string &text,
         const std::optional<std::string> &due, std::optional<std::int64_t> note_id,
         std::optional<std::int64_t> at_ms) -> Outcome {
        // Tested before the insert: without a host nothing is stored, so no to-do is added
        // unannounced.
        if (!app) return refuse("no application handle");
        // The views passed on point into this lambda's own arguments, which outlive the call.
        auto id = add_user_todo(*app, *store, text,
                                due ? std::optional<std::string_view>(*due) : std::nullopt, note_id,
                                at_ms);
        if (!id) return refuse(id.error());
        return Json(*id);
      },
      AppHandle{}, StateOf<NotesStore>{"store"}, Arg<std::string>{"text"},
      OptArg<std::string>{"due"}, OptArg<std::int64_t>{"noteId"}, OptArg<std::int64_t>{"atMs"});
}

void edit_todo(CommandCall call) {
  run_change(std::move(call), todos::update_todo_text, Arg<std::int64_t>{"id"},
             Arg<std::string>{"text"});
}

void set_todo_status(CommandCall call) {
  run_change(
      std::move(call),
      [](db::Connection &db, std::int64_t id, std::string status) {
        // A single change goes as a list of one through the store call that `set_todos_status`
        // uses, so both follow the same rules.
        return todos::update_todo_status(db, {todos::StatusChange{id, std::move(status)}});
      },
      Arg<std::int64_t>{"id"}, Arg<std::string>{"status"});
}

// Takes "changes" as a list of pairs, such as [[7, "a"], [9, "b"]], each decoded by `decode_pair`
// before the lock is taken.
void set_todos_status(CommandCall call) {
  run_change(
      std::move(call),
      [](db::Connection &db, const std::vector<todos::StatusChange> &changes) {
        return todos::update_todo_status(db, changes);
      },
      Arg<std::vector<todos::StatusChange>>{"changes"});
}

void set_todo_due(CommandCall call) {
  run_change(
      std::move(call),
      [](db::Connection &db, std::int64_t id, std::optional<std::string> due) {
        // The optional date is handed on as it is, so a call without one still reaches the store,
        // as a change with no value.
        return todos::update_todo_due(db, {todos::DueChange{id, std::move(due)}});
      },
      Arg<std::int64_t>{"id"}, OptArg<std::string>{"due"});
}

void set_todos_due(CommandCall call) {
  run_change(std::move(call), todos::update_todo_due,
             Arg<std::vector<todos::DueChange>>{"changes"});
}

void set_todo_owner(CommandCall call) {
  run_change(std::move(call), todos::update_todo_owner, Arg<std::int64_t>{"id"},
             Arg<std::string>{"owner"});
}

// The position is a double, so a place between two neighbours can be given, such as 1.5 between 1
// and 2.
void move_todo(CommandCall call) {
  run_change(std::move(call), todos::update_todo_position, Arg<std::int64_t>{"id"},
             Arg<double>{"position"});
}

void list_todo_events(CommandCall call) {
  run_listing(std::move(call), todos::load_todo_events, write_events_json, Arg<std::int64_t>{"id"});
}

void list_todo_suggestions(CommandCall call) {
  run_listing(std::move(call), todos::load_todo_suggestions, todos::write_suggestions_json);
}

void accept_todo_suggestion(CommandCall call) {
  run_change(std::move(call), todos::accept_suggestion, Arg<std::int64_t>{"id"});
}

void dismiss_todo_suggestion(CommandCall call) {
  run_change(std::move(call), todos::dismiss_suggestion, Arg<std::int64_t>{"id"});
}

} // namespace tessaly::commands
