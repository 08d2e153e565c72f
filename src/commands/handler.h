// The pieces every command handler is made of: reading the call's camelCase arguments and
// its application states in declaration order (the first failure rejects the call and the
// body never runs), running the body on the calling thread or as a runtime task, and
// answering with JSON. A handler is written as
//
//   run_at_once(std::move(call), [](bool open) -> Outcome { ...; return done(); },
//               Arg<bool>{"open"});
//
// An exception escaping a body is a panic of that command: it is reported to the panic hook
// and the call is rejected with the exception's text, so the page is always answered.
#pragma once

#include "src/commands/call.h"
#include "src/common/panic.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/common/thread_pool.h"
#include "src/common/unicode_text.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaly::commands {

// ---- Error texts of argument and state decoding (they name the command and the key) ----

std::string missing_argument_error(std::string_view command, std::string_view key);
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view mismatch);
std::string unregistered_state_error(std::string_view command, std::string_view key);
// For the shell, which answers a name outside the catalogue itself.
std::string unknown_command_error(std::string_view command);

// "a boolean", "a whole number", "a fractional number", "a text", "a list", "an object", "null".
std::string_view json_kind_name(const Json &value);

// ---- Conversion of one JSON value to an argument type ----
// Each ArgDecoder<T>::decode answers the value or the mismatch text ("expected a boolean, got
// a text"). Records add a specialisation, usually built from decode_field below.

template <class T, class = void> struct ArgDecoder;

std::string mismatch(std::string_view expected, const Json &got);

template <> struct ArgDecoder<bool> {
  static Result<bool> decode(const Json &value) {
    if (!value.is_boolean()) return fail(mismatch("a boolean", value));
    return value.get<bool>();
  }
};

template <class T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json &value) {
    using Limits = std::numeric_limits<T>;
    auto out_of_range = [&] {
      return fail("expected a whole number from {} to {}, got {}", Limits::min(), Limits::max(),
                  value.dump());
    };
    if (value.is_number_unsigned()) {
      auto got = value.get<std::uint64_t>();
      if (got > static_cast<std::uint64_t>(Limits::max())) return out_of_range();
      return static_cast<T>(got);
    }
    if (value.is_number_integer()) {
      auto got = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (got < 0) return out_of_range();
        if (static_cast<std::uint64_t>(got) > Limits::max()) return out_of_range();
      } else {
        if (got < Limits::min() || got > Limits::max()) return out_of_range();
      }
      return static_cast<T>(got);
    }
    return fail(mismatch("a whole number", value));
  }
};

template <class T> struct ArgDecoder<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Result<T> decode(const Json &value) {
    if (!value.is_number()) return fail(mismatch("a number", value));
    return value.get<T>();
  }
};

template <> struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json &value) {
    if (!value.is_string()) return fail(mismatch("a text", value));
    return value.get<std::string>();
  }
};

// Any JSON value, passed on as it is.
template <> struct ArgDecoder<Json> {
  static Result<Json> decode(const Json &value) { return value; }
};

template <class T> struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json &value) {
    if (value.is_null()) return std::optional<T>{};
    TRY(inner, ArgDecoder<T>::decode(value));
    return std::optional<T>(std::move(inner));
  }
};

