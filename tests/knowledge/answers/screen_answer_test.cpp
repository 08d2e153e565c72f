// Screen answers against the loopback cloud over a real "notes.db": the streamed lines as they
// arrive piece by piece, the fall-back to the POST route, the refusals and failures, a run
// stopped mid-stream, the stored answer, and what the log never holds.
#include "src/cloud/metrics/metric_sink.h"
#include "src/knowledge/answers/screen_answer.h"
#include "src/store/notes/notes.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waited_list.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaly::knowledge::answers {
namespace {

using tessaly::testing::ScriptedReply;

// The fixture joins this to the loopback base URL in stream_address(), and the tests script their
// streamed replies under the same path, so both uses have to keep reading this one constant.
constexpr std::string_view kStreamPath = "/screen/stream";
// One complete closing line, line feed included. AStreamWithoutAReadableDoneLineFails cuts off the
// last character to get an unterminated line, so exactly one line feed has to stay at the very
// end.
constexpr std::string_view kDone = R"({"done":{"problem":"P","formattedAnswer":"A"}})"
                                   "\n";

// The texts the answer handed to the page.
using Texts = tessaly::testing::WaitedList<std::string>;

// The body goes out as separate pieces, which lets a test hang a before_piece hook on the reply
// and hold back, or refuse, a given piece. Line ends need not fall on piece ends.
ScriptedReply stream_of(std::vector<std::string> pieces, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.content_type = "application/x-ndjson";
  reply.pieces = std::move(pieces);
  return reply;
}

// A reply with a single whole body, used for the POST route and also for the stream route when
// only its status matters.
ScriptedReply json_reply(std::string body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Each test scripts replies on `cloud`, calls ask() or ask_stream(), and then compares three
// things: the returned entry, the texts collected in `texts`, and the rows that stored() reads
// back. The requests kept by `cloud` show which route was used.
struct ScreenAnswer : ::testing::Test {
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::unique_ptr<store::NotesStore> store;
  // Declared after `cloud`, so it is destroyed before it: members go in reverse order, and the
  // client never outlives the server it points at. FailuresBeforeAnyAnswer replaces it with a
  // client for a closed port.
  std::unique_ptr<cloud::api::Api> api;
  // Set by SetUp from the inserted note. A question that leaves its own id at 0 gets this one in
  // ask().
  std::int64_t note_id = 0;
  // The run every ask() starts as. It must differ from 0 and from 4, which
  // ARunThatIsNoLongerCurrentStopsMidStream stores to stand for a cancel and for a newer run.
  std::uint64_t run = 3;
  ScreenRun screen_run;
  // Grows over all the calls within one test and is not cleared by ask(), so a test that asks
  // several times has to count from the length it found.
  Texts texts;

  void SetUp() override {
    auto memory = store::open_in_memory_notes_db();
    ASSERT_TRUE(memory);
    store = std::make_unique<store::NotesStore>(std::move(*memory));
    // The store is built on an in-memory connection first and only then opens the file in the
    // temporary directory, so the order of these two steps matters.
    ASSERT_TRUE(store::open_notes_file(*store, (dir / "notes.db").string()));
    auto client = cloud::api::new_api_at(cloud.base_url(), stream_address());
    ASSERT_TRUE(client);
    api = std::make_unique<cloud::api::Api>(std::move(*client));
    // With the switch off both routes end in "Cloud is disabled" before any request, as
    // FailuresBeforeAnyAnswer checks, so the other tests need it on.
    cloud::api::set_cloud_enabled(*api, true);
    // The note is inserted through the locked connection, the same way stored() reads. The lock
    // object goes out of scope when SetUp returns, before a test asks anything.
    auto locked = store->lock();
    auto id = store::insert_note(locked.db(), "Standup", 1'000);
    ASSERT_TRUE(id);
    note_id = *id;
  }

  std::string stream_address() const { return cloud.base_url() + std::string(kStreamPath); }

  // An empty address selects the POST route, and stream_address() the streamed one. The default
  // question has no screenshots, facts or instructions, which is enough for tests that only look
  // at the reply.
  Result<store::AnswerEntry> ask(std::string address, ScreenQuestion question = {}) {
    // Only a zero id is filled in, so a test can still name a note that does not exist, as
    // FailuresBeforeAnyAnswer does with note_id + 100.
    if (question.note_id == 0) question.note_id = note_id;
    // Makes the run current again on each call. Without this the second round of
    // ARunThatIsNoLongerCurrentStopsMidStream would start with the replaced run and stop before
    // showing a text.
    screen_run.current.store(run);
    // The text arrives as a view and is copied into a string, because the list is read after the
    // call has returned.
    ScreenProgress progress{
        .on_text = [this](std::string_view text) { texts.add(std::string(text)); },
        .still_current = [this] { return screen_run.is_current(run); }};
    return answer_from_screen(*store, cloud::api::CloudCall{*api, "token-1"}, address, question,
                              progress);
  }
  // `cut`: the connection is closed after the first piece.
  Result<store::AnswerEntry> ask_stream(std::vector<std::string> pieces, bool cut = false) {
    auto reply = stream_of(std::move(pieces));
    // The hook returns true for piece 0 and false for piece 1, which ends the connection there. A
    // cut reply therefore needs at least two pieces, and the second is never sent.
    if (cut) reply.before_piece = [](std::size_t index) { return index == 0; };
    cloud.reply("POST", std::string(kStreamPath), reply);
    return ask(stream_address());
  }

  // Reads the note's answers back from the database, so a test sees what was really saved and not
  // only what was returned. A failed load is recorded with EXPECT, since gtest's ASSERT macros
  // cannot be used in a function that returns a value, and the caller then gets an empty list.
  std::vector<store::AnswerEntry> stored() {
    auto locked = store->lock();
    auto answers = store::load_answers(locked.db(), note_id);
    EXPECT_TRUE(answers);
    return answers.value_or(std::vector<store::AnswerEntry>{});
  }
};

TEST_F(ScreenAnswer, WithoutAStreamAddressThePostRouteAnswersAndTheAnswerIsStored) {
  // The blanks around the object and the unknown member "extra" have to be accepted. The \n stands
  // in a raw string, so it is a JSON escape on the wire and becomes a real line feed in the
  // expected answer.
  cloud.reply("POST", std::string(kScreenAnalyzePath),
              json_reply(R"( {"problem":"Why does the build fail?","formattedAnswer":"Add the)"
                         R"( flag.\n","extra":1} )"));
  // The time goes only into the stored entry, while the screenshot and the facts go only into the
  // request body, as the two comparisons below show.
  auto entry = ask("", {.screenshots = {"aGVsbG8="}, .asked_ms = 61'000, .facts = "F"});
  ASSERT_TRUE(entry) << entry.error().message;

  const store::AnswerEntry expected{.asked_ms = 61'000,
                                    .speaker = "You",
                                    .question = "Screen: Why does the build fail?",
                                    .answer = "Add the flag.\n",
                                    .sources = {},
                                    .mode = "screen"};
  EXPECT_EQ(*entry, expected);
  // The entry handed back and the one row in the database must be equal, so a caller can show the
  // result without loading it again.
  EXPECT_EQ(stored(), std::vector{expected});
  // The POST route delivers its answer in one go and reports no partial text.
  EXPECT_TRUE(texts.all().empty());

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kScreenAnalyzePath);
  EXPECT_EQ(requests[0].body, R"({"screenshots":["aGVsbG8="],"facts":"F"})");
  // The note travels in a header here, not in the body. The streamed request carries no such
  // header.
  EXPECT_EQ(requests[0].header("X-Note-Id"), std::to_string(note_id));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
}

// Two lines in one piece, a reset, and a line split over two pieces parsed once, when its line
// feed arrives (the second piece is held back until the first line has been shown).
TEST_F(ScreenAnswer, StreamedLinesReachThePageAsTheyArriveAndTheDoneLineIsStored) {
  // The second piece also holds lines that must be passed over without ending the answer: an
  // unknown member, text that is not JSON, an empty line and a "text" that is a number. The line
  // after the closing one must not be shown.
  auto reply = stream_of({"{\"text\":\"Hel\"}\n{\"text\":\"lo\"}\n{\"reset\":true}\n{\"tex",
                          "t\":\"Fix it\"}\n{\"other\":1}\nnot json\n\n{\"text\":5}\n" +
                              std::string(kDone) + "{\"text\":\"after the end\"}\n"});
  // The first piece completes three lines, which give the three texts "Hel", "Hello" and "". A
  // reader that waited for the whole body would never produce them, because the second piece is
  // only released once they are there.
  reply.before_piece = [this](std::size_t index) { return index == 0 || texts.wait_for(3); };
  cloud.reply("POST", std::string(kStreamPath), reply);

  auto entry = ask(stream_address());
  ASSERT_TRUE(entry) << entry.error().message;
  // The page gets the whole text so far, not the increment: "Hel", then "Hel" + "lo", then the
  // empty text after the reset, then "Fix it" built up from nothing. The malformed lines add no
  // entry.
  EXPECT_EQ(texts.all(), (std::vector<std::string>{"Hel", "Hello", "", "Fix it"}));
  EXPECT_EQ(entry->question, "Screen: P");
  EXPECT_EQ(entry->answer, "A");
  EXPECT_EQ(stored().size(), 1u);

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kStreamPath);
  // Facts that are not set are still written, as null, while instructions that are not set leave
  // no member at all.
  EXPECT_EQ(requests[0].body, R"({"screenshots":[],"facts":null})");
  // By the AWS signing convention this header carries the SHA-256 of the payload, so the expected
  // digest belongs to the exact body above. A change in how the body is written, even in spacing,
  // changes it too.
  EXPECT_EQ(requests[0].header("x-amz-content-sha256"),
            "59bf9011ea4b2bcad3ec49aeaae50cc425c197b0cc8b2904d41a509c1aadd720");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("X-Note-Id"));
}

// Only a status other than 200, 400 and 401 sends the same body on to the POST route.
TEST_F(ScreenAnswer, TheStreamStatusDecidesBetweenTheAnswerARefusalAndThePostRoute) {
  // `posted` tells whether the POST route must be asked after the stream route has answered with
  // `status`.
  struct Case {
    int status;
    bool posted;
  };
  for (const Case &c :
       {Case{503, true}, Case{500, true}, Case{404, true}, Case{401, false}, Case{400, false}}) {
    SCOPED_TRACE(c.status);
    // The server keeps its requests from one case to the next. Without clearing them the check for
    // exactly one POST, and the one for none, would count earlier cases.
    cloud.clear_requests();
    // Both routes are scripted in every case, so a missing POST request means the code chose not
    // to send it, not that nothing would have answered.
    cloud.reply("POST", std::string(kStreamPath), json_reply("{}", c.status));
    cloud.reply("POST", std::string(kScreenAnalyzePath),
                json_reply(R"({"problem":"P","formattedAnswer":"A"})"));
    // The blanks around the instructions are there to show the trimming: "  short  " has to arrive
    // as "short" on both routes.
    auto entry = ask(stream_address(), {.facts = "F", .instructions = "  short  "});
    const auto posted = cloud.requests_to(std::string(kScreenAnalyzePath));
    if (c.posted) {
      ASSERT_TRUE(entry) << entry.error().message;
      ASSERT_EQ(posted.size(), 1u);
      // Comparing the two bodies with each other, besides the fixed text, pins that the fall-back
      // repeats the request and does not build a different one.
      EXPECT_EQ(posted[0].body, cloud.requests_to(std::string(kStreamPath)).at(0).body);
      EXPECT_EQ(posted[0].body, R"({"screenshots":[],"facts":"F","instructions":"short"})");
      EXPECT_EQ(posted[0].header("X-Note-Id"), std::to_string(note_id));
    } else {
      ASSERT_FALSE(entry);
      EXPECT_EQ(entry.error().message, kScreenFailed);
      EXPECT_TRUE(posted.empty());
    }
  }
}

TEST_F(ScreenAnswer, AStreamWithoutAReadableDoneLineFails) {
  // The reporter captures nothing and stays set when this test ends, so the list and its mutex
  // need static storage to be reachable from it and to outlive the test body.
  static std::mutex lock;
  static std::vector<cloud::Metric> reported;
  cloud::set_metric_reporter([](const cloud::Metric &metric) {
    std::lock_guard hold(lock);
    reported.push_back(metric);
  });
  // `error` is the exact message expected. `reported` says whether one metric must have been sent,
  // and `cut` closes the connection after the first piece.
  struct Case {
    std::vector<std::string> pieces;
    std::string error;
    bool reported;
    bool cut = false;
  };
  // An error line ends the answer even though a good closing line follows, and it is the only case
  // that reports a metric. A closing line with a bad content fails with the reader's own message.
  // In the last case the pair is read by position, so "P" is the problem and 7 is the
  // formattedAnswer of the wrong type.
  const std::vector<Case> cases = {
      // A broken body's last line counts for nothing, even when it would read as the answer.
      {{"{\"text\":\"Hel\"}\n" + std::string(kDone.substr(0, kDone.size() - 1)), "unsent"},
       std::string(kScreenFailed),
       false,
       true},
      {{"{\"text\":\"Hel\"}\n", "{\"text\":\"lo\"}\n"}, std::string(kScreenFailed), false},
      {{"{\"text\":\"Hel\"}\n{\"error\":\"model overloaded\"}\n", std::string(kDone)},
       std::string(kScreenFailed),
       true},
      {{R"({"done":{"problem":"P"}})"
        "\n"},
       "missing field `formattedAnswer`",
       false},
      {{R"({"done":{"problem":"P","formattedAnswer":"A","problem":"Q"}})"
        "\n"},
       "duplicate member \"problem\"",
       false},
      {{R"({"done":["P",7]})"
        "\n"},
       "invalid type: number, expected a string for `formattedAnswer`",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pieces.front());
    {
      // The block releases the mutex before the question is asked. The reporter takes the same
      // mutex and it is not recursive, so holding it across the call could block forever.
      std::lock_guard hold(lock);
      reported.clear();
    }
    auto entry = ask_stream(c.pieces, c.cut);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message, c.error);
    std::lock_guard hold(lock);
    ASSERT_EQ(reported.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(std::get<cloud::metric::AppError>(reported[0]).kind,
                cloud::MetricStage::ScreenAnswer);
    }
  }
  EXPECT_TRUE(stored().empty());
  // Once the stream has answered with 200, a broken or unreadable body is a failure and is not
  // retried on the POST route.
  EXPECT_TRUE(cloud.requests_to(std::string(kScreenAnalyzePath)).empty());
}

