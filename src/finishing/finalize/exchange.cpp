/*
 * Turns requests to the cloud service into JSON text and its replies into typed values, failing on
 * the first thing that does not fit. Writers append to one string by hand or build a small JSON
 * tree; readers parse strictly, check the shape and then take the fields one by one. The
 * `read_..._reply` functions join the two halves: they write the body and hand it to
 * `post_and_read_reply` together with the matching reader. No state is kept between calls. Whether
 * an id in a reply belongs to something that was sent is not checked here, so callers have to do
 * that.
 */
#include "src/finishing/finalize/exchange.h"

#include "src/cloud/api/answer_reply.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/store/notes/json_text.h"

namespace tessaly::finishing {
namespace {

// The transcript lines as the service reads them, keys in this order.
void append_lines(std::string &out, const std::vector<PartLine> &lines) {
  // Written straight into the string, without a JSON tree for a long transcript. Texts must go
  // through `append_json_string`, which quotes and escapes them; an empty list gives [].
  out += '[';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PartLine &line = lines[i];
    if (i > 0) out += ',';
    out += "{\"stream\":";
    store::append_json_string(out, line.stream);
    out += ",\"start_ms\":";
    store::append_json_integer(out, line.start_ms);
    out += ",\"end_ms\":";
    store::append_json_integer(out, line.end_ms);
    out += ",\"text\":";
    store::append_json_string(out, line.text);
    out += ",\"speaker\":";
    store::append_json_string(out, line.speaker);
    out += '}';
  }
  out += ']';
}

void append_records(std::string &out, const std::vector<store::OrderedJson> &records) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += store::compact_json(records[i]);
  }
  out += ']';
}

// ---- Reading a reply ----

using cloud::api::check_shape;
using cloud::api::Members;
using cloud::api::read_answer_record;
using cloud::api::read_i64;
using cloud::api::read_items;
using cloud::api::read_text;
using tessaly::Json;

// A missing key and an explicit null both mean no time; a value of another kind is an error, not
// an absent time.
Result<std::optional<std::int64_t>> read_at_ms(const Json *value) {
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
  TRY(at, read_i64(*value, "at_ms"));
  return std::optional<std::int64_t>(at);
}

// Each of these lists serves twice: its length goes to the shape check and its names to `Members`.
// A field added to a reader has to be added here too. `std::to_array` takes the length from the
// list, so there is no count to keep in step.
constexpr auto kDueFields = std::to_array<std::string_view>({"id", "due", "reason", "at_ms"});
constexpr auto kDoneFields = std::to_array<std::string_view>({"id", "reason", "at_ms"});
constexpr auto kCleanedLineFields = std::to_array<std::string_view>({"id", "text"});
constexpr auto kCleanupResponseFields = std::to_array<std::string_view>({"lines"});
constexpr auto kAnswerFields = std::to_array<std::string_view>({"answer", "todos"});
constexpr auto kFocusFields = std::to_array<std::string_view>({"focus"});
constexpr auto kPickFields = std::to_array<std::string_view>({"id", "reason"});

// `TRY` returns at the first field that fails, so the order here decides which error is reported.
// `at_ms` is fetched with `find`, as it may be missing.
Result<Due> read_due(const Json &value) {
  TRY_VOID(check_shape(value, "Due", kDueFields.size()));
  Members m{value, kDueFields};
  TRY(id, m.integer("id"));
  TRY(due, m.text("due"));
  TRY(reason, m.text("reason"));
  TRY(at, read_at_ms(m.find("at_ms")));
  return Due{id, std::move(due), std::move(reason), at};
}

Result<Done> read_done(const Json &value) {
  TRY_VOID(check_shape(value, "Done", kDoneFields.size()));
  Members m{value, kDoneFields};
  TRY(id, m.integer("id"));
  TRY(reason, m.text("reason"));
  TRY(at, read_at_ms(m.find("at_ms")));
  return Done{id, std::move(reason), at};
}

template <class T, class Read>
Result<std::vector<T>> read_list(const Json &reply, std::string_view key, Read read) {
  // A missing key is passed on as a null pointer, so `read_items` decides what an absent list
  // means.
  auto it = reply.find(key);
  return read_items<T>(it == reply.end() ? nullptr : &*it, read);
}

} // namespace

std::string write_finalize_part(const FinalizePart &part) {
  std::string out;
  // A rough guess to save reallocations, not a limit: 10 lines reserve 64 + 1,280 = 1,344 bytes,
  // and longer texts simply let the string grow.
  out.reserve(64 + part.lines.size() * 128);
  out += "{\"segments\":";
  append_lines(out, part.lines);
  out += ",\"bookmarks\":[";
  for (std::size_t i = 0; i < part.bookmarks.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"at_ms\":";
    store::append_json_integer(out, part.bookmarks[i].at_ms);
    out += ",\"label\":";
    store::append_json_string_or_null(out, part.bookmarks[i].label);
    out += '}';
  }
  out += ']';
  if (part.thoughts) {
    out += ",\"thoughts\":";
    store::append_json_string(out, *part.thoughts);
  }
  // With no lines, bookmarks, thoughts or to-dos and the language "en", the body is
  // {"segments":[],"bookmarks":[],"language":"en"}.
  if (!part.todos.empty()) {
    out += ",\"todos\":";
    append_records(out, part.todos);
  }
  out += ",\"language\":";
  store::append_json_string(out, part.language);
  out += '}';
  return out;
}

