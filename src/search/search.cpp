// The four groups of search across everything, in the order the front end shows them.
#include "src/search/search.h"

#include "src/common/unicode_text.h"
#include "src/notes_store/todos/store.h"

namespace tessaly::search {
namespace {

using notes_store::OrderedJson;

// Only the haystack is lowered here, so the query must be in lower case already. An empty query
// would match everything, which is why search_everything returns before getting this far.
bool contains_lowered(std::string_view haystack, std::string_view lowered_query) {
  return text::to_lower(haystack).find(lowered_query) != std::string::npos;
}

// Leaves the passage fields unset; find_meetings fills them when a passage belongs to the note.
MeetingHit meeting_of(const notes_store::NoteSummary &note) {
  MeetingHit hit;
  hit.note_id = note.id;
  hit.title = note.title;
  hit.started_at = note.started_at;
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

// The keys are present in every case, with null for what is unknown. A meeting found by its title
// alone has null for both startMs and text, and a passage without a time has text but a null
// startMs.
OrderedJson meeting_value(const MeetingHit &hit) {
  OrderedJson value = OrderedJson::object();
  value["noteId"] = hit.note_id;
  value["title"] = hit.title;
  value["startedAt"] = hit.started_at;
  value["startMs"] = hit.has_passage && hit.start_ms ? OrderedJson(*hit.start_ms) : OrderedJson();
  value["text"] = hit.has_passage ? OrderedJson(hit.text) : OrderedJson();
  return value;
}

// Also the starting point of a full search, so a group without hits is an empty array and not a
// missing key.
OrderedJson empty_results() {
  OrderedJson results = OrderedJson::object();
  for (const char *key : {"meetings", "documents", "todos", "dictations"})
    results[key] = OrderedJson::array();
  return results;
}

// Notes matching by title or summary come first, in the order of notes, then those known only from
// a passage. With A and B matching by words and passages from B, C and B again, the result is A,
// B, C, and B shows its first passage.
std::vector<MeetingHit> find_meetings(const std::vector<notes_store::NoteSummary> &notes,
                                      const std::vector<PassageHit> &passages,
                                      std::string_view lowered_query) {
  std::vector<MeetingHit> hits;
  std::span<const notes_store::NoteSummary> remaining(notes);
  while (auto hit = filter_by_query_next(remaining, lowered_query))
    hits.push_back(std::move(*hit));
  for (const auto &passage : passages) {
    // The search covers documents as well, and a passage without a note is no meeting.
    if (!passage.note_id) continue;
    auto hit = std::find_if(hits.begin(), hits.end(),
                            [&](const MeetingHit &h) { return h.note_id == *passage.note_id; });
    if (hit == hits.end()) {
      auto note = std::find_if(notes.begin(), notes.end(),
                               [&](const auto &n) { return n.id == *passage.note_id; });
      // A passage can name a note that is not in the list read earlier; it is skipped, as there is
      // no title to show.
      if (note == notes.end()) continue;
      hits.push_back(meeting_of(*note));
      // push_back may move the vector's storage, so the iterator is taken afresh.
      hit = std::prev(hits.end());
    }
    if (!hit->has_passage) {
      hit->has_passage = true;
      hit->start_ms = passage.start_ms;
      hit->text = passage.text;
    }
  }
  // Cut only at the end, so that passages can still be attached to every note found by words.
  if (hits.size() > kGroupCap) hits.resize(kGroupCap);
  return hits;
}

bool todo_matches(const notes_store::todos::Todo &todo, std::string_view lowered_query) {
  return contains_lowered(todo.text, lowered_query) ||
         contains_lowered(todo.notes, lowered_query) ||
         (todo.note_title && contains_lowered(*todo.note_title, lowered_query));
}

} // namespace

// Moves remaining past each note it examines, matching or not, so repeated calls walk the list
// once. With five notes of which the second and fourth match, the calls return the second, the
// fourth and then nothing. The span only views the notes, so the caller must keep them unchanged
// meanwhile.
std::optional<MeetingHit> filter_by_query_next(std::span<const notes_store::NoteSummary> &remaining,
                                               std::string_view lowered_query) {
  while (!remaining.empty()) {
    const auto &note = remaining.front();
    remaining = remaining.subspan(1);
    bool matches = contains_lowered(note.title, lowered_query);
    for (std::size_t i = 0; !matches && i < note.summary.size(); ++i)
      matches = contains_lowered(note.summary[i], lowered_query);
    if (matches) return meeting_of(note);
  }
  return std::nullopt;
}

// The first failing source ends the search with its message; no partial result is returned.
Result<OrderedJson, std::string> search_everything(SearchServices &services,
                                                   std::string_view query) {
  const std::string q(text::trim(query));
  if (q.empty()) return empty_results();
  // The lowered text is for the comparisons made in this file. The knowledge and dictation
  // searches get the trimmed query with its case kept.
  const std::string ql = text::to_lower(q);

  std::vector<notes_store::NoteSummary> notes;
  std::vector<notes_store::todos::Todo> todos;
  {
    auto locked = services.notes.lock();
    auto read_notes = notes_store::load_note_summaries(locked.db());
    if (!read_notes) return tl::unexpected(read_notes.error().message);
    auto read_todos = notes_store::todos::load_todos(locked.db());
    if (!read_todos) return tl::unexpected(read_todos.error().message);
    notes = std::move(*read_notes);
    todos = std::move(*read_todos);
  }

  auto passages =
      services.knowledge.search_passages(words_query(q, kMeetingPassageLimit, SourceKind::Both));
  if (!passages) return tl::unexpected(passages.error().message);
  auto documents =
      services.knowledge.search_passages(words_query(q, kGroupCap, SourceKind::Documents));
  if (!documents) return tl::unexpected(documents.error().message);

  std::vector<history::DictationRow> dictations;
  {
    auto locked = services.history.lock();
    auto found = history::search_dictations(locked.db(), q, 0, kGroupCap);
    if (!found) return tl::unexpected(found.error().message);
    dictations = std::move(*found);
  }

  OrderedJson results = empty_results();
  for (const auto &hit : find_meetings(notes, *passages, ql))
    results["meetings"].push_back(meeting_value(hit));
  std::string documents_json;
  write_passage_hits(*documents, documents_json);
  results["documents"] = OrderedJson::parse(documents_json);
  for (const auto &todo : todos) {
    // Tested before matching, so the scan stops as soon as the group is full.
    if (results["todos"].size() == kGroupCap) break;
    if (todo_matches(todo, ql)) results["todos"].push_back(notes_store::todos::todo_value(todo));
  }
  results["dictations"] = history::dictation_rows_value(dictations);
  return results;
}

} // namespace tessaly::search
