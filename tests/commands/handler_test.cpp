// Argument and state decoding, answers and failing bodies, through the same helpers every
// handler is built from.
#include "src/commands/handler.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

// Pins down how a command's arguments and states are decoded, how outcomes become answers, and how
// a body runs at once or as a task. The decoding tests build a call, run decode with one or more
// specs and compare error texts word for word, so a reworded message fails here. They keep only
// the call, and the command name in it serves just to fill those texts. The later tests keep the
// slot as well, because that is where the answer arrives after the call has been moved away.
CommandCall call_with(Json payload) {
  return make_call("set_try_it", std::move(payload), std::make_shared<FakeHost>()).call;
}

// Turns success into the text "(decoded)", so one table can hold payloads that decode beside ones
// that fail. The decoded values are dropped.
template <class ArgSpec> std::string decode_error(const Json &payload, const ArgSpec &package) {
  CommandCall call = call_with(payload);
  auto decoded = decode(call, package);
  return decoded ? std::string("(decoded)") : decoded.error().message;
}

TEST(ArgumentReader, RefusesMissingNullAndIllTypedValuesWithTheirTexts) {
  struct Case {
    const char *payload;
    std::string error;
  };
  // An absent key and a null are different errors: the first is "missing", the second an ill-typed
  // value. A payload that is an array has no keys, so it counts as missing too. Neither "true" nor
  // 1 is converted to a boolean.
  const Case bool_cases[] = {
      {R"({})", "command set_try_it is missing its argument open"},
      {R"({"other": true})", "command set_try_it is missing its argument open"},
      {R"([true])", "command set_try_it is missing its argument open"},
      {R"({"open": null})",
       "invalid argument open of command set_try_it: expected a boolean, got null"},
      {R"({"open": "true"})",
       "invalid argument open of command set_try_it: expected a boolean, got a text"},
      {R"({"open": 1})",
       "invalid argument open of command set_try_it: expected a boolean, got a whole number"},
  };
  for (const Case &c : bool_cases) {
    EXPECT_EQ(decode_error(Json::parse(c.payload), Arg<bool>{"open"}), c.error) << c.payload;
  }

  // Each row is decoded as a different integer type, so the rows are used by index instead of in a
  // loop. The range in the message comes from the type asked for: 4294967296 is too large for 32
  // signed bits, and -1 is below the lower bound 0 of an unsigned type.
  const Case number_cases[] = {
      {R"({"n": 1.5})",
       "invalid argument n of command set_try_it: expected a whole number, got a fractional "
       "number"},
      {R"({"n": 4294967296})", "invalid argument n of command set_try_it: expected a whole "
                               "number from -2147483648 to 2147483647, got 4294967296"},
      {R"({"n": -1})", "invalid argument n of command set_try_it: expected a whole "
                       "number from 0 to 4294967295, got -1"},
  };
  EXPECT_EQ(decode_error(Json::parse(number_cases[0].payload), Arg<std::int64_t>{"n"}),
            number_cases[0].error);
  EXPECT_EQ(decode_error(Json::parse(number_cases[1].payload), Arg<std::int32_t>{"n"}),
            number_cases[1].error);
  EXPECT_EQ(decode_error(Json::parse(number_cases[2].payload), Arg<std::uint32_t>{"n"}),
            number_cases[2].error);
  // This is the largest unsigned 64-bit value, which the parser can hold but std::int64_t cannot.
  // The range must be checked before converting, or the value would wrap to -1.
  EXPECT_EQ(decode_error(Json::parse(R"({"n": 18446744073709551615})"), Arg<std::int64_t>{"n"}),
            "invalid argument n of command set_try_it: expected a whole number from "
            "-9223372036854775808 to 9223372036854775807, got 18446744073709551615");

  // Elements are counted from 0, so the text in second place is reported as element 1.
  EXPECT_EQ(
      decode_error(Json::parse(R"({"ids": [1, "2"]})"), Arg<std::vector<std::int64_t>>{"ids"}),
      "invalid argument ids of command set_try_it: element 1: expected a whole number, "
      "got a text");
}

