// The store is locked while the to-dos are loaded and made compact, and again while the picks
// are written, never across the request: two passes may overlap, each replacing the set in its
// own transaction.
#include "src/finishing/finalize/todo_focus.h"

#include "src/common/log.h"
#include "src/finishing/finalize/ask.h"
#include "src/store/todos/due_dates.h"
#include "src/store/todos/suggestions.h"
#include "src/store/todos/todo_store.h"

#include <algorithm>

namespace tessaly::finishing {
namespace {

constexpr Logger logger{"notes"};

// Only the offline case carries its own error kind, so callers can tell it without reading the
// text. Cloud off gets a fixed text, and the rest pass on the text that came with the error.
Error focus_failure(const CloudError &error) {
  switch (error.kind) {
  case cloud::api::CloudErrorKind::Offline: return {"offline", ErrorKind::Offline};
  case cloud::api::CloudErrorKind::CloudOff: return {std::string(kCloudDisabled)};
  case cloud::api::CloudErrorKind::Other: break;
  }
  return {error.text};
}

// The compact records of the user's own open to-dos of cloud notes.
Result<std::vector<store::OrderedJson>> own_todo_records(store::NotesStore &store) {
  auto locked = store.lock();
  TRY(todos, store::todos::load_open_cloud_todos(locked.db()));
  // Filtered before the records are made, so other people's to-dos are never sent.
  std::erase_if(todos, [](const auto &todo) { return !store::todos::owner_is_me(todo.owner); });
  return store::todos::todos_for_cloud(std::move(todos));
}

Status focus_pass(const Finisher &finisher, const CloudCall &call) {
  TRY(records, own_todo_records(*finisher.store));
  // With nothing to choose from, the old picks are cleared without a request.
  if (records.empty()) return store_focus_picks(*finisher.store, {});
  const std::string today = store::todos::format_date(store::todos::local_day_of(now_ms(finisher)));
  // The 0 stands where other requests give their note id; this one covers to-dos of many notes.
  auto reply =
      post_and_read_reply<Focus>(call, kAskPath, 0, write_focus_body(today, records), read_focus);
  if (!reply) return tl::unexpected(focus_failure(reply.error()));
  return store_focus_picks(*finisher.store, kept_focus_picks(std::move(reply->focus), records));
}

} // namespace

std::string write_focus_body(std::string_view today,
                             const std::vector<store::OrderedJson> &records) {
  store::OrderedJson body = store::OrderedJson::object();
  body["focus"] = true;
  body["today"] = std::string(today);
  body["todos"] = records;
  return store::compact_json(body);
}

// The reply is not taken at its word: an id that was not sent is dropped.
std::vector<Pick> kept_focus_picks(std::vector<Pick> picks,
                                   const std::vector<store::OrderedJson> &records) {
  const auto sent = todo_record_ids(records);
  std::vector<Pick> kept;
  for (auto &pick : picks) {
    // The limit counts kept picks, not those read. If 1 to 4 were sent and the reply is 9, 1, 2,
    // 3, 4, the result is 1, 2, 3.
    if (kept.size() == kMaxFocusPicks) break;
    if (sent.contains(pick.id)) kept.push_back(std::move(pick));
  }
  return kept;
}

Status store_focus_picks(store::NotesStore &store, const std::vector<Pick> &picks) {
  std::vector<store::todos::PickItem> items;
  items.reserve(picks.size());
  for (const auto &pick : picks)
    items.push_back({pick.id, pick.reason});
  // Taken only once the items are built, to hold the lock no longer than the write needs.
  auto locked = store.lock();
  return store::todos::replace_focus_suggestions(locked.db(), items);
}

Status refresh_todo_focus_pass(const Finisher &finisher) {
  // Returns here without an announcement when no call can be made.
  TRY(call, cloud_call_context(*finisher.api));
  Status outcome = focus_pass(finisher, call);
  // Announced before the outcome is handed back, so listeners hear of failed passes too; the
  // callback may be unset.
  if (finisher.announce) finisher.announce(kFocusChanged);
  return outcome;
}

void refresh_focus_after_notes(const Finisher &finisher) {
  if (auto done = refresh_todo_focus_pass(finisher); !done)
    logger.warn("notes: focus not refreshed: {}", done.error().message);
}

} // namespace tessaly::finishing