// All five keys are written every time: missing notes or facts become null and no to-dos become
// [].
std::string write_ask_body(const AskBody &body) {
  std::string out = "{\"question\":";
  store::append_json_string(out, body.question);
  out += ",\"segments\":";
  append_lines(out, body.lines);
  out += ",\"notes\":";
  out +=
      body.notes ? store::compact_json(store::write_note_output(*body.notes)) : std::string("null");
  out += ",\"todos\":";
  append_records(out, body.todos);
  out += ",\"facts\":";
  store::append_json_string_or_null(out, body.facts);
  return out += '}';
}

// Records without an integer `id` are passed over without an error. `ask_cloud_about_note` uses
// the set to filter the ids in an answer, so an id left out here is also removed there.
std::set<std::int64_t> todo_record_ids(const std::vector<store::OrderedJson> &records) {
  std::set<std::int64_t> ids;
  for (const auto &record : records) {
    auto id = record.find("id");
    if (id != record.end() && id->is_number_integer()) ids.insert(id->get<std::int64_t>());
  }
  return ids;
}

Result<Generated> read_generated(std::string_view body) {
  TRY(parsed, parse_json_strict(body));
  const Json &reply = parsed;
  // Has to come before the lookups below, which expect an object. No shape check follows, as the
  // fields of the note output sit beside these at the top level.
  if (!reply.is_object())
    return fail("invalid type: {}, expected struct Generated", reply.type_name());
  auto model = reply.find("model");
  if (model == reply.end()) return fail("missing field `model`");
  TRY(model_text, read_text(*model, "model"));
  TRY(due, read_list<Due>(reply, "due", read_due));
  TRY(done, read_list<Done>(reply, "done", read_done));
  // Reads from the same object as the lists above, not from a nested one.
  TRY(output, store::read_note_output(reply));
  return Generated{std::move(output), std::move(model_text), std::move(due), std::move(done)};
}

// Fixes the reply type for calls that expect generated notes; the template of the same name does
// the sending.
CloudResult<Generated> post_and_read_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const std::string &body) {
  return post_and_read_reply<Generated>(call, path, note_id, body, read_generated);
}

std::string write_cleanup_request(const cleanup::CleanupBatch &batch) {
  // Made an array explicitly, so a batch without items is sent as [] and not as null.
  auto segments = store::OrderedJson::array();
  // Brace lists made up of pairs with a text first become objects in the JSON library; adding an
  // element that is not such a pair would turn the whole record into an array.
  for (const auto &item : batch.items)
    segments.push_back({{"id", item.id},
                        {"start_ms", item.start_ms},
                        {"end_ms", item.end_ms},
                        {"stream", item.stream},
                        {"text", item.text}});
  return store::compact_json({{"segments", std::move(segments)}, {"context", batch.context}});
}

Result<std::vector<cleanup::CleanedLine>> read_cleanup_response(std::string_view body) {
  TRY(parsed, parse_json_strict(body));
  TRY_VOID(check_shape(parsed, "CleanupResponse", kCleanupResponseFields.size()));
  Members m{parsed, kCleanupResponseFields};
  TRY(lines, m.required("lines"));
  // The lines come back as the service sent them, possibly fewer than were asked for.
  // `accept_cleaned_lines` decides later which of them are used.
  return read_items<cleanup::CleanedLine>(
      lines, [](const Json &line) -> Result<cleanup::CleanedLine> {
        TRY_VOID(check_shape(line, "CleanedLine", kCleanedLineFields.size()));
        Members fields{line, kCleanedLineFields};
        // Kept as a result and not unwrapped yet: `and_then` reads the text only if the id was
        // good and otherwise passes the id's error on to `TRY`. By the time `*id` is used it holds
        // a value.
        auto id = fields.integer("id");
        TRY(text, id.and_then([&](auto) { return fields.text("text"); }));
        return cleanup::CleanedLine{*id, std::move(text)};
      });
}

CloudResult<std::vector<cleanup::CleanedLine>>
read_cleanup_reply(const CloudCall &call, std::int64_t note_id,
                   const cleanup::CleanupBatch &batch) {
  return post_and_read_reply<std::vector<cleanup::CleanedLine>>(
      call, kCleanupPath, note_id, write_cleanup_request(batch), read_cleanup_response);
}

// The to-dos here are bare integers, not records, hence the small reader for a single number.
Result<Answer> read_answer(std::string_view body) {
  return read_answer_record<Answer, std::int64_t>(
      body, "Answer", kAnswerFields, [](const Json &v) { return read_i64(v, "todos"); });
}

Result<Focus> read_focus(std::string_view body) {
  TRY(parsed, parse_json_strict(body));
  TRY_VOID(check_shape(parsed, "Focus", kFocusFields.size()));
  Members m{parsed, kFocusFields};
  // A reply without `focus` is an error, while an empty list is read like any other.
  TRY(list, m.required("focus"));
  TRY(picks, read_items<Pick>(list, [](const Json &item) -> Result<Pick> {
        TRY_VOID(check_shape(item, "Pick", kPickFields.size()));
        Members fields{item, kPickFields};
        TRY(id, fields.integer("id"));
        TRY(reason, fields.text("reason"));
        return Pick{id, std::move(reason)};
      }));
  return Focus{std::move(picks)};
}

CloudResult<Generated> read_finalize_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const FinalizePart &part) {
  // Four arguments pick the overload for `Generated`, so the reply is read by `read_generated`.
  return post_and_read_reply(call, path, note_id, write_finalize_part(part));
}

} // namespace tessaly::finishing