TEST(ArgumentReader, DecodesPresentOptionalAndExtraKeys) {
  CommandCall call = call_with(Json::parse(
      R"({"noteId": 42, "title": "Weekly", "ratio": 2, "ids": [3, 4], "extra": {"x": 1},
          "gone": null})"));
  // Results come back as a tuple in the order of the specs. The whole number 2 is accepted for a
  // double, the unlisted key "extra" is ignored, and noteId is read twice, which works because
  // reading a key does not use it up.
  auto decoded =
      decode(call, Arg<std::int64_t>{"noteId"}, Arg<std::string>{"title"}, Arg<double>{"ratio"},
             Arg<std::vector<std::int64_t>>{"ids"}, OptArg<std::string>{"missing"},
             OptArg<std::string>{"gone"}, OptArg<std::int64_t>{"noteId"});
  ASSERT_TRUE(decoded) << decoded.error().message;
  auto [id, title, ratio, ids, missing, gone, again] = *decoded;
  EXPECT_EQ(id, 42);
  EXPECT_EQ(title, "Weekly");
  EXPECT_EQ(ratio, 2.0);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4}));
  // For an optional argument an absent key and an explicit null both give an empty optional.
  EXPECT_FALSE(missing.has_value());
  EXPECT_FALSE(gone.has_value());
  EXPECT_EQ(again, 42);

  // Optional excuses absence only; a value that is present with the wrong type is still refused.
  EXPECT_EQ(decode_error(Json::parse(R"({"gone": 5})"), OptArg<std::string>{"gone"}),
            "invalid argument gone of command set_try_it: expected a text, got a whole number");
}

struct Span {
  std::int64_t start = 0;
  std::optional<std::string> label;
};

} // namespace

// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first use
// of Arg with Span.
template <> struct ArgDecoder<Span> {
  static Result<Span> decode(const Json &value) {
    auto start = decode_field<std::int64_t>(value, "startMs");
    // The error goes up unchanged and the callers put the path in front. For a label of 3 this
    // decoder gives "field label: expected a text, got a whole number"; the list adds "element 0:
    // " and the argument reader adds the argument and command names.
    if (!start) return tl::unexpected(start.error());
    auto label = decode_optional_field<std::string>(value, "label");
    if (!label) return tl::unexpected(label.error());
    return Span{.start = *start, .label = *label};
  }
};

