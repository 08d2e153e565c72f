/*
 * Turns the arguments of three meeting tools into SQL over the notes database and the rows into
 * JSON. Each tool checks its arguments first and answers a bad one with a Refusal before it
 * prepares a statement; a failing database call ends the tool with a DatabaseFailure instead.
 * Statements come from the ToolDb by their SQL text and are then bound and stepped, with columns
 * read by position, so a select list and the code reading it must change together. The list tool
 * appends its JSON directly to a string, while the other two build a Json tree. Search has a
 * second stage, which looks for a snippet for each row found, first in the written notes and then
 * in the transcript.
 */
#include "src/mcp/meeting_tools.h"

#include "src/common/unicode_text.h"
#include "src/db/sqlite.h"
#include "src/mcp/format.h"
#include "src/store/notes/json_text.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/outputs.h"
#include "src/store/notes/speaker_counts.h"
#include "src/store/notes/transcript_index.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaly::mcp {
namespace {

// Passed as the last argument of the TRY macros, so that an Error from the database layer leaves a
// tool as a DatabaseFailure and not as a Refusal, which is kept for what the caller asked.
DatabaseFailure database_failure(Error error) {
  return DatabaseFailure{std::move(error)};
}

// One row of meeting_list_query, with the fields in the order of its columns; the speaker count
// takes the place of the {} in that select list.
struct MeetingListRow {
  std::int64_t id;
  std::string title;
  std::int64_t started_at;
  std::int64_t duration_s;
  std::string status;
  std::int64_t speakers;
  std::string projects; // a JSON array of the names
};

// Nothing here is optional: the project list of a meeting without projects arrives as the text []
// because json_group_array over no rows gives an empty array, not NULL.
Result<MeetingListRow> read_meeting_list_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(title, row.get<std::string>(1));
  TRY(started_at, row.get<std::int64_t>(2));
  TRY(duration_s, row.get<std::int64_t>(3));
  TRY(status, row.get<std::string>(4));
  TRY(speakers, row.get<std::int64_t>(5));
  TRY(projects, row.get<std::string>(6));
  return MeetingListRow{id,       std::move(title),   started_at, duration_s, std::move(status),
                        speakers, std::move(projects)};
}

struct MeetingSearchRow {
  std::int64_t id;
  std::string title;
  std::int64_t started_at;
  // Optional because the search joins note_outputs with a LEFT JOIN, so a note without a row there
  // has NULL in all four. The overview is used as plain text; the other three hold JSON.
  std::optional<std::string> overview, summary, decisions, action_items;
};

Result<MeetingSearchRow> read_meeting_search_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(title, row.get<std::string>(1));
  TRY(started_at, row.get<std::int64_t>(2));
  TRY(overview, row.get<std::optional<std::string>>(3));
  TRY(summary, row.get<std::optional<std::string>>(4));
  TRY(decisions, row.get<std::optional<std::string>>(5));
  TRY(action_items, row.get<std::optional<std::string>>(6));
  return MeetingSearchRow{id,
                          std::move(title),
                          started_at,
                          std::move(overview),
                          std::move(summary),
                          std::move(decisions),
                          std::move(action_items)};
}

// Starts from Json::array() because a default Json is null: an empty list must come out as [].
Json string_array(const std::vector<std::string> &texts) {
  Json array = Json::array();
  for (const std::string &text : texts)
    array.push_back(text);
  return array;
}

// The three keys are written for every item, with a null due where there is none, so a client need
// not test whether the key exists.
Json mcp_action_items_json(const std::vector<store::ActionItem> &items) {
  Json array = Json::array();
  for (const store::ActionItem &item : items) {
    array.push_back(Json{{"text", item.text},
                         {"owner", item.owner},
                         {"due", item.due ? Json(*item.due) : Json(nullptr)}});
  }
  return array;
}

