// The to-do list commands of the front end: listing, adding, editing, status, due date, owner
// and order of the to-dos, their history and the suggestions made about them. Each is answered
// at once under the notes store's lock; the store operations hold every rule, and their
// refusals travel to the page as the error's text.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tessaly::commands {

// A to-do the user types in: inserted under the store's lock, then announced to every window
// with "todos-changed" and the new id once the lock is released. Nothing is emitted on failure.
Result<std::int64_t> add_user_todo(CommandHost &app, store::NotesStore &store,
                                   std::string_view text, std::optional<std::string_view> due,
                                   std::optional<std::int64_t> note_id,
                                   std::optional<std::int64_t> at_ms);

void list_todos(CommandCall call);
void add_todo(CommandCall call);
void edit_todo(CommandCall call);
void set_todo_status(CommandCall call);
void set_todos_status(CommandCall call);
void set_todo_due(CommandCall call);
void set_todos_due(CommandCall call);
void set_todo_owner(CommandCall call);
void move_todo(CommandCall call);
void list_todo_events(CommandCall call);
void list_todo_suggestions(CommandCall call);
void accept_todo_suggestion(CommandCall call);
void dismiss_todo_suggestion(CommandCall call);

} // namespace tessaly::commands
