// What search and the daily digest read of a to-do: the fields they test and the to-do's JSON
// as the list command sends it. The to-do store's list (every to-do that is not deleted, in
// list order) is handed in through `TodoLoader`, so these readers stay independent of how the
// store builds its records.
#pragma once

#include "src/notes_store/outputs.h"
#include "src/notes_store/sqlite.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::notes_store {

struct TodoView {
  std::string text;
  std::string notes;
  std::optional<std::string> note_title;
  std::string owner;
  std::optional<std::string> due_date;
  std::string status;
  OrderedJson json; // the to-do's JSON object
};

// Runs on the caller's locked connection.
using TodoLoader = std::function<Result<std::vector<TodoView>>(db::Connection &)>;

} // namespace tessaly::notes_store
