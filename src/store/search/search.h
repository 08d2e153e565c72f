// Search across everything: one query looked up at once in the meetings (titles, summary
// points and their passages in the knowledge base), the imported documents, the to-dos and the
// dictation history, answered as four groups of at most 5. Meetings and to-dos are matched with
// full Unicode lower-casing, applied inside SQLite by our own functions (sql_functions.h) so only
// the rows of a group reach C++; dictations with SQLite's ASCII-only lower(); the knowledge
// search by its words alone (never with the embedding model). Only reads; each lock is held for
// its own read and never together with another.
#pragma once

#include "src/store/history/history.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::store::search {

inline constexpr std::size_t kGroupCap = 5;
inline constexpr std::size_t kMeetingPassageLimit = 50;

struct MeetingHit {
  std::int64_t note_id = 0;
  std::string title;
  std::int64_t started_at = 0;
  // A passage is attached with its text; its start may still be unknown.
  bool has_passage = false;
  std::optional<std::int64_t> start_ms;
  std::string text;
};

// The next note of `remaining` whose lower-cased title, or else one of whose lower-cased summary
// points, contains `lowered_query`; `remaining` is advanced past it (to the end when none).
std::optional<MeetingHit> filter_by_query_next(std::span<const store::NoteSummary> &remaining,
                                               std::string_view lowered_query);

// The groups as the answer names them.
enum class Group { Meetings, Documents, Todos, Dictations };
std::optional<Group> group_named(std::string_view name);

inline constexpr std::size_t kPageLimitMax = 100;

// A paged search: from `offset` of each group listed (only `group` when given, the others
// empty), at most `limit` of each, and the number of hits of every group beside them.
struct SearchPage {
  std::optional<Group> group;
  std::size_t offset = 0;
  std::size_t limit = kGroupCap;
};

struct SearchServices {
  store::NotesStore &notes;
  store::history::History &history;
  KnowledgeBase &knowledge;
};

// "search_everything": {"meetings","documents","todos","dictations"}, or the failure's text.
// Paged, the answer adds "totals" with the same four keys. A group's total counts what the
// search can list of it: the meetings and documents found through the knowledge base are as
// many as its word search gives (at most 50 passages).
Result<store::OrderedJson, std::string>
search_everything(SearchServices &services, std::string_view query,
                  const std::optional<SearchPage> &page = std::nullopt);

} // namespace tessaly::store::search