// A service that closes the body right after its last line, without a line feed, still gave
// its answer.
TEST_F(ScreenAnswer, AFinalDoneLineWithoutALineFeedIsRead) {
  // This differs from the cut case above only in how the body ends: here it is complete, so the
  // rest after the last line feed counts as a line.
  auto entry =
      ask_stream({"{\"text\":\"A\"}\n", R"({"done":{"problem":"P","formattedAnswer":"A"}})"});
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->question, "Screen: P");
  EXPECT_EQ(stored().size(), 1u);
}

// A line that never ends is not kept growing: past the cap the answer fails, though the
// stream would have ended with a good answer.
TEST_F(ScreenAnswer, ALineLongerThanTheCapEndsTheAnswer) {
  tessaly::testing::LogCapture log;
  // The cap is 1048576 bytes, which is 16 pieces of 65536. The seventeenth brings the line to
  // 1114112 bytes, past the cap, with no line feed so far.
  std::vector<std::string> pieces(17, std::string(64 * 1024, 'x'));
  // The line feed and the good closing line make sure the failure comes from the length alone: a
  // reader without a cap would skip the long line and return an answer.
  pieces.push_back("\n" + std::string(kDone));
  auto entry = ask_stream(pieces);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message, kScreenFailed);
  EXPECT_TRUE(log.contains("answers: screen stream line longer than 1048576 bytes"));
  EXPECT_TRUE(stored().empty());
}