namespace {

TEST(ArgumentReader, DecodesRecordsFieldByField) {
  struct Case {
    const char *payload;
    std::string error;
  };
  const Case cases[] = {
      {R"({"spans": [{"startMs": 1}, {"startMs": 2, "label": "b"}]})", "(decoded)"},
      {R"({"spans": [{"startMs": 1}, {"label": "b"}]})",
       "invalid argument spans of command set_try_it: element 1: missing field startMs"},
      {R"({"spans": [{"startMs": 1, "label": 3}]})",
       "invalid argument spans of command set_try_it: element 0: field label: expected a text, "
       "got a whole number"},
      {R"({"spans": ["x"]})",
       "invalid argument spans of command set_try_it: element 0: expected an object, got a text"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(decode_error(Json::parse(c.payload), Arg<std::vector<Span>>{"spans"}), c.error)
        << c.payload;
  }
}

TEST(ArgumentReader, ReportsOnlyTheFirstFailureInDeclarationOrder) {
  CommandCall call = call_with(Json::parse(R"({"b": "no", "a": "no"})"));
  // All three specs would fail, since both values are texts and no int state is registered. Only
  // the first one listed is reported, so the order of specs in a handler decides which error a
  // page sees.
  auto decoded = decode(call, Arg<bool>{"a"}, Arg<bool>{"b"}, StateOf<int>{"missing"});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message,
            "invalid argument a of command set_try_it: expected a boolean, got a text");
}

TEST(StateLookup, FindsRegisteredStatesByTypeAndNamesTheMissingOne) {
  auto host = std::make_shared<FakeHost>();
  host->states().emplace<std::string>("held");
  CommandCall call = make_call("bookmark_notes_recording", host).call;
  auto found = decode(call, StateOf<std::string>{"text"}, AppHandle{});
  ASSERT_TRUE(found);
  // The state was registered without a name and is found by its type; "text" would only show up in
  // an error message.
  EXPECT_EQ(*std::get<0>(*found), "held");
  EXPECT_EQ(std::get<1>(*found), host);

  auto missing = decode(call, StateOf<int>{"tx"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "command bookmark_notes_recording needs the state tx, which is not registered");
}

TEST(Answers, SerialiseResultsAndRejections) {
  struct Case {
    Outcome outcome;
    bool ok;
    std::string json;
  };
  // Object keys come out sorted, so note_id precedes totalWords although it was added second. A
  // refusal text becomes a JSON string, while an object given as the error stays an object, so a
  // page can read its code.
  const Case cases[] = {
      {Json(nullptr), true, "null"},
      {Json(true), true, "true"},
      {Json(false), true, "false"},
      {Json{{"totalWords", 3}, {"note_id", 7}}, true, R"({"note_id":7,"totalWords":3})"},
      {Json(std::string(300, 'a')), true, "\"" + std::string(300, 'a') + "\""},
      {refuse("Stop the recording first"), false, R"("Stop the recording first")"},
      {tl::unexpected(Json{{"code", "WRONG_CODE"}}), false, R"({"code":"WRONG_CODE"})"},
  };
  for (const Case &c : cases) {
    auto test = make_call("x", nullptr);
    answer(test.call.reply, c.outcome);
    ASSERT_TRUE(test.slot->answer.has_value());
    EXPECT_EQ(test.slot->answer->ok, c.ok) << c.json;
    EXPECT_EQ(test.slot->answer->json, c.json);
  }
}

TEST(Answers, ResultThatCannotBeSerialisedRejectsWithTheSerialisersMessage) {
  auto test = make_call("x", nullptr);
  // The byte 0xff cannot occur in valid UTF-8, so serialising throws. That must become a rejection
  // whose own text is valid JSON, or the parse below would throw.
  answer(test.call.reply, Outcome(Json{{"name", std::string("bad \xff byte")}}));
  ASSERT_TRUE(test.slot->answer.has_value());
  EXPECT_FALSE(test.slot->answer->ok);
  Json message = Json::parse(test.slot->answer->json);
  ASSERT_TRUE(message.is_string());
  EXPECT_NE(message.get<std::string>().find("invalid UTF-8"), std::string::npos);
}

TEST(Answers, OneCallGetsOneAnswer) {
  auto test = make_call("x", nullptr);
  test.call.reply.resolve("1");
  // The first answer wins. If this second one reached the closure, it would overwrite the slot
  // with "late".
  test.call.reply.reject("\"late\"");
  EXPECT_TRUE(test.call.reply.answered());
  EXPECT_EQ(test.slot->answer->json, "1");
}

TEST(Handlers, BodyDoesNotRunAfterADecodingFailure) {
  bool ran = false;
  auto test = make_call("set_try_it", Json::parse(R"({"open": "yes"})"), nullptr);
  run_at_once(
      std::move(test.call),
      [&](bool) {
        ran = true;
        return done();
      },
      Arg<bool>{"open"});
  // The flag is captured by reference, so it would show a body that was called despite the
  // undecodable argument.
  EXPECT_FALSE(ran);
  ASSERT_TRUE(test.slot->answer.has_value());
  EXPECT_FALSE(test.slot->answer->ok);
}

TEST(Handlers, TaskRunsOffTheCallingThreadAndItsResultComesBack) {
  auto test = make_call("x", Json::parse(R"({"limit": 5})"), nullptr);
  auto slot = test.slot;
  std::thread::id body_thread;
  run_as_task(
      std::move(test.call),
      [&body_thread](std::int64_t limit) -> Outcome {
        body_thread = std::this_thread::get_id();
        return Json{{"limit", limit}};
      },
      Arg<std::int64_t>{"limit"});
  // Waiting comes before body_thread is read: the task writes it before it answers, and the slot's
  // mutex makes that write visible here.
  std::optional<Answer> answer = slot->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, R"({"limit":5})");
  EXPECT_NE(body_thread, std::this_thread::get_id());
  // The answer is sent from the thread that ran the body and is not passed back to the calling
  // thread first.
  EXPECT_EQ(body_thread, slot->thread);
}

// A throwing body is a panic of its command: reported, and the call rejected with its text.
TEST(Handlers, ThrowingBodyRejectsTheCallInsteadOfCrashing) {
  std::mutex mutex;
  std::vector<PanicReport> reports;
  // The hook can be called from the task's thread as well as from this one, so the list needs its
  // own mutex.
  PanicHook previous = set_panic_hook([&](const PanicReport &report) {
    std::lock_guard lock(mutex);
    reports.push_back(report);
  });
  auto thrower = []() -> Outcome { throw std::runtime_error("database is locked"); };

  auto at_once = make_call("get_participants", nullptr);
  run_at_once(std::move(at_once.call), thrower);
  auto task = make_call("list_notes", nullptr);
  auto task_slot = task.slot;
  run_as_task(std::move(task.call), thrower);

  // One wait serves both calls: the at-once answer is already in its slot and returns immediately,
  // while the task's may still be on its way.
  for (auto *slot : {at_once.slot.get(), task_slot.get()}) {
    std::optional<Answer> answer = slot->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->json, R"("database is locked")");
  }
  // The hook refers to locals of this test, so the previous one is put back before they go out of
  // scope.
  set_panic_hook(std::move(previous));
  std::lock_guard lock(mutex);
  // The order is fixed because the at-once body has thrown and been reported before the task
  // starts. A panic also has to be reported before its call is rejected, since the list is read as
  // soon as both answers are in.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].where, "command get_participants");
  EXPECT_EQ(reports[1].where, "command list_notes");
  EXPECT_EQ(reports[1].message, "database is locked");
}

} // namespace
} // namespace tessaly::commands