template <class T> struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json &value) {
    if (!value.is_array()) return fail(mismatch("a list", value));
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto element = ArgDecoder<T>::decode(value[i]);
      if (!element) return fail("element {}: {}", i, element.error().message);
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// One member of a record argument, under the same rules as a top-level argument: a missing
// required member or a wrong type fails with a text naming the member.
template <class T> Result<T> decode_field(const Json &record, std::string_view member) {
  if (!record.is_object()) return fail(mismatch("an object", record));
  auto it = record.find(member);
  if (it == record.end()) return fail("missing field {}", member);
  auto value = ArgDecoder<T>::decode(*it);
  if (!value) return fail("field {}: {}", member, value.error().message);
  return value;
}

template <class T>
Result<std::optional<T>> decode_optional_field(const Json &record, std::string_view member) {
  if (!record.is_object()) return fail(mismatch("an object", record));
  auto it = record.find(member);
  if (it == record.end() || it->is_null()) return std::optional<T>{};
  auto value = ArgDecoder<T>::decode(*it);
  if (!value) return fail("field {}: {}", member, value.error().message);
  return std::optional<T>(std::move(*value));
}

// ---- Parameters of a handler ----

// The argument's JSON value under its key; null when the key is missing.
Result<const Json *> find_argument(const CommandCall &call, std::string_view key);

template <class T> struct Arg {
  using value_type = T;
  std::string_view key;
  Result<T> decode(const CommandCall &call) const {
    TRY(found, find_argument(call, key));
    if (found == nullptr) return fail(missing_argument_error(call.name, key));
    auto value = ArgDecoder<T>::decode(*found);
    if (!value) return fail(invalid_argument_error(call.name, key, value.error().message));
    return value;
  }
};

// A text argument that is refused with `too_long` when it holds more than `most_chars`
// characters, counted in place before any copy is made of it.
struct BoundedTextArg {
  using value_type = std::string;
  std::string_view key;
  std::size_t most_chars;
  std::string_view too_long;
  Result<std::string> decode(const CommandCall &call) const {
    TRY(found, find_argument(call, key));
    if (found != nullptr && found->is_string()) {
      const std::string &value = found->get_ref<const std::string &>();
      if (value.size() > most_chars && text::char_count(value) > most_chars)
        return fail(std::string(too_long));
    }
    return Arg<std::string>{key}.decode(call);
  }
};

// Missing or null gives nothing.
template <class T> struct OptArg {
  using value_type = std::optional<T>;
  std::string_view key;
  Result<value_type> decode(const CommandCall &call) const {
    TRY(found, find_argument(call, key));
    if (found == nullptr || found->is_null()) return value_type{};
    auto value = ArgDecoder<T>::decode(*found);
    if (!value) return fail(invalid_argument_error(call.name, key, value.error().message));
    return value_type(std::move(*value));
  }
};

template <class T> struct StateOf {
  using value_type = std::shared_ptr<T>;
  std::string_view key;
  Result<value_type> decode(const CommandCall &call) const {
    value_type state = call.caller.app ? call.caller.app->states().try_state<T>() : nullptr;
    if (!state) return fail(unregistered_state_error(call.name, key));
    return state;
  }
};

// The application handle of the caller; never fails.
struct AppHandle {
  using value_type = std::shared_ptr<CommandHost>;
  Result<value_type> decode(const CommandCall &call) const { return call.caller.app; }
};

namespace detail {

template <class... Values>
Result<std::tuple<Values...>> decode_rest(const CommandCall &, std::tuple<Values...> &&decoded) {
  return std::move(decoded);
}

template <class... Values, class ArgSpec, class... Rest>
Result<std::tuple<Values..., typename ArgSpec::value_type, typename Rest::value_type...>>
decode_rest(const CommandCall &call, std::tuple<Values...> &&decoded, const ArgSpec &package,
            const Rest &...rest) {
  TRY(value, package.decode(call));
  return decode_rest(call,
                     std::tuple_cat(std::move(decoded),
                                    std::tuple<typename ArgSpec::value_type>(std::move(value))),
                     rest...);
}

} // namespace detail

// Decodes the parameters in order and stops at the first failure.
template <class... Specs>
Result<std::tuple<typename Specs::value_type...>> decode(const CommandCall &call,
                                                         const Specs &...specs) {
  return detail::decode_rest(call, std::tuple<>{}, specs...);
}

// ---- Answers ----

// A body's result: the JSON value that resolves the call, or the JSON value (a string, or
// the error object of the work e-mail commands) that rejects it.
using Outcome = tl::expected<Json, Json>;

// JSON text that a body has already written itself.
struct JsonText {
  std::string text;
};

inline Outcome done() {
  return Json(nullptr);
}
inline tl::unexpected<Json> refuse(std::string text) {
  return tl::unexpected<Json>(Json(std::move(text)));
}
// An error as the page receives it: its text, or {"kind": ..., "message": ...} when the user
// can act on it.
tl::unexpected<Json> refuse(const Error &error);
// The answer of a step whose value the page does not need: null, or its error.
template <class T> Outcome null_or_refusal(const Result<T> &result) {
  if (!result) return refuse(result.error());
  return done();
}

// A result written as JSON text (members in their own order), or the rejection.
using TextOutcome = tl::expected<JsonText, Json>;

void answer(Reply &reply, const Outcome &outcome);
void answer(Reply &reply, JsonText written);
void answer(Reply &reply, TextOutcome outcome);

namespace detail {

void reject_after_panic(CommandCall &call);

template <class Body, class... Specs>
void run_body(CommandCall &call, Body &body, const Specs &...specs) {
  try {
    auto values = decode(call, specs...);
    if (!values) {
      answer(call.reply, Outcome(refuse(values.error())));
      return;
    }
    answer(call.reply, std::apply(body, std::move(*values)));
  } catch (...) {
    reject_after_panic(call);
  }
}

} // namespace detail

// Decodes, runs the body and answers before returning.
template <class Body, class... Specs>
void run_at_once(CommandCall call, Body body, Specs... specs) {
  detail::run_body(call, body, specs...);
}

// Moves the call into a task on the runtime and returns at once; the task decodes, runs the
// body and answers. No handle is kept: the task is never awaited or cancelled.
template <class Body, class... Specs>
void run_as_task(CommandCall call, Body body, Specs... specs) {
  runtime_pool().spawn([call = std::move(call), body = std::move(body), specs...]() mutable {
    detail::run_body(call, body, specs...);
  });
}

} // namespace tessaly::commands
