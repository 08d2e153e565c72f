// Answers and bookmarks of a note; the sources column is compact JSON read back leniently.
#include "src/store/notes/answers.h"

#include "src/common/strict_json.h"
#include "src/store/notes/outputs.h"

#include <limits>

namespace tessaly::store {
namespace {

// A page: null, or a whole number that fits 32 bits unsigned. Nothing else is accepted.
bool read_page(const Json &value, std::optional<std::uint32_t> &page) {
  if (value.is_null()) {
    page.reset();
    return true;
  }
  // True for signed and unsigned values alike, but not for a number written as 4.0, which is
  // stored as floating point.
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // 4294967295 is the last page accepted; 4294967296 is refused rather than cut down to 0.
    // `page` is left untouched on refusal.
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    page = static_cast<std::uint32_t>(n);
    return true;
  }
  auto n = value.get<std::int64_t>();
  // Parsed negative numbers arrive here, because the JSON library keeps them as signed.
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return false;
  page = static_cast<std::uint32_t>(n);
  return true;
}

// Accepts two shapes: an object such as {"source":"a.pdf","page":4} and a pair such as
// ["a.pdf",4]. Other keys of an object are ignored.
std::optional<Source> read_source(const Json &element) {
  Source source;
  if (element.is_object()) {
    auto name = element.find("source");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    source.source = name->get<std::string>();
    // An object may leave the page out, but a page that is present and invalid rejects the whole
    // source.
    if (auto page = element.find("page"); page != element.end() && !read_page(*page, source.page))
      return std::nullopt;
    return source;
  }
  // The pair needs both elements; a source without a page has null in second place.
  if (element.is_array() && element.size() == 2 && element[0].is_string()) {
    source.source = element[0].get<std::string>();
    if (!read_page(element[1], source.page)) return std::nullopt;
    return source;
  }
  return std::nullopt;
}

// Columns are read by position, in the order load_answers selects them. Unreadable sources become
// an empty list, so they do not cost the answer itself.
Result<AnswerEntry> read_answer_row(const db::Statement &row) {
  AnswerEntry entry;
  TRY(asked, row.get<std::int64_t>(0));
  TRY(speaker, row.get<std::string>(1));
  TRY(question, row.get<std::string>(2));
  TRY(answer, row.get<std::string>(3));
  TRY(sources, row.get<std::string>(4));
  TRY(mode, row.get<std::string>(5));
  return AnswerEntry{.asked_ms = asked,
                     .speaker = std::move(speaker),
                     .question = std::move(question),
                     .answer = std::move(answer),
                     .sources = read_sources_json(sources),
                     .mode = std::move(mode)};
}

// Used both for the stored column and for the front end's JSON, so a change of shape here affects
// both. An absent page is written as null, which read_page accepts on the way back.
OrderedJson sources_value(const std::vector<Source> &sources) {
  OrderedJson list = OrderedJson::array();
  for (const auto &source : sources) {
    OrderedJson item = OrderedJson::object();
    item["source"] = source.source;
    item["page"] = source.page ? OrderedJson(*source.page) : OrderedJson(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

} // namespace

void write_sources_json(const std::vector<Source> &sources, std::string &out) {
  out += compact_json(sources_value(sources));
}

std::vector<Source> read_sources_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Source> sources;
  for (const auto &element : *parsed) {
    auto source = read_source(element);
    // One bad element discards the sources already read: a partial list would look complete.
    if (!source) return {};
    sources.push_back(std::move(*source));
  }
  return sources;
}

// The sources are stored as text in the answer's own row, so one INSERT saves the whole entry.
Status insert_answer(db::Connection &db, std::int64_t note_id, const AnswerEntry &entry) {
  std::string sources;
  write_sources_json(entry.sources, sources);
  TRY_VOID(db.execute("INSERT INTO answers (note_id, asked_ms, speaker, question, answer, "
                      "sources, mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      note_id, entry.asked_ms, entry.speaker, entry.question, entry.answer, sources,
                      entry.mode));
  return {};
}

// The id orders answers with the same asked_ms by insertion, which keeps the list stable between
// loads.
Result<std::vector<AnswerEntry>> load_answers(db::Connection &db, std::int64_t note_id) {
  return db.collect<AnswerEntry>("SELECT asked_ms, speaker, question, answer, sources, mode "
                                 "FROM answers WHERE note_id = ?1 ORDER BY asked_ms, id",
                                 read_answer_row, note_id);
}

// AnswerEntry carries no row id, so time and question together identify the answer. Finding no
// such row is still a success.
Status delete_answer(db::Connection &db, std::int64_t note_id, const AnswerEntry &entry) {
  TRY_VOID(db.execute("DELETE FROM answers WHERE note_id = ?1 AND asked_ms = ?2 AND question = ?3",
                      note_id, entry.asked_ms, entry.question));
  return {};
}

OrderedJson write_answer_entry(const AnswerEntry &entry) {
  OrderedJson item = OrderedJson::object();
  item["asked_ms"] = entry.asked_ms;
  item["speaker"] = entry.speaker;
  item["question"] = entry.question;
  item["answer"] = entry.answer;
  item["sources"] = sources_value(entry.sources);
  item["mode"] = entry.mode;
  return item;
}

// A note without answers gives "[]", and a failed load returns its error instead of an empty list.
Result<std::string> list_answers(db::Connection &db, std::int64_t note_id) {
  TRY(answers, load_answers(db, note_id));
  OrderedJson list = OrderedJson::array();
  for (const auto &entry : answers)
    list.push_back(write_answer_entry(entry));
  return compact_json(list);
}

Result<std::int64_t> insert_bookmark(db::Connection &db, std::int64_t note_id, std::int64_t at_ms,
                                     const std::optional<std::string> &label) {
  TRY_VOID(db.execute("INSERT INTO bookmarks (note_id, at_ms, label) VALUES (?1, ?2, ?3)", note_id,
                      at_ms, label));
  // Has to be read right after the INSERT, before another insert on this connection replaces it.
  // The caller's lock keeps other threads from doing so.
  return db.last_insert_rowid();
}

// Rows come in order of their position, with id deciding between equal times. A bookmark without a
// label keeps it absent rather than empty.
Result<std::vector<Bookmark>> load_bookmarks(db::Connection &db, std::int64_t note_id) {
  return db.collect<Bookmark>(
      "SELECT at_ms, label FROM bookmarks WHERE note_id = ?1 ORDER BY at_ms, id",
      [](const db::Statement &row) -> Result<Bookmark> {
        TRY(at, row.get<std::int64_t>(0));
        TRY(label, row.get<std::optional<std::string>>(1));
        return Bookmark{.at_ms = at, .label = std::move(label)};
      },
      note_id);
}

} // namespace tessaly::store