// A newer run, and a cancel (run 0), stop the running answer at its next check: the second
// piece is held back until the first text was shown and the run changed.
TEST_F(ScreenAnswer, ARunThatIsNoLongerCurrentStopsMidStream) {
  for (std::uint64_t replaced_by : {std::uint64_t{4}, std::uint64_t{0}}) {
    SCOPED_TRACE(replaced_by);
    // Texts of the first round are still in the list in the second, so the wait has to ask for one
    // more than were there before: 1 in the first round, 2 in the second.
    const std::size_t shown_before = texts.all().size();
    // The second piece holds both a further text and a full answer, so a missed check would show
    // up either as "Hello" in the list or as a stored answer.
    auto reply = stream_of({"{\"text\":\"Hel\"}\n", "{\"text\":\"lo\"}\n" + std::string(kDone)});
    reply.before_piece = [this, shown_before, replaced_by](std::size_t index) {
      if (index == 0) return true;
      // Waiting comes before the change of run. The other way round, the answer could stop before
      // "Hel" was shown and the check of the last text would fail.
      const bool shown = texts.wait_for(shown_before + 1);
      screen_run.current.store(replaced_by);
      return shown;
    };
    cloud.reply("POST", std::string(kStreamPath), reply);
    auto entry = ask(stream_address());
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message, kScreenStopped);
    // The last text is still "Hel", so the second piece was dropped before its text could be added
    // to it.
    EXPECT_EQ(texts.all().back(), "Hel");
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(ScreenAnswer, FailuresBeforeAnyAnswer) {
  // Unknown note: nothing is asked.
  auto unknown = ask(stream_address(), {.note_id = note_id + 100});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "No such note");
  EXPECT_TRUE(cloud.requests().empty());

  // The Cloud switch off: no request on either route.
  cloud::api::set_cloud_enabled(*api, false);
  // The empty address is the POST route, so the loop shows that the switch holds for both routes
  // and not only for the streamed one.
  for (const std::string &address : {stream_address(), std::string()}) {
    auto off = ask(address);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message, "Cloud is disabled");
  }
  EXPECT_TRUE(cloud.requests().empty());

  // Nothing listens: offline on either route.
  auto closed = cloud::api::new_api_at("http://127.0.0.1:1", "http://127.0.0.1:1/stream");
  ASSERT_TRUE(closed);
  api = std::make_unique<cloud::api::Api>(std::move(*closed));
  // Switched on explicitly, so that the failures below can only come from the connection and not
  // from the switch tested above.
  cloud::api::set_cloud_enabled(*api, true);
  for (const std::string &address : {std::string("http://127.0.0.1:1/stream"), std::string()}) {
    auto offline = ask(address);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message, kScreenOffline);
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(ScreenAnswer, PostRouteFailuresAreTheOneTextForTheUser) {
  // Three refusals and two replies with status 200 that cannot be used: one lacks a field and one
  // is not JSON. Unlike a bad closing line of a stream, whose reader message is returned, all of
  // these give the same text.
  for (const auto &reply : {json_reply("{}", 401), json_reply("{}", 403), json_reply("{}", 500),
                            json_reply(R"({"problem":"P"})"), json_reply("not json")}) {
    SCOPED_TRACE(reply.status);
    cloud.reply("POST", std::string(kScreenAnalyzePath), reply);
    auto entry = ask("");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message, kScreenFailed);
  }
  EXPECT_TRUE(stored().empty());
}

