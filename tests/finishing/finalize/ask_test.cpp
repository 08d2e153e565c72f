// Questions about one note against the loopback cloud: what the catch-up and a question send,
// the refusals made before anything is sent, the sentences for each failure and the strict
// reading of the replies.
#include "src/finishing/finalize/ask.h"

#include "src/store/notes/notes.h"
#include "src/store/notes/save_outputs.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

namespace tessaly::finishing {
namespace {

using testing::answer;
using testing::FinishingFixture;

// A fixture whose tests share one path: note_with seeds the store, a scripted reply waits at
// kAskPath, ask_about_note runs against `finisher`, and the recorded request is compared with what
// the user gets back. The reply has to be scripted before the question is asked, because the call
// returns with the answer already read.
struct Ask : FinishingFixture {
  // A cloud note holding exactly the given lines (start, end, text) of the microphone.
  std::int64_t
  note_with(const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> &lines,
            std::string mode = "cloud") {
    auto locked = store->lock();
    auto id = store::insert_note(locked.db(), "", 1'000);
    EXPECT_TRUE(id);
    EXPECT_TRUE(store::update_note_cleanup_mode(locked.db(), *id, mode));
    // The lines go in on the "mic" stream, which is why the bodies checked below name the speaker
    // "You".
    for (const auto &[start, end, text] : lines)
      EXPECT_TRUE(store::insert_segment(locked.db(), *id, "mic", start, end, text, 1.0f));
    return *id;
  }

  // Parses the request into ordered_json so that the key order on the wire survives for
  // comparison. EXPECT_EQ records a wrong count but doesn't stop, so the empty return keeps back()
  // off an empty list. Use it only while a single question has been sent.
  nlohmann::ordered_json only_body() {
    auto sent = cloud.requests_to(std::string(kAskPath));
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    return nlohmann::ordered_json::parse(sent.back().body);
  }
};

TEST_F(Ask, ACatchUpSendsTheLastFiveMinutesAndNoToDos) {
  // The latest line ends at 900'000, so five minutes back puts the cut at 600'000. A line counts
  // by its end: "long one" starts before the cut but ends at 650'000 and is kept, while "at the
  // cut" ends exactly at 600'000 and is dropped with "early".
  const auto note = note_with({{0, 500'000, "early"},
                               {550'000, 650'000, "long one"},
                               {590'000, 600'000, "at the cut"},
                               {800'000, 900'000, "latest"}});
  // The reply names to-do 5 although a catch-up sends none, so the id has to be gone from the
  // result.
  cloud.reply("POST", std::string(kAskPath), answer(R"({"answer":"You missed it","todos":[5]})"));

  // The first nullopt makes this a catch-up and the second means there are no facts. Both differ
  // from an empty string, as the next test shows.
  auto got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(answer_to_json(*got), R"({"answer":"You missed it","todos":[]})");

  const auto body = only_body();
  // The five keys are present even when their value is null or an empty list, and their order is
  // part of what is checked.
  std::vector<std::string> keys;
  for (const auto &[key, _] : body.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"question", "segments", "notes", "todos", "facts"}));
  EXPECT_EQ(body["question"], kCatchUpQuestion);
  ASSERT_EQ(body["segments"].size(), 2u);
  EXPECT_EQ(body["segments"][0]["text"], "long one");
  EXPECT_EQ(
      body["segments"][1].dump(),
      R"({"stream":"mic","start_ms":800000,"end_ms":900000,"text":"latest","speaker":"You"})");
  EXPECT_TRUE(body["notes"].is_null());
  EXPECT_EQ(body["todos"], nlohmann::ordered_json::array());
  EXPECT_TRUE(body["facts"].is_null());
  EXPECT_EQ(cloud.requests_to(std::string(kAskPath))[0].header("X-Note-Id"), std::to_string(note));
}

TEST_F(Ask, AQuestionSendsEverythingAndKeepsOnlyToDosItSent) {
  const auto note = note_with({{0, 1'000, "hello"}, {1'000, 2'000, "there"}});
  {
    auto locked = store->lock();
    // The saved output serves twice: its title comes back under "notes", and its action item
    // becomes the to-do row whose id is read below, as the database picks that id.
    store::NoteOutput output{.title = "Plan",
                             .type = "meeting",
                             .action_items = {{.text = "Send the deck", .owner = "Dana"}}};
    ASSERT_TRUE(store::save_note_output(locked.db(), note, output, "m", 1));
  }
  const auto todo =
      value<std::int64_t>("SELECT id FROM todos WHERE note_id = " + std::to_string(note));
  // The reply names the sent to-do twice, an id that was never sent and an unknown key. The filter
  // drops 99 and keeps both copies of the other, so it removes strangers but not duplicates.
  cloud.reply("POST", std::string(kAskPath),
              answer(fmt::format(R"({{"answer":"Dana","todos":[{0},99,{0}],"extra":1}})", todo)));

  // The blanks and line breaks around the question are trimmed before sending. The empty facts
  // string is passed on as "" and isn't turned into null.
  auto got = ask_about_note(*finisher, note, std::string(" \n who sends it? \n"), std::string());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->todos, (std::vector<std::int64_t>{todo, todo}));

  const auto body = only_body();
  EXPECT_EQ(body["question"], "who sends it?");
  EXPECT_EQ(body["segments"].size(), 2u);
  EXPECT_EQ(body["notes"]["title"], "Plan");
  ASSERT_EQ(body["todos"].size(), 1u);
  EXPECT_EQ(body["todos"][0]["id"], todo);
  EXPECT_EQ(body["facts"], "");

  // An empty question is a question, not a catch-up.
  cloud.reply("POST", std::string(kAskPath), answer(R"({"answer":"ok"})"));
  ASSERT_TRUE(ask_about_note(*finisher, note, std::string(), std::nullopt));
  // The first request is still recorded, so this one is at index 1 and only_body, which expects a
  // single request, can't be used.
  const auto empty =
      nlohmann::ordered_json::parse(cloud.requests_to(std::string(kAskPath))[1].body);
  EXPECT_EQ(empty["question"], "");
  EXPECT_EQ(empty["todos"].size(), 1u);
}

TEST_F(Ask, RefusalsComeBeforeAnythingIsSent) {
  const auto local = note_with({{0, 1'000, "hi"}}, "local_only");
  auto got = ask_about_note(*finisher, local, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "This note is kept as heard, so it can't be asked about.");
  got = ask_about_note(*finisher, 424242, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "No such note");

  // The body of a catch-up over one line is its fixed part plus the line's text.
  const auto fixed =
      write_ask_body({.question = std::string(kCatchUpQuestion),
                      .lines = {{.speaker = "You", .stream = "mic", .start_ms = 0, .end_ms = 1}}})
          .size();
  const auto at_limit = note_with({{0, 1, std::string(kMaxAskBodyBytes - fixed, 'a')}});
  const auto over = note_with({{0, 1, std::string(kMaxAskBodyBytes - fixed + 1, 'a')}});
  got = ask_about_note(*finisher, over, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "This note is too long to ask about.");
  // Checked before the permitted question below, so it covers the three refusals above.
  EXPECT_TRUE(cloud.requests_to(std::string(kAskPath)).empty());

  cloud.reply("POST", std::string(kAskPath), answer(R"({"answer":"ok"})"));
  EXPECT_TRUE(ask_about_note(*finisher, at_limit, std::nullopt, std::nullopt));
  // The limit is inclusive: a body of exactly kMaxAskBodyBytes is sent whole.
  EXPECT_EQ(cloud.requests_to(std::string(kAskPath))[0].body.size(), kMaxAskBodyBytes);
}

// The steps build on each other, since the switched-off cloud, the lost connection and the missing
// token are set in turn and not put back. A new step has to be placed with the state left by the
// earlier ones in mind.
TEST_F(Ask, EachFailureHasItsSentence) {
  const auto note = note_with({{0, 1'000, "hi"}});
  {
    cloud.reply("POST", std::string(kAskPath), answer("{}", 401));
    // Capturing starts before the question because both log lines are written while it runs: one
    // for the HTTP status and one for the sentence the user sees.
    tessaly::testing::LogCapture log;
    auto got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
    ASSERT_FALSE(got);
    // Asking again is no use until the user signs in again.
    EXPECT_EQ(got.error().message, kSessionEnded);
    EXPECT_EQ(got.error().kind, ErrorKind::SignedOut);
    EXPECT_EQ(log.count("notes: 401 Unauthorized from /v1/notes/ask"), 1u);
    EXPECT_EQ(log.count("notes: could not answer a question: Your session ended."), 1u);
  }
  // The status is a success, but the repeated key makes the reply unreadable. That gives the
  // general sentence and the Plain kind, not a sign-in or connection error.
  cloud.reply("POST", std::string(kAskPath), answer(R"({"answer":"a","answer":"b"})"));
  auto got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "The answer could not be generated. Try again.");
  EXPECT_EQ(got.error().kind, ErrorKind::Plain);

  cloud::api::set_cloud_enabled(*api, false);
  got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Cloud is disabled");

  go_offline();
  got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "No internet connection. Ask again when you're connected.");
  EXPECT_EQ(got.error().kind, ErrorKind::Offline);

  // Nothing here undoes go_offline, yet the sentence is about signing in, so a missing token is
  // reported ahead of a missing connection.
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  got = ask_about_note(*finisher, note, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Not authenticated");
  EXPECT_EQ(got.error().kind, ErrorKind::SignedOut);
}

TEST(AskReplies, AreReadStrictlyAndWhole) {
  struct Case {
    std::string body;
    // What read_answer and read_reply are expected to say about the same body. They part ways
    // where only the to-dos are bad.
    bool answer_ok, reply_ok;
  };
  // Unknown keys and trailing blanks are accepted; a repeated key, a missing answer, a surplus
  // array element or a second JSON value is not. A to-do of 1.5, or of 9223372036854775808, one
  // above the largest signed 64-bit number, fails read_answer but not read_reply. An array is read
  // by position, with the answer first and the to-dos optional.
  const std::vector<Case> cases = {
      {R"({"answer":"x"})", true, true},
      {R"({"answer":"x","todos":[1,2],"used":["a"],"other":{}})", true, true},
      {R"({"answer":"x","answer":"y"})", false, false},
      {R"({"todos":[1]})", false, false},
      {R"({"answer":"x","todos":[1.5]})", false, true},
      {R"({"answer":"x","todos":[9223372036854775808]})", false, true},
      {R"(["hi"])", true, true},
      {R"(["hi",[3],"more"])", false, false},
      {R"({"answer":"x"} {"answer":"y"})", false, false},
      {"{\"answer\":\"x\"}  \n", true, true},
      {R"({"answer":3})", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read_answer(c.body).has_value(), c.answer_ok) << c.body;
    EXPECT_EQ(read_reply(c.body).has_value(), c.reply_ok) << c.body;
  }
  // Negative ids are read as they stand, because checking ids against the to-dos that were sent is
  // ask_about_note's work.
  EXPECT_EQ(*read_answer(R"(["hi",[3,-4]])"), (Answer{"hi", {3, -4}}));
  EXPECT_EQ(*read_reply(R"(["hi"])"), (Reply{"hi", {}}));
  EXPECT_EQ(answer_to_json({"Hi", {3, -4}}), R"({"answer":"Hi","todos":[3,-4]})");
}

} // namespace
} // namespace tessaly::finishing