// The project names as SQLite's json_group_array wrote them, as the tree writer would write them
// again: a list without escapes or control characters stands as it is; any other is read and
// written. False when it is not a list.
bool append_names(std::string &out, const std::string &names) {
  // For example ["Alpha","Beta"] is copied as it is, while a name with a quote in it carries a
  // backslash and takes the slower way. The cast matters where char is signed: bytes of non-ASCII
  // letters would be negative there, count as below 0x20 and send every such name through the
  // parser. Only the opening bracket is tested, so this relies on the text coming from
  // json_group_array.
  const bool plain = names.starts_with('[') && names.find('\\') == std::string::npos &&
                     std::none_of(names.begin(), names.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
                     text::is_valid_utf8(names);
  if (plain) {
    out += names;
    return true;
  }
  // With exceptions turned off, malformed text gives a discarded value, which is not an array, so
  // it ends in the same false as any other non-list. Nothing has been appended to out by then.
  Json parsed = Json::parse(names, nullptr, false);
  if (!parsed.is_array()) return false;
  out += store::compact_json(parsed);
  return true;
}

// LIKE with "\" as the escape character: the user's %, _ and \ match only themselves.
std::string like_pattern(std::string_view query) {
  // The query 50%_a becomes %50\%\_a%, where only the outer two signs are wildcards. Going byte by
  // byte is fine for UTF-8, since these three ASCII characters never occur inside a longer
  // sequence.
  std::string pattern = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// Tries the title, overview, summary, decisions and action item texts in that order, and the first
// that yields a snippet wins. Finding none is a normal result: the SQL tests the stored JSON as
// text, so a meeting may have matched on an item's owner, which is not a candidate here, or only
// on its transcript.
std::optional<std::string> snippet_from_outputs(const MeetingSearchRow &row,
                                                const std::string &needle) {
  std::vector<std::string> candidates{row.title};
  if (row.overview) candidates.push_back(*row.overview);
  for (std::string &text : store::string_list_from_json(row.summary))
    candidates.push_back(std::move(text));
  for (std::string &text : store::string_list_from_json(row.decisions))
    candidates.push_back(std::move(text));
  for (store::ActionItem &item : store::action_items_from_json(row.action_items))
    candidates.push_back(std::move(item.text));
  for (const std::string &candidate : candidates) {
    if (auto snippet = match_snippet(candidate, needle)) return snippet;
  }
  return std::nullopt;
}

// The earliest transcript line that holds the words; any failure just means no snippet.
std::optional<std::string> snippet_from_transcript(db::Statement &query, std::int64_t note_id,
                                                   const std::string &pattern,
                                                   const std::string &needle) {
  // The same statement serves one meeting after another, and SQLite refuses new bindings on a
  // statement that has been stepped and not reset.
  query.reset();
  if (!query.bind(1, note_id) || !query.bind(2, pattern)) return std::nullopt;
  auto row = query.step();
  if (!row || !*row) return std::nullopt;
  auto line = query.get<std::string>(0);
  if (!line) return std::nullopt;
  return match_snippet(*line, needle);
}

} // namespace

// A filter whose parameter is NULL is off. The lower bound is inclusive and the upper one
// exclusive. The order is given twice: inside, so that LIMIT keeps the newest meetings, and as the
// last argument for the final rows, because SQL does not promise that an inner order survives. The
// id settles ties between meetings with the same start.
std::string meeting_list_query() {
  return store::rows_first_select(
      "n.id, n.title, n.started_at, n.duration_s, n.status, {},\n"
      "       (SELECT json_group_array(name) FROM (SELECT p.name FROM note_projects np JOIN "
      "projects p ON p.id = np.project_id WHERE np.note_id = n.id ORDER BY p.name))",
      "SELECT n.id, n.title, n.started_at, n.duration_s, n.status FROM notes n\n"
      "             WHERE (?1 IS NULL OR n.started_at >= ?1) AND (?2 IS NULL OR "
      "n.started_at < ?2)\n"
      "             AND (?3 IS NULL OR EXISTS (SELECT 1 FROM note_projects np JOIN "
      "projects p ON p.id = np.project_id\n"
      "                                        WHERE np.note_id = n.id AND p.name = ?3 "
      "COLLATE NOCASE))\n"
      "             ORDER BY n.started_at DESC, n.id DESC LIMIT ?4",
      "n.started_at DESC, n.id DESC");
}

// Checks all four arguments, binds them to the one list statement and writes each row to the
// answer as it is read, without a Json tree.
ToolResult list_meetings(ToolDb db, const Json &arguments) {
  TRY_WITH(since_text, text_argument(arguments, "since"), Refusal);
  // Stays empty when the argument is absent and is then bound as NULL, which turns the filter off.
  std::optional<std::int64_t> since;
  if (since_text) {
    auto day = parse_local_day(*since_text, 0);
    if (!day) return Refusal{day.error()};
    since = *day;
  }
  TRY_WITH(until_text, text_argument(arguments, "until"), Refusal);
  std::optional<std::int64_t> until;
  if (until_text) {
    // Passes 1 where "since" passes 0, because the query tests started_at < ?2: the bound has to
    // be the start of the following day for the named day to count in full. The same day in both
    // arguments thus covers that one day.
    auto day = parse_local_day(*until_text, 1);
    if (!day) return Refusal{day.error()};
    until = *day;
  }
  TRY_WITH(project, text_argument(arguments, "project"), Refusal);
  TRY_WITH(limit, limit_argument(arguments, 20, 50), Refusal);

  // Built on the first call and kept, so later calls hand over the same text, by which the session
  // finds its prepared statement.
  static const std::string list_sql = meeting_list_query();
  TRY_WITH(prepared, db.prepare(list_sql), database_failure);
  // The statement belongs to the store behind db, not to this function; the reference must not
  // outlive the call.
  db::Statement &list_query = *prepared;
  TRY_VOID_WITH(list_query.bind_all(since, until, project, limit), database_failure);
  std::string text = R"({"meetings":[)";
  // Room for 192 bytes a row, so a limit of 20 reserves 3840 bytes; longer rows just make the
  // string grow. The limit must not be negative here, as the cast would turn it into a huge size.
  text.reserve(static_cast<std::size_t>(limit) * 192);
  // The flag is true for the first row only, so commas stand between rows and no rows at all give
  // an empty array.
  for (bool first = true;; first = false) {
    TRY_WITH(more, list_query.step(), database_failure);
    if (!more) break;
    TRY_WITH(row, read_meeting_list_row(list_query), database_failure);
    if (!first) text += ',';
    text += R"({"id":)";
    store::append_json_integer(text, row.id);
    text += R"(,"title":)";
    store::append_json_string(text, row.title);
    text += R"(,"date":)";
    store::append_json_string_or_null(text, rfc3339_text(row.started_at));
    text += R"(,"duration_s":)";
    store::append_json_integer(text, row.duration_s);
    text += R"(,"status":)";
    store::append_json_string(text, row.status);
    text += R"(,"projects":)";
    // One unreadable list fails the whole call; the partly written text is dropped and never
    // returned.
    if (!append_names(text, row.projects))
      return DatabaseFailure{Error{"unreadable project names"}};
    text += R"(,"speakers":)";
    store::append_json_integer(text, row.speakers);
    text += '}';
  }
  text += "]}";
  return JsonText{std::move(text)};
}

// Finds meetings whose title, notes or transcript contain the query as one piece of text, then
// attaches a snippet to each. A meeting without a snippet is still returned, with null in its
// place.
ToolResult search_meetings(ToolDb db, const Json &arguments) {
  TRY_WITH(query_text, text_argument(arguments, "query"), Refusal);
  TRY_WITH(limit, limit_argument(arguments, 5, 10), Refusal);
  const std::string query = query_text ? std::string(text::trim(*query_text)) : "";
  // A missing query and one of blanks both end here. Let through, an empty one would become the
  // pattern %% and match every meeting with a title.
  if (query.empty()) return Refusal{"query is required."};
  const std::string pattern = like_pattern(query);
  // The pattern is for SQLite's LIKE; this lower-cased form, without escapes, is for
  // match_snippet, which looks through the texts in memory.
  const std::string needle = text::to_lower(query);

  // With the transcript index complete, the lines come from it (narrowed by the query's
  // trigrams, then tested by the same LIKE); shorter queries, texts in very many lines and files
  // not fully indexed scan.
  const std::string phrase = store::transcript_phrase(query);
  // The order counts: the test of the query text alone comes first, and the index is asked about
  // the phrase only once it is known to be complete.
  const bool indexed = store::indexable_query(query) &&
                       store::transcript_index_ready(db.connection()) &&
                       store::index_narrows(db.connection(), phrase);
  // The user's words reach the SQL only as bound values, so the statement has just two possible
  // texts and the session keeps at most two for it. In the scan, a line with clean_text is tested
  // on that alone; raw_text counts only where clean_text is NULL.
  const std::string lines_matching =
      indexed ? fmt::format("n.id IN ({})", store::notes_with_matching_line("?1", "?3"))
              : std::string("EXISTS (SELECT 1 FROM segments s WHERE s.note_id = n.id\n"
                            "                           AND COALESCE(s.clean_text, s.raw_text) "
                            "LIKE ?1 ESCAPE '\\')");
  // The LEFT JOIN keeps meetings without outputs, which can still match by title or transcript.
  // LIKE on their NULL columns gives NULL, and the OR passes over it.
  TRY_WITH(prepared_search,
           db.prepare(fmt::format(
               "SELECT n.id, n.title, n.started_at, o.overview, o.summary, o.decisions, "
               "o.action_items\n"
               "             FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id\n"
               "             WHERE n.title LIKE ?1 ESCAPE '\\' OR o.overview LIKE ?1 "
               "ESCAPE '\\' OR o.summary LIKE ?1 ESCAPE '\\'\n"
               "                OR o.decisions LIKE ?1 ESCAPE '\\' OR o.action_items LIKE "
               "?1 ESCAPE '\\'\n"
               "                OR {}\n"
               "             ORDER BY n.started_at DESC, n.id DESC LIMIT ?2",
               lines_matching)),
           database_failure);
  db::Statement &search = *prepared_search;
  // Only the indexed form of the statement has a ?3; binding it in the other form would be an
  // out-of-range error.
  if (indexed) TRY_VOID_WITH(search.bind(3, phrase), database_failure);
  TRY_VOID_WITH(search.bind_all(pattern, limit), database_failure);
  std::vector<MeetingSearchRow> rows;
  for (;;) {
    TRY_WITH(more, search.step(), database_failure);
    if (!more) break;
    TRY_WITH(row, read_meeting_search_row(search), database_failure);
    rows.push_back(std::move(row));
  }

  // Uses the same COALESCE and ESCAPE as the scan above, so that a meeting found by a line leads
  // back to that line. It is prepared once here and bound anew for each row that needs it.
  TRY_WITH(transcript_query,
           db.prepare("SELECT COALESCE(clean_text, raw_text) FROM segments WHERE note_id "
                      "= ?1\n"
                      "         AND COALESCE(clean_text, raw_text) LIKE ?2 ESCAPE '\\' "
                      "ORDER BY start_ms LIMIT 1"),
           database_failure);
  Json matches = Json::array();
  for (const MeetingSearchRow &row : rows) {
    std::optional<std::string> snippet = snippet_from_outputs(row, needle);
    // Runs only when the notes gave nothing, which saves a query for every meeting already
    // explained by its title or outputs.
    if (!snippet) snippet = snippet_from_transcript(*transcript_query, row.id, pattern, needle);
    matches.push_back(Json{{"id", row.id},
                           {"title", row.title},
                           {"date", format_rfc3339(row.started_at)},
                           {"snippet", snippet ? Json(*snippet) : Json(nullptr)}});
  }
  return Json{{"matches", std::move(matches)}};
}

// Reads one meeting in up to three queries: the note with its outputs, the names, and the
// transcript lines if asked for. A failure in any of them fails the call, so no partial meeting is
// returned.
ToolResult get_meeting(ToolDb db, const Json &arguments) {
  const std::optional<std::int64_t> id = whole_number(argument(arguments, "id"));
  if (!id) return Refusal{"id must be a whole number."};
  TRY_WITH(include_transcript, flag_argument(arguments, "include_transcript", false), Refusal);

  // The inner select's rows are again called n outside, which is why the outer list reads
  // n.overview where the inner one takes o.overview. No order is passed, as only one row is read.
  static const std::string meeting_sql = store::rows_first_select(
      "n.title, n.type, n.started_at, n.duration_s, n.status, {},\n"
      "                        n.overview, n.summary, n.decisions, n.action_items, "
      "n.open_questions",
      "SELECT n.id, n.title, n.type, n.started_at, n.duration_s, n.status, o.overview, "
      "o.summary, o.decisions, o.action_items, o.open_questions\n"
      "                 FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id "
      "WHERE n.id = ?1");
  TRY_WITH(prepared_meeting, db.prepare(meeting_sql), database_failure);
  db::Statement &meeting = *prepared_meeting;
  TRY_VOID_WITH(meeting.bind(1, *id), database_failure);
  TRY_WITH(found, meeting.step(), database_failure);
  // The query itself worked and the id is what does not fit, so this is a Refusal and not a
  // DatabaseFailure.
  if (!found) return Refusal{fmt::format("No meeting with id {}.", *id)};
  TRY_WITH(title, meeting.get<std::string>(0), database_failure);
  TRY_WITH(type, meeting.get<std::optional<std::string>>(1), database_failure);
  TRY_WITH(started_at, meeting.get<std::int64_t>(2), database_failure);
  TRY_WITH(duration_s, meeting.get<std::int64_t>(3), database_failure);
  TRY_WITH(status, meeting.get<std::string>(4), database_failure);
  TRY_WITH(speakers, meeting.get<std::int64_t>(5), database_failure);
  TRY_WITH(overview, meeting.get<std::optional<std::string>>(6), database_failure);
  TRY_WITH(summary, meeting.get<std::optional<std::string>>(7), database_failure);
  TRY_WITH(decisions, meeting.get<std::optional<std::string>>(8), database_failure);
  TRY_WITH(action_items, meeting.get<std::optional<std::string>>(9), database_failure);
  TRY_WITH(open_questions, meeting.get<std::optional<std::string>>(10), database_failure);

  // Speakers come first by idx, then the participants other than "me" by rowid, and grouping
  // leaves each name once at its best place. With speakers B (idx 0) and A (idx 1) and
  // participants A (rowid 4) and C (rowid 5), A sorts by 0 and 1, and the result is B, A, C.
  TRY_WITH(prepared_names,
           db.prepare(
               "SELECT name FROM (SELECT name, 0 AS k, idx AS o FROM speakers WHERE note_id = ?1\n"
               "                               UNION ALL SELECT name, 1, rowid FROM participants "
               "WHERE note_id = ?1 AND me = 0)\n"
               "             GROUP BY name ORDER BY MIN(k), MIN(o)"),
           database_failure);
  db::Statement &names_query = *prepared_names;
  TRY_VOID_WITH(names_query.bind(1, *id), database_failure);
  Json names = Json::array();
  for (;;) {
    TRY_WITH(more, names_query.step(), database_failure);
    if (!more) break;
    TRY_WITH(name, names_query.get<std::string>(0), database_failure);
    names.push_back(std::move(name));
  }

  // The number in "speakers" and the length of "speaker_names" may differ, because the names also
  // take in participants. Absent lists become empty arrays, while an absent type or overview
  // becomes null.
  Json result{
      {"id", *id},
      {"title", title},
      {"type", type ? Json(*type) : Json(nullptr)},
      {"date", format_rfc3339(started_at)},
      {"duration_s", duration_s},
      {"status", status},
      {"overview", overview ? Json(*overview) : Json(nullptr)},
      {"summary", string_array(store::string_list_from_json(summary))},
      {"decisions", string_array(store::string_list_from_json(decisions))},
      {"action_items", action_items
                           ? mcp_action_items_json(store::action_items_from_json(action_items))
                           : Json::array()},
      {"open_questions", string_array(store::string_list_from_json(open_questions))},
      {"speakers", speakers},
      {"speaker_names", std::move(names)},
  };

  if (include_transcript) {
    // The LEFT JOIN keeps lines that have no speaker or whose speaker has no row, with a NULL
    // name. The segment id settles the order of lines that start at the same moment.
    TRY_WITH(prepared_lines,
             db.prepare("SELECT s.stream, s.speaker, sp.name, COALESCE(s.clean_text, "
                        "s.raw_text) FROM segments s\n"
                        "                 LEFT JOIN speakers sp ON sp.note_id = s.note_id "
                        "AND sp.idx = s.speaker\n"
                        "                 WHERE s.note_id = ?1 ORDER BY s.start_ms, s.id"),
             database_failure);
    db::Statement &lines_query = *prepared_lines;
    TRY_VOID_WITH(lines_query.bind(1, *id), database_failure);
    std::vector<std::string> lines;
    for (;;) {
      TRY_WITH(more, lines_query.step(), database_failure);
      if (!more) break;
      TRY_WITH(stream, lines_query.get<std::string>(0), database_failure);
      TRY_WITH(speaker, lines_query.get<std::optional<std::int64_t>>(1), database_failure);
      TRY_WITH(speaker_name, lines_query.get<std::optional<std::string>>(2), database_failure);
      TRY_WITH(text, lines_query.get<std::string>(3), database_failure);
      lines.push_back(read_transcript_line(stream, speaker, speaker_name, text));
    }
    // All lines are read before joining, and the joiner reports whether it had to cut.
    // "transcript_truncated" is set either way, the note only after a cut; without the flag
    // argument none of the three keys appears.
    JoinedTranscript joined = join_transcript_lines(lines);
    result["transcript"] = std::move(joined.text);
    result["transcript_truncated"] = joined.cut;
    if (joined.cut)
      result["transcript_note"] =
          fmt::format("The transcript was cut after {} characters; the rest is in Tessaly.",
                      kTranscriptLimitChars);
  }
  return result;
}

} // namespace tessaly::mcp
