#include "src/finishing/finalize/exchange.h"

#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/store/notes/json_text.h"

#include <limits>

namespace tessaly::finishing {
namespace {

// The transcript lines as the service reads them, keys in this order.
void append_lines(std::string &out, const std::vector<PartLine> &lines) {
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

using tessaly::Json;

Result<std::int64_t> read_i64(const Json &value, std::string_view what) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("invalid value: integer `{}`, expected i64 for {}", value.dump(), what);
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail("invalid type: {}, expected i64 for {}", value.type_name(), what);
}

Result<std::string> read_text(const Json &value, std::string_view what) {
  if (!value.is_string())
    return fail("invalid type: {}, expected a string for {}", value.type_name(), what);
  return value.get<std::string>();
}

Result<std::optional<std::int64_t>> read_at_ms(const Json *value) {
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
  TRY(at, read_i64(*value, "at_ms"));
  return std::optional<std::int64_t>(at);
}

// The members of a Due or Done, by name from an object or by place from an array.
struct Members {
  const Json &value;
  std::span<const std::string_view> names;

  const Json *find(std::string_view name) const {
    if (value.is_object()) {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i < value.size() ? &value[i] : nullptr;
    return nullptr;
  }
  Result<const Json *> required(std::string_view name) const {
    const Json *found = find(name);
    if (found == nullptr) return fail("missing field `{}`", name);
    return found;
  }
  Result<std::int64_t> integer(std::string_view name) const {
    return required(name).and_then([&](const Json *v) { return read_i64(*v, name); });
  }
  Result<std::string> text(std::string_view name) const {
    return required(name).and_then([&](const Json *v) { return read_text(*v, name); });
  }
};

Status check_shape(const Json &value, std::string_view type, std::size_t fields) {
  if (value.is_object()) return {};
  if (!value.is_array())
    return fail("invalid type: {}, expected struct {}", value.type_name(), type);
  // The last member (the time) may be left off an array; fewer is unreadable.
  if (value.size() < fields - 1 || value.size() > fields)
    return fail("invalid length {}, expected struct {} with {} elements", value.size(), type,
                fields);
  return {};
}

constexpr auto kDueFields = std::to_array<std::string_view>({"id", "due", "reason", "at_ms"});
constexpr auto kDoneFields = std::to_array<std::string_view>({"id", "reason", "at_ms"});
constexpr auto kCleanedLineFields = std::to_array<std::string_view>({"id", "text"});
constexpr auto kCleanupResponseFields = std::to_array<std::string_view>({"lines"});
constexpr auto kAnswerFields = std::to_array<std::string_view>({"answer", "todos"});
constexpr auto kReplyFields = std::to_array<std::string_view>({"answer", "used"});
constexpr auto kFocusFields = std::to_array<std::string_view>({"focus"});
constexpr auto kPickFields = std::to_array<std::string_view>({"id", "reason"});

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

// An absent (or, in an array record, left off) list is empty.
template <class T, class Read> Result<std::vector<T>> read_items(const Json *list, Read read) {
  if (list == nullptr) return std::vector<T>{};
  if (!list->is_array()) return fail("invalid type: {}, expected a sequence", list->type_name());
  std::vector<T> out;
  out.reserve(list->size());
  for (const Json &item : *list) {
    TRY(one, read(item));
    out.push_back(std::move(one));
  }
  return out;
}

template <class T, class Read>
Result<std::vector<T>> read_list(const Json &reply, std::string_view key, Read read) {
  auto it = reply.find(key);
  return read_items<T>(it == reply.end() ? nullptr : &*it, read);
}

// An answer text and one list: `Answer` and `Reply` differ only in the list's items.
template <class Record, class Item, class ReadItem>
Result<Record> read_answer_record(std::string_view body, std::string_view type,
                                  std::span<const std::string_view> fields, ReadItem read_item) {
  TRY(parsed, parse_json_strict(body));
  TRY_VOID(check_shape(parsed, type, fields.size()));
  Members m{parsed, fields};
  TRY(answer, m.text(fields[0]));
  TRY(list, read_items<Item>(m.find(fields[1]), read_item));
  return Record{std::move(answer), std::move(list)};
}

} // namespace

std::string write_finalize_part(const FinalizePart &part) {
  std::string out;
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
  if (!part.todos.empty()) {
    out += ",\"todos\":";
    append_records(out, part.todos);
  }
  out += ",\"language\":";
  store::append_json_string(out, part.language);
  out += '}';
  return out;
}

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
  if (!reply.is_object())
    return fail("invalid type: {}, expected struct Generated", reply.type_name());
  auto model = reply.find("model");
  if (model == reply.end()) return fail("missing field `model`");
  TRY(model_text, read_text(*model, "model"));
  TRY(due, read_list<Due>(reply, "due", read_due));
  TRY(done, read_list<Done>(reply, "done", read_done));
  TRY(output, store::read_note_output(reply));
  return Generated{std::move(output), std::move(model_text), std::move(due), std::move(done)};
}

CloudResult<Generated> post_and_read_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const std::string &body) {
  return post_and_read_reply<Generated>(call, path, note_id, body, read_generated);
}

std::string write_cleanup_request(const cleanup::CleanupBatch &batch) {
  auto segments = store::OrderedJson::array();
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
  return read_items<cleanup::CleanedLine>(
      lines, [](const Json &line) -> Result<cleanup::CleanedLine> {
        TRY_VOID(check_shape(line, "CleanedLine", kCleanedLineFields.size()));
        Members fields{line, kCleanedLineFields};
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

Result<Answer> read_answer(std::string_view body) {
  return read_answer_record<Answer, std::int64_t>(
      body, "Answer", kAnswerFields, [](const Json &v) { return read_i64(v, "todos"); });
}

Result<Reply> read_reply(std::string_view body) {
  return read_answer_record<Reply, std::string>(body, "Reply", kReplyFields,
                                                [](const Json &v) { return read_text(v, "used"); });
}

Result<Focus> read_focus(std::string_view body) {
  TRY(parsed, parse_json_strict(body));
  TRY_VOID(check_shape(parsed, "Focus", kFocusFields.size()));
  Members m{parsed, kFocusFields};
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

CloudResult<Reply> read_answer_reply(const CloudCall &call, std::string_view path,
                                     std::int64_t note_id, const std::string &body) {
  return post_and_read_reply<Reply>(call, path, note_id, body, read_reply);
}

CloudResult<Generated> read_finalize_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const FinalizePart &part) {
  return post_and_read_reply(call, path, note_id, write_finalize_part(part));
}

} // namespace tessaly::finishing
