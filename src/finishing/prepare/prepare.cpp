// The checks that need no store come first, so a refused call touches nothing.
#include "src/finishing/prepare/prepare.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/projects/projects.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaly::finishing::prepare {
namespace {

using store::NotesStore;

constexpr std::string_view kNoMeeting = "That meeting no longer exists.";
constexpr std::string_view kBadTime = "That time isn't valid.";

// Marks the error as not meant for the user, so the shared project wording decides what is shown.
std::string store_error(Error error) {
  return store::projects::project_error_message({.user_facing = false, .message = error.message});
}

tl::unexpected<std::string> refuse(std::string_view text) {
  return tl::unexpected(std::string(text));
}

// A missing time is valid. The cast turns a negative time into a huge number (-1 becomes 2 to the
// 64th, less 1), so one comparison refuses both ends of the range.
bool planned_at_valid(std::optional<std::int64_t> planned_at) {
  return !planned_at || static_cast<std::uint64_t>(*planned_at) <= kLatestPlannedAt;
}

std::string too_many_docs() {
  return fmt::format("A meeting can use at most {} documents.", kMaxAnswerDocs);
}

// The status of a note that exists.
Answer<std::string> note_status(db::Connection &db, std::int64_t note_id) {
  auto note = store::load_note(db, note_id);
  if (!note) return tl::unexpected(store_error(note.error()));
  if (!*note) return refuse(kNoMeeting);
  return std::move((**note).summary.status);
}

} // namespace

Answer<std::int64_t> prepare_note(NotesStore &store, std::string_view title,
                                  std::optional<std::int64_t> planned_at, std::int64_t now_ms) {
  const std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return refuse("A meeting needs a title.");
  // Counts characters of the trimmed title, not bytes, so accented letters do not shorten what is
  // allowed.
  if (text::char_count(trimmed) > kMaxTitleChars)
    return refuse(fmt::format("A meeting title can be at most {} characters.", kMaxTitleChars));
  if (!planned_at_valid(planned_at)) return refuse(kBadTime);
  auto locked = store.lock();
  auto id = store::insert_prepared_note(locked.db(), trimmed, now_ms, planned_at);
  if (!id) return tl::unexpected(store_error(id.error()));
  return *id;
}

Answer<void> set_planned_at(NotesStore &store, std::int64_t note_id,
                            std::optional<std::int64_t> planned_at) {
  if (!planned_at_valid(planned_at)) return refuse(kBadTime);
  auto locked = store.lock();
  // Read under the same lock as the write below, so the note cannot leave "prepared" in between
  // through this store.
  TRY(status, note_status(locked.db(), note_id));
  if (status != "prepared")
    return refuse("This meeting has been recorded, so it has no planned time.");
  if (auto set = store::update_note_planned_at(locked.db(), note_id, planned_at); !set)
    return tl::unexpected(store_error(set.error()));
  return {};
}

// Makes no check of the status itself: the store decides whether the note can go back, and false
// tells that nothing changed.
Answer<bool> back_to_prepared(NotesStore &store, std::int64_t note_id) {
  auto locked = store.lock();
  TRY_VOID(note_status(locked.db(), note_id));
  auto changed = store::return_note_to_prepared(locked.db(), note_id);
  if (!changed) return tl::unexpected(store_error(changed.error()));
  return *changed;
}

Answer<std::vector<std::int64_t>> answer_docs(NotesStore &store, std::int64_t note_id) {
  auto locked = store.lock();
  TRY_VOID(note_status(locked.db(), note_id));
  auto ids = store::load_note_answer_docs(locked.db(), note_id);
  if (!ids) return tl::unexpected(store_error(ids.error()));
  return std::move(*ids);
}

// Replaces the note's list of documents, and only after every id has been checked: one document
// that is gone leaves the old list as it was.
Answer<void> set_note_answer_docs(NotesStore &store, store::search::KnowledgeBase &knowledge,
                                  std::int64_t note_id, const std::vector<std::int64_t> &doc_ids) {
  // Limits the raw list first, because the search for repeats below compares each id with all
  // those kept so far.
  if (doc_ids.size() > kMaxAnswerDocIds) return refuse(too_many_docs());
  std::vector<std::int64_t> ids;
  // Keeps the first of each id in the given order, so 4, 7, 4 becomes 4, 7. The limit on documents
  // then applies to the distinct ones.
  for (const auto id : doc_ids)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (ids.size() > kMaxAnswerDocs) return refuse(too_many_docs());
  {
    // Held just for this check and let go before the knowledge base is asked, so the store is not
    // blocked during those lookups.
    auto locked = store.lock();
    TRY_VOID(note_status(locked.db(), note_id));
  }
  for (const auto id : ids) {
    auto imported = knowledge.is_imported_document(id);
    if (!imported) return tl::unexpected(store_error(imported.error()));
    if (!*imported) return refuse("That document is no longer in Knowledge.");
  }
  // Taken afresh for the write; an empty list gets here too and stores no documents.
  auto locked = store.lock();
  if (auto set = store::update_note_answer_docs(locked.db(), note_id, ids); !set)
    return tl::unexpected(store_error(set.error()));
  return {};
}

} // namespace tessaly::finishing::prepare
