// The four groups of search across everything, in the order the front end shows them.
#include "src/store/search/search.h"

#include "src/common/unicode_text.h"
#include "src/store/search/sql_functions.h"
#include "src/store/todos/todo_store.h"

#include <algorithm>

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
                            const std::vector<PassageHit> &passages) {
  TRY(note, db.prepare("SELECT id, title, started_at FROM notes WHERE id = ?1"));
  for (const auto &passage : passages) {
    if (hits.size() >= kGroupCap) break;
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

} // namespace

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

Result<OrderedJson, std::string> search_everything(SearchServices &services,
                                                   std::string_view query) {
  const std::string q(text::trim(query));
  if (q.empty()) return empty_results();
  const std::string ql = text::to_lower(q);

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
                                                   static_cast<std::int64_t>(kGroupCap));
    if (!matched) return tl::unexpected(matched.error().message);
    auto read_todos = store::todos::load_todos_where(locked.db(), kMatchingTodo, ql, kGroupCap);
    if (!read_todos) return tl::unexpected(read_todos.error().message);
    meetings = std::move(*matched);
    todos = std::move(*read_todos);
  }

  auto passages =
      services.knowledge.search_passages(words_query(q, kMeetingPassageLimit, SourceKind::Both));
  if (!passages) return tl::unexpected(passages.error().message);
  auto documents =
      services.knowledge.search_passages(words_query(q, kGroupCap, SourceKind::Documents));
  if (!documents) return tl::unexpected(documents.error().message);

  // Meetings found only through a passage follow, in passage order, while there is room.
  if (meetings.size() < kGroupCap && names_a_meeting(*passages)) {
    auto locked = services.notes.lock();
    if (auto added = add_passage_meetings(locked.db(), meetings, *passages); !added)
      return tl::unexpected(added.error().message);
  }
  attach_passages(meetings, *passages);

  std::vector<store::history::DictationRow> dictations;
  {
    auto locked = services.history.lock();
    auto found = store::history::search_dictations(locked.db(), q, 0, kGroupCap);
    if (!found) return tl::unexpected(found.error().message);
    dictations = std::move(*found);
  }

  OrderedJson results = empty_results();
  for (const auto &hit : meetings)
    results["meetings"].push_back(meeting_value(hit));
  std::string documents_json;
  write_passage_hits(*documents, documents_json);
  results["documents"] = OrderedJson::parse(documents_json);
  for (const auto &todo : todos)
    results["todos"].push_back(store::todos::todo_value(todo));
  results["dictations"] = store::history::dictation_rows_value(dictations);
  return results;
}

} // namespace tessaly::store::search
