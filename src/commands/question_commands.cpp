/*
 * Turns the JSON arguments of the two question commands into typed values and runs the classifier
 * calls as tasks. Both record decoders check the overall shape first and then read the members one
 * by one, by position from an array or by name from an object. The ArgDecoder specializations plug
 * them into the argument descriptors, so a single record and a list of them go through the same
 * checks.
 */
#include "src/commands/question_commands.h"

#include "src/cloud/api/api.h"
#include "src/commands/handler.h"

#include <array>
#include <string_view>

namespace tessaly::commands {
namespace {

// The members of a record given by name in an object or by place in an array of exactly N.
template <class T, std::size_t N>
Result<T> member(const Json &value, const std::array<std::string_view, N> &names, std::size_t i) {
  if (value.is_array()) {
    // No bounds check here: record_shape with the same N has to pass first. The index in the
    // message is zero-based, so a bad text in ["me", 5] is reported as "element 1: ...".
    auto decoded = ArgDecoder<T>::decode(value[i]);
    if (!decoded) return fail("element {}: {}", i, decoded.error().message);
    return decoded;
  }
  return decode_field<T>(value, names[i]);
}

template <std::size_t N> Status record_shape(const Json &value) {
  if (value.is_array()) {
    if (value.size() != N) return fail("expected an array of {} elements, got {}", N, value.size());
    return {};
  }
  // Only the outer type is checked for an object; its members are left to decode_field in member.
  if (!value.is_object()) return fail(mismatch("an object", value));
  return {};
}

// The order matters as well as the names: index i picks names[i] in an object and value[i] in an
// array, so reordering a list changes which name goes with which position.
constexpr std::array<std::string_view, 2> kSaidFields = {"speaker", "text"};
constexpr std::array<std::string_view, 3> kLineTimesFields = {"lineStartMs", "lineEndMs", "sentMs"};

} // namespace

Result<knowledge::questions::Said> decode_said(const Json &value) {
  TRY_VOID(record_shape<2>(value));
  TRY(speaker, member<std::string>(value, kSaidFields, 0));
  TRY(text, member<std::string>(value, kSaidFields, 1));
  return knowledge::questions::Said{std::move(speaker), std::move(text)};
}

Result<knowledge::questions::LineTimes> decode_line_times(const Json &value) {
  TRY_VOID(record_shape<3>(value));
  TRY(start, member<std::int64_t>(value, kLineTimesFields, 0));
  TRY(end, member<std::int64_t>(value, kLineTimesFields, 1));
  TRY(sent, member<std::int64_t>(value, kLineTimesFields, 2));
  return knowledge::questions::LineTimes{start, end, sent};
}

// These specializations must stay above the commands, because they have to be declared before
// Arg<...> first needs them.
template <> struct ArgDecoder<knowledge::questions::Said> {
  static Result<knowledge::questions::Said> decode(const Json &value) { return decode_said(value); }
};
template <> struct ArgDecoder<knowledge::questions::LineTimes> {
  static Result<knowledge::questions::LineTimes> decode(const Json &value) {
    return decode_line_times(value);
  }
};

void classify_question(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<cloud::api::Api> &api, std::int64_t note_id,
         const std::vector<knowledge::questions::Said> &recent,
         const std::optional<std::string> &previous_question,
         const knowledge::questions::LineTimes &at) -> TextOutcome {
        auto verdict =
            knowledge::questions::classify_question(*api, note_id, recent, previous_question, at);
        // Having no verdict is a normal outcome, answered as JSON null and not as a refusal.
        if (!verdict) return JsonText{"null"};
        return JsonText{knowledge::questions::write_verdict(*verdict).dump()};
      },
      StateOf<cloud::api::Api>{"api"}, Arg<std::int64_t>{"noteId"},
      Arg<std::vector<knowledge::questions::Said>>{"recent"},
      OptArg<std::string>{"previousQuestion"}, Arg<knowledge::questions::LineTimes>{"at"});
}

void warm_questions(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<cloud::api::Api> &api, std::int64_t note_id) {
        knowledge::questions::warm_questions(*api, note_id);
        return done();
      },
      StateOf<cloud::api::Api>{"api"}, Arg<std::int64_t>{"noteId"});
}

} // namespace tessaly::commands
