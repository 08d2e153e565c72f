// Argument and state decoding texts, and the serialisation of answers. Answers are written
// into a buffer that starts at 128 bytes; a result that cannot be serialised (text that is
// not UTF-8) rejects the call with the serialiser's message instead.
#include "src/commands/handler.h"

#include <fmt/format.h>

namespace tessaly::commands {

namespace {

// Serialises into `out`; nlohmann's serializer writes straight into the string.
void dump_into(std::string &out, const Json &value, Json::error_handler_t on_bad_utf8) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            on_bad_utf8);
  writer.dump(value, false, false, 0);
}

// Uses `replace` so that writing a rejection cannot itself fail on bad UTF-8; `answer` relies on
// that inside its catch block.
std::string serialise_error_text(const Json &value) {
  std::string out;
  out.reserve(128);
  dump_into(out, value, Json::error_handler_t::replace);
  return out;
}

} // namespace

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} is missing its argument {}", command, key);
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view mismatch) {
  return fmt::format("invalid argument {} of command {}: {}", key, command, mismatch);
}

std::string unregistered_state_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} needs the state {}, which is not registered", command, key);
}

std::string unknown_command_error(std::string_view command) {
  return fmt::format("unknown command {}", command);
}

// Follows the stored type, not the numeric value: 3.0 is held as a float, so an integer argument
// given 3.0 reports "expected a whole number, got a fractional number".
std::string_view json_kind_name(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null: return "null";
  case Json::value_t::boolean: return "a boolean";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned: return "a whole number";
  case Json::value_t::number_float: return "a fractional number";
  case Json::value_t::string: return "a text";
  case Json::value_t::array: return "a list";
  case Json::value_t::object: return "an object";
  default: return "binary data";
  }
}

std::string mismatch(std::string_view expected, const Json &got) {
  return fmt::format("expected {}, got {}", expected, json_kind_name(got));
}

// A null pointer means the key is absent, or the arguments are not an object at all. A key present
// with JSON null gives a valid pointer instead, which `Arg<bool>` reports as "expected a boolean,
// got null" and `OptArg` takes as nothing. The pointer refers into `call.arguments` and lasts only
// as long as they stay unchanged.
Result<const Json *> find_argument(const CommandCall &call, std::string_view key) {
  const Json *object = &call.arguments;
  if (!object->is_object()) return static_cast<const Json *>(nullptr);
  auto it = object->find(key);
  if (it == object->end()) return static_cast<const Json *>(nullptr);
  return &*it;
}

tl::unexpected<Json> refuse(const Error &error) {
  // A plain error becomes a bare JSON string; any other kind keeps its name beside the message, so
  // the page must accept both shapes.
  if (error.kind == ErrorKind::Plain) return refuse(error.message);
  return tl::unexpected<Json>(
      Json{{"kind", std::string(error_kind_name(error.kind))}, {"message", error.message}});
}

void answer(Reply &reply, const Outcome &outcome) {
  if (!outcome) {
    reply.reject(serialise_error_text(outcome.error()));
    return;
  }
  const Json &value = *outcome;
  // Null and booleans are answered from literals, without setting up a buffer or the serialiser.
  if (value.is_null()) return reply.resolve("null");
  if (value.is_boolean()) return reply.resolve(value.get<bool>() ? "true" : "false");
  std::string out;
  out.reserve(128);
  try {
    // `strict` throws on invalid UTF-8, possibly after part of the text is already in `out`. That
    // partial text is dropped and the call is rejected, so the page never receives cut-off JSON.
    dump_into(out, value, Json::error_handler_t::strict);
  } catch (const Json::exception &e) {
    reply.reject(serialise_error_text(Json(e.what())));
    return;
  }
  reply.resolve(std::move(out));
}

// The text is passed on without being parsed, so the body must have written complete, valid JSON.
void answer(Reply &reply, JsonText written) {
  reply.resolve(std::move(written.text));
}

void answer(Reply &reply, TextOutcome outcome) {
  if (!outcome) return answer(reply, Outcome(tl::unexpected(std::move(outcome.error()))));
  answer(reply, std::move(*outcome));
}

namespace detail {

// Called from the catch block of `run_body`, while the exception is still the current one. The
// text is taken before the report is made, and the reply is then rejected with it as a plain
// string.
void reject_after_panic(CommandCall &call) {
  std::string text = current_exception_text();
  report_panic(fmt::format("command {}", call.name));
  answer(call.reply, Outcome(refuse(std::move(text))));
}

} // namespace detail

} // namespace tessaly::commands