// The log of a streamed answer, of a failed one and of an unreadable POST reply names neither
// the token, the screenshots, the facts, the question nor the answer.
TEST_F(ScreenAnswer, TheLogHoldsNoTokenScreenshotOrAnswerText) {
  tessaly::testing::LogCapture log;
  // Every value is a distinct marker, so a plain search of the log finds a leak and tells which
  // field it came from.
  const ScreenQuestion question{.screenshots = {"SCREENSHOT-BYTES"},
                                .facts = "FACT-TEXT",
                                .instructions = "INSTRUCTION-TEXT"};
  cloud.reply("POST", std::string(kStreamPath),
              stream_of({"{\"text\":\"ANSWER-TEXT\"}\n",
                         R"({"done":{"problem":"PROBLEM-TEXT","formattedAnswer":"ANSWER-TEXT"}})"
                         "\n"}));
  ASSERT_TRUE(ask(stream_address(), question));
  // From here the stream route only refuses, so each further question goes on to the POST route
  // and meets the unreadable bodies below.
  cloud.reply("POST", std::string(kStreamPath), json_reply("{}", 503));
  // The first body is valid JSON with an answer of the wrong type, the second breaks off right at
  // the answer text. An error message that quoted the input near the problem would leak in either
  // case.
  for (const char *body : {R"({"problem":"PROBLEM-TEXT","formattedAnswer":["ANSWER-TEXT"]})",
                           R"({"problem":"PROBLEM-TEXT", ANSWER-TEXT)"}) {
    cloud.reply("POST", std::string(kScreenAnalyzePath), json_reply(body));
    EXPECT_FALSE(ask(stream_address(), question));
  }
  // These lines must be present, which also proves that the log was captured. Without them the
  // search below would pass on an empty log.
  EXPECT_TRUE(log.contains("answers: screen answer first text Some("));
  EXPECT_TRUE(log.contains("answers: screen stream unavailable (503), using the POST route"));
  EXPECT_TRUE(log.contains("answers: screen analysis failed: bad reply from /v1/screen/analyze"));
  const std::string all = log.all();
  for (const char *secret :
       {"token-1", "SCREENSHOT", "FACT-TEXT", "INSTRUCTION-TEXT", "PROBLEM-TEXT", "ANSWER-TEXT"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

// The object form ignores member order and unknown members, and the pair form is read by position.
// Messages may name fields and types, but never the values.
TEST(ScreenReplyText, ReadsAnObjectOrAPairAndNamesNoContentInItsErrors) {
  struct Case {
    std::string text;
    std::optional<ScreenReply> reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"formattedAnswer":"A","problem":"P","x":[1]})", ScreenReply{"P", "A"}, ""},
      {R"( ["P","A"] )", ScreenReply{"P", "A"}, ""},
      {R"(["P"])", std::nullopt, "invalid length 1, expected struct ScreenReply with 2 elements"},
      {R"({"problem":"P","formattedAnswer":"A","formattedAnswer":"B"})", std::nullopt,
       "duplicate member \"formattedAnswer\""},
      {R"({"problem":"SECRET"})", std::nullopt, "missing field `formattedAnswer`"},
      {R"({"problem":"SECRET","formattedAnswer":null})", std::nullopt,
       "invalid type: null, expected a string for `formattedAnswer`"},
      {R"("SECRET")", std::nullopt, "invalid type: string, expected struct ScreenReply"},
      {R"({"problem":"SECRET" x)", std::nullopt, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_screen_reply(c.text);
    if (c.reply) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.reply);
      continue;
    }
    ASSERT_FALSE(got);
    // An empty `error` leaves the wording open. That case, broken JSON, only has to fail without
    // quoting the content.
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().message, c.error);
    }
    EXPECT_EQ(got.error().message.find("SECRET"), std::string::npos) << got.error().message;
  }
}

// The three cases keep apart facts that are not set (null), empty facts ("") and facts with blanks
// around them, which are sent unchanged. Instructions are trimmed, and left out when nothing
// remains.
TEST(ScreenBody, FactsAreAlwaysSentAndBlankInstructionsNever) {
  struct Case {
    std::optional<std::string> facts, instructions;
    std::string body;
  };
  for (const Case &c : {
           Case{std::nullopt, std::nullopt, R"({"screenshots":["a","b"],"facts":null})"},
           Case{"", " \t\n ", R"({"screenshots":["a","b"],"facts":""})"},
           Case{" F ", " be brief ",
                R"({"screenshots":["a","b"],"facts":" F ","instructions":"be brief"})"},
       }) {
    EXPECT_EQ(write_screen_body(
                  {.screenshots = {"a", "b"}, .facts = c.facts, .instructions = c.instructions}),
              c.body);
  }
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace tessaly::knowledge::answers
