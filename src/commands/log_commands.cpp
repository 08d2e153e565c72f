/*
 * Turns what a page sends into log lines: the arguments are decoded and checked, then a handler
 * writes its line and answers at once. The record of a fired question passes through
 * `decode_fired`, which reaches the handler by way of the `ArgDecoder` specialization, and also
 * feeds a performance record. Free text from the page goes through `log_safe_text` on its way into
 * the log. The calls share no mutable state here, so their order does not matter.
 */
#include "src/commands/log_commands.h"

#include "src/cloud/perf/perf.h"
#include "src/commands/handler.h"
#include "src/common/launch_instant.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace tessaly::commands {
namespace {

constexpr Logger questions_log{"brevant_desktop::questions"};
constexpr Logger tour_log{"brevant_desktop::tour"};
constexpr Logger shortcut_log{"brevant_desktop::shortcuts"};

// Read in both directions, by `held_by_named` and `held_by_log_name`. A new `HeldBy` value needs a
// row here, or it is logged as "nothing", and its name must also be added to the refusal text in
// `held_by_from_arg`.
constexpr std::array<std::pair<std::string_view, HeldBy>, 3> kHeldBy = {{
    {"own verdict", HeldBy::OwnVerdict},
    {"partial hold", HeldBy::PartialHold},
    {"cooldown", HeldBy::Cooldown},
}};

std::optional<HeldBy> held_by_named(std::string_view name) {
  for (const auto &[text, held_by] : kHeldBy)
    if (text == name) return held_by;
  return std::nullopt;
}

// Besides the C0 range this covers DEL and C1 (0x7F to 0x9F) and the line and paragraph separators
// U+2028 and U+2029, which some viewers show as a line break.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The seven members in their fixed order, from either form of the record.
template <class T> Result<T> member_of(const Json &value, std::size_t index, const char *name) {
  // Indexing is unchecked here; `decode_fired` has already made sure that an array holds seven
  // elements.
  if (value.is_array()) {
    auto decoded = ArgDecoder<T>::decode(value[index]);
    if (!decoded) return fail("element {}: {}", index, decoded.error().message);
    return decoded;
  }
  return decode_field<T>(value, name);
}

} // namespace

std::string log_safe_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size() && kept < max_chars; ++kept) {
    const text::CodePoint c = text::code_point_at(text, pos);
    pos += c.length;
    switch (c.value) {
    // `continue` goes on with the outer loop, so an escaped character still counts towards `kept`.
    case '\n': out += "\\n"; continue;
    case '\r': out += "\\r"; continue;
    case '\t': out += "\\t"; continue;
    case '\\': out += "\\\\"; continue;
    default: break;
    }
    if (is_control(c.value))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
    else
      text::append_utf8(out, c.value);
  }
  return out;
}

Result<std::optional<HeldBy>> held_by_from_arg(const Json &value) {
  if (value.is_null()) return std::optional<HeldBy>{};
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return fail(mismatch("what held the answer back", value));
  }
  if (auto held_by = held_by_named(name)) return std::optional<HeldBy>(*held_by);
  // `dump` quotes the name; the `replace` handler keeps it from throwing on invalid UTF-8.
  return fail("unknown variant {}, expected one of `own verdict`, `partial hold`, `cooldown`",
              Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string_view held_by_log_name(std::optional<HeldBy> held_by) {
  if (!held_by) return "nothing";
  for (const auto &[text, value] : kHeldBy)
    if (value == *held_by) return text;
  return "nothing";
}

Result<Fired> decode_fired(const Json &value) {
  // Has to come before any element is read by index, below and in `member_of`.
  if (value.is_array() && value.size() != 7)
    return fail("expected an array of 7 elements, got {}", value.size());
  if (!value.is_array() && !value.is_object()) return fail(mismatch("an object", value));
  Fired fired;
  auto number = [&](std::size_t i, const char *name, std::int64_t &into) -> Status {
    TRY(got, member_of<std::int64_t>(value, i, name));
    into = got;
    return {};
  };
  auto flag = [&](std::size_t i, const char *name, bool &into) -> Status {
    TRY(got, member_of<bool>(value, i, name));
    into = got;
    return {};
  };
  TRY_VOID(number(0, "end_ms", fired.end_ms));
  TRY_VOID(number(1, "fired_ms", fired.fired_ms));
  TRY_VOID(number(2, "wait_ms", fired.wait_ms));
  // Looked up by hand so that an object without it is accepted and leaves the field empty, like an
  // explicit null.
  const Json *held_by = nullptr;
  if (value.is_array()) {
    held_by = &value[3];
  } else if (auto it = value.find("held_by"); it != value.end()) {
    held_by = &*it;
  }
  if (held_by != nullptr) {
    auto decoded = held_by_from_arg(*held_by);
    if (!decoded) return fail("field held_by: {}", decoded.error().message);
    fired.held_by = *decoded;
  }
  TRY_VOID(number(4, "held_ms", fired.held_ms));
  TRY_VOID(flag(5, "jev", fired.jev));
  TRY_VOID(flag(6, "again", fired.again));
  return fired;
}

// Has to be declared before `Arg<Fired>` is used below, since a specialization cannot follow the
// instantiation it replaces.
template <> struct ArgDecoder<Fired> {
  static Result<Fired> decode(const Json &value) { return decode_fired(value); }
};

void log_question_fired(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const Fired &fired) {
        questions_log.info(
            "questions: fired, question ended {}, went {}, wait {} ms, held {} ms by {}, jev {}, "
            "again {}",
            fired.end_ms, fired.fired_ms, fired.wait_ms, fired.held_ms,
            held_by_log_name(fired.held_by), fired.jev, fired.again);
        // The log line keeps the sign, but the metric is unsigned: without the clamp -5 would
        // become 18446744073709551611.
        auto not_negative = [](std::int64_t ms) {
          return static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
        };
        cloud::perf::log_perf("question_fired",
                              {{"wait_ms", not_negative(fired.wait_ms)},
                               {"held_ms", not_negative(fired.held_ms)},
                               {"t_ms", std::chrono::steady_clock::now() - launch_instant()}});
        return done();
      },
      Arg<Fired>{"fired"});
}

void log_tour_fallback(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::string &target) {
        tour_log.warn("tour: no {} on screen, card centred",
                      log_safe_text(target, kTourTargetChars));
        return done();
      },
      Arg<std::string>{"target"});
}

void log_shortcut_refused(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::string &action, const std::string &key, const std::string &error) {
        // Each text has its own limit, so at most 300 characters of page text go into one line.
        shortcut_log.warn("shortcut refused: {} {} ({})", log_safe_text(action, kShortcutTextChars),
                          log_safe_text(key, kShortcutTextChars),
                          log_safe_text(error, kShortcutTextChars));
        return done();
      },
      Arg<std::string>{"action"}, Arg<std::string>{"key"}, Arg<std::string>{"error"});
}

} // namespace tessaly::commands
