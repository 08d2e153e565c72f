// The four groups of search across everything, in the order the front end shows them.
#include "src/store/search/search.h"

#include "src/common/unicode_text.h"
#include "src/store/search/sql_functions.h"
#include "src/store/todos/todo_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace tessaly::store::search {
namespace {

using store::OrderedJson;

MeetingHit meeting_of(const store::NoteSummary &note) {
  MeetingHit hit;
  hit.note_id = note.id;
  hit.title = note.title;
  hit.started_at = note.started_at;
  return hit;
}

// The list's order (newest first) with SQLite doing the matching: rows are read in the order the
// full list would be, so ties of `started_at` come out as they do there.
constexpr std::string_view kMatchingMeetings =
    "SELECT n.id, n.title, n.started_at FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id "
    "WHERE lower_contains(n.title, ?1) OR summary_contains(o.summary, ?1) "
    "ORDER BY n.started_at DESC LIMIT ?2";

constexpr std::string_view kMatchingTodo =
    "lower_contains(t.text, ?1) OR lower_contains(t.notes, ?1) OR lower_contains(n.title, ?1)";

Result<MeetingHit> read_meeting_row(const db::Statement &row) {
  MeetingHit hit;
  TRY(id, row.get<std::int64_t>(0));
  TRY(title, row.get<std::string>(1));
  TRY(started_at, row.get<std::int64_t>(2));
  hit.note_id = id;
  hit.title = std::move(title);
  hit.started_at = started_at;
  return hit;
}

// The knowledge search by words alone, unscoped.
PassageQuery words_query(const std::string &query, std::size_t limit, SourceKind kind) {
  PassageQuery passage_query;
  passage_query.text = query;
  passage_query.second_text = query;
  passage_query.limit = limit;
  passage_query.kind = kind;
  return passage_query;
}

OrderedJson meeting_value(const MeetingHit &hit) {
  OrderedJson value = OrderedJson::object();
  value["noteId"] = hit.note_id;
  value["title"] = hit.title;
  value["startedAt"] = hit.started_at;
  value["startMs"] = hit.has_passage && hit.start_ms ? OrderedJson(*hit.start_ms) : OrderedJson();
  value["text"] = hit.has_passage ? OrderedJson(hit.text) : OrderedJson();
  return value;
}

OrderedJson empty_results() {
  OrderedJson results = OrderedJson::object();
  for (const char *key : {"meetings", "documents", "todos", "dictations"})
    results[key] = OrderedJson::array();
  return results;
}

bool has_hit(const std::vector<MeetingHit> &hits, std::int64_t note_id) {
  return std::any_of(hits.begin(), hits.end(),
                     [&](const MeetingHit &hit) { return hit.note_id == note_id; });
}

// The meetings of the passages that are not among `hits` yet, while the group has room, looked
// up by id: a note matched neither by title nor by summary was not read. A note gone since is
// left out, as one missing from the list would be.
Status add_passage_meetings(db::Connection &db, std::vector<MeetingHit> &hits,
                            const std::vector<PassageHit> &passages, std::size_t cap) {
  TRY(note, db.prepare("SELECT id, title, started_at FROM notes WHERE id = ?1"));
  for (const auto &passage : passages) {
    if (hits.size() >= cap) break;
    if (!passage.note_id || has_hit(hits, *passage.note_id)) continue;
    note.reset();
    TRY_VOID(note.bind(1, *passage.note_id));
    TRY(found, note.step());
    if (!found) continue;
    TRY(hit, read_meeting_row(note));
    hits.push_back(std::move(hit));
  }
  return {};
}

// Each meeting carries its best-ranked passage.
void attach_passages(std::vector<MeetingHit> &hits, const std::vector<PassageHit> &passages) {
  for (const auto &passage : passages) {
    if (!passage.note_id) continue;
    auto hit = std::find_if(hits.begin(), hits.end(),
                            [&](const MeetingHit &h) { return h.note_id == *passage.note_id; });
    if (hit == hits.end() || hit->has_passage) continue;
    hit->has_passage = true;
    hit->start_ms = passage.start_ms;
    hit->text = passage.text;
  }
}

bool names_a_meeting(const std::vector<PassageHit> &passages) {
  return std::any_of(passages.begin(), passages.end(),
                     [](const PassageHit &passage) { return passage.note_id.has_value(); });
}

constexpr std::array<std::string_view, 4> kGroupNames = {"meetings", "documents", "todos",
                                                         "dictations"};

// The part of a group that is read: the first five unpaged; paged, the page, or nothing for a
// group not asked for.
struct Window {
  std::size_t offset = 0;
  std::size_t limit = kGroupCap;
  bool listed = true;
};

Window window_of(const std::optional<SearchPage> &page, Group group) {
  if (!page) return {};
  return {page->offset, page->limit, !page->group || *page->group == group};
}

template <class T> std::vector<T> slice(std::vector<T> items, const Window &window) {
  if (!window.listed || window.offset >= items.size()) return {};
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(window.offset);
  const auto count = std::min(window.limit, items.size() - window.offset);
  return {std::make_move_iterator(first),
          std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count))};
}

struct Totals {
  std::int64_t meetings = 0, documents = 0, todos = 0, dictations = 0;
};

OrderedJson totals_value(const Totals &totals) {
  OrderedJson value = OrderedJson::object();
  value["meetings"] = totals.meetings;
  value["documents"] = totals.documents;
  value["todos"] = totals.todos;
  value["dictations"] = totals.dictations;
  return value;
}

} // namespace

std::optional<Group> group_named(std::string_view name) {
  for (std::size_t i = 0; i < kGroupNames.size(); ++i)
    if (kGroupNames[i] == name) return static_cast<Group>(i);
  return std::nullopt;
}

std::optional<MeetingHit> filter_by_query_next(std::span<const store::NoteSummary> &remaining,
                                               std::string_view lowered_query) {
  while (!remaining.empty()) {
    const auto &note = remaining.front();
    remaining = remaining.subspan(1);
    bool matches = text::lower_contains(note.title, lowered_query);
    for (std::size_t i = 0; !matches && i < note.summary.size(); ++i)
      matches = text::lower_contains(note.summary[i], lowered_query);
    if (matches) return meeting_of(note);
  }
  return std::nullopt;
}

Result<OrderedJson, std::string> search_everything(SearchServices &services, std::string_view query,
                                                   const std::optional<SearchPage> &page) {
  if (page && (page->limit == 0 || page->limit > kPageLimitMax))
    return tl::unexpected(fmt::format("A page of search hits holds 1 to {}.", kPageLimitMax));
  const std::string q(text::trim(query));
  OrderedJson results = empty_results();
  if (q.empty()) {
    if (page) results["totals"] = totals_value({});
    return results;
  }
  const std::string ql = text::to_lower(q);
  const Window meetings_window = window_of(page, Group::Meetings);
  const Window documents_window = window_of(page, Group::Documents);
  const Window todos_window = window_of(page, Group::Todos);
  const Window dictations_window = window_of(page, Group::Dictations);
  // Paged, every meeting that matches is read, to be counted; SQLite reads a negative limit as
  // none.
  const std::size_t meetings_cap = page ? std::numeric_limits<std::size_t>::max() : kGroupCap;
  Totals totals;

  // Title and summary matches, newest first, and the first to-dos that match; SQLite filters
  // with our lower-casing and stops at the group's cap.
  std::vector<MeetingHit> meetings;
  std::vector<store::todos::Todo> todos;
  {
    auto locked = services.notes.lock();
    // Added on every call: start-up swaps the file's connection in for the placeholder.
    if (auto added = register_search_functions(locked.db()); !added)
      return tl::unexpected(added.error().message);
    auto matched = locked.db().collect<MeetingHit>(kMatchingMeetings, read_meeting_row, ql,
                                                   page ? std::int64_t{-1}
                                                        : static_cast<std::int64_t>(kGroupCap));
    if (!matched) return tl::unexpected(matched.error().message);
    meetings = std::move(*matched);
    if (todos_window.listed) {
      auto read_todos = store::todos::load_todos_where(locked.db(), kMatchingTodo, ql,
                                                       todos_window.limit, todos_window.offset);
      if (!read_todos) return tl::unexpected(read_todos.error().message);
      todos = std::move(*read_todos);
    }
    if (page) {
      auto counted = store::todos::count_todos_where(locked.db(), kMatchingTodo, ql);
      if (!counted) return tl::unexpected(counted.error().message);
      totals.todos = *counted;
    }
  }

  auto passages =
      services.knowledge.search_passages(words_query(q, kMeetingPassageLimit, SourceKind::Both));
  if (!passages) return tl::unexpected(passages.error().message);
  auto documents = services.knowledge.search_passages(
      words_query(q, page ? kMeetingPassageLimit : kGroupCap, SourceKind::Documents));
  if (!documents) return tl::unexpected(documents.error().message);

  // Meetings found only through a passage follow, in passage order, while there is room.
  if (meetings.size() < meetings_cap && names_a_meeting(*passages)) {
    auto locked = services.notes.lock();
    if (auto added = add_passage_meetings(locked.db(), meetings, *passages, meetings_cap); !added)
      return tl::unexpected(added.error().message);
  }
  totals.meetings = static_cast<std::int64_t>(meetings.size());
  meetings = slice(std::move(meetings), meetings_window);
  attach_passages(meetings, *passages);
  totals.documents = static_cast<std::int64_t>(documents->size());
  *documents = slice(std::move(*documents), documents_window);

  std::vector<store::history::DictationRow> dictations;
  {
    auto locked = services.history.lock();
    if (dictations_window.listed) {
      auto found = store::history::search_dictations(
          locked.db(), q, static_cast<std::uint32_t>(dictations_window.offset),
          static_cast<std::uint32_t>(dictations_window.limit));
      if (!found) return tl::unexpected(found.error().message);
      dictations = std::move(*found);
    }
    if (page) {
      auto counted = store::history::count_dictations(locked.db(), q);
      if (!counted) return tl::unexpected(counted.error().message);
      totals.dictations = *counted;
    }
  }

  for (const auto &hit : meetings)
    results["meetings"].push_back(meeting_value(hit));
  std::string documents_json;
  write_passage_hits(*documents, documents_json);
  results["documents"] = OrderedJson::parse(documents_json);
  for (const auto &todo : todos)
    results["todos"].push_back(store::todos::todo_value(todo));
  results["dictations"] = store::history::dictation_rows_value(dictations);
  if (page) results["totals"] = totals_value(totals);
  return results;
}

} // namespace tessaly::store::search
