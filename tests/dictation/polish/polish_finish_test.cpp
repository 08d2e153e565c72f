// The cloud polish inside a dictation, on the controller rig with the polish hooks over the
// loopback cloud: the whole text polished at the end, the batches sent while the user speaks and
// gathered at the end with their labels, the settings that keep the cloud out, the warm-up's
// spacing on the rig's clock, and what the history row and the kept polish hold.
#include "src/dictation/controller/steps.h"
#include "src/dictation/polish/polish_task.h"

#include "tests/dictation/fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;
using testing::ControllerRig;
namespace ev = dictation::dictation_event;

// The words of `text` after those of the batches, as the tidying side compares them.
std::optional<std::vector<std::string>> words_after(std::string_view text,
                                                    std::span<const std::string> batches) {
  // Splitting on white space makes a run of spaces or line breaks count as one gap, so the
  // comparison rests on the words with their punctuation, not on the spacing.
  const auto split = [](std::string_view t) {
    std::vector<std::string> out;
    std::istringstream in{std::string(t)};
    for (std::string w; in >> w;)
      out.push_back(w);
    return out;
  };
  std::vector<std::string> words = split(text);
  std::vector<std::string> sent;
  for (const auto &batch : batches)
    for (auto &w : split(batch))
      sent.push_back(std::move(w));
  // The lengths are compared first because std::equal reads as many elements of `words` as `sent`
  // holds and would run past the end of a shorter text. No value means the text does not begin
  // with the batches, which is not the same as an empty list.
  if (sent.size() > words.size() || !std::equal(sent.begin(), sent.end(), words.begin()))
    return std::nullopt;
  // Batches that cover the whole text leave an empty list: "a b. c d. e f." after its three
  // batches gives {}, and with a further "g" it gives {"g"}.
  return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(sent.size()),
                                  words.end());
}

// `n` words, the last of them ending a sentence.
std::string sentence_of(std::size_t n, std::string_view word) {
  // Three times "one" gives "one one one."; the full stop is joined to the last word, so a split
  // on white space still finds `n` words.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += word;
  }
  return out + ".";
}

// Joins the controller rig to a loopback service that the tests can question afterwards. SetUp
// leaves the rig unbuilt, because the hooks go in through rig.adjust and a test may wrap that
// function first. The server is declared before the rig and so is destroyed after it.
struct PolishFinishTest : ::testing::Test {
  TestHttpServer server;
  ControllerRig rig;
  int warm_ups = 0;

  void SetUp() override {
    auto client = cloud::api::new_api_at(server.base_url(), "");
    ASSERT_TRUE(client) << client.error().message;
    cloud::api::set_cloud_enabled(*client, true);
    // Set before the client is copied into the hooks below; a token given to this local object
    // later would not reach the copy.
    client->access_token = [] {
      return Result<std::string, cloud::api::TokenUnavailable>("token-1");
    };
    // The service answers each text in capitals.
    server.handle("POST", "/v1/notes/polish", [](const tessaly::testing::RecordedRequest &r) {
      // Capitals show which text went through the service, since a text pasted as heard keeps its
      // small letters. The cast to unsigned char is needed because std::toupper is undefined for
      // negative values.
      auto text = nlohmann::json::parse(r.body)["text"].get<std::string>();
      for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ScriptedReply reply;
      reply.body = nlohmann::json{{"text", text}}.dump();
      return reply;
    });
    // The function holds `this`, so a copy of it given to another rig still talks to the same
    // server and counts in the same `warm_ups`.
    rig.adjust = [this,
                  cloud = polish::PolishCloud{.api = std::make_shared<cloud::api::Api>(*client),
                                              .dictionary_words = {},
                                              .report_metric = {}}](ControllerDeps &deps) {
      // The hooks are filled first so that the assignments after this call have the last word,
      // whatever it put there.
      polish::fill_polish_hooks(deps.finish, cloud, nullptr);
      deps.finish.warm_up_polish = [this] { ++warm_ups; };
      deps.finish.uncovered_words = words_after;
      deps.finish.last_words_kept = [](std::string_view, std::string_view) {
        return std::string("dictation polish: words kept");
      };
    };
    rig.exe = "gedit";
    rig.before_caret = "";
  }

  // Selection polish stays on in both settings, so the tests vary just the two switches that
  // matter to a dictation.
  void polish_settings(bool cloud, bool automatic) {
    rig.send(ev::SetPolish{
        .cloud_polish = cloud, .auto_polish = automatic, .cloud_polish_selection = true});
  }
  std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (const auto &r : server.requests_to("/v1/notes/polish"))
      out.push_back(nlohmann::json::parse(r.body)["text"].get<std::string>());
    return out;
  }
};

TEST_F(PolishFinishTest, TheWholeTextIsPolishedAndTheRowKeepsWhatWasHeard) {
  rig.build();
  rig.ready();
  polish_settings(true, true);
  rig.model->say("the meeting moved.");
  LogCapture log;
  rig.send(ev::ShortcutDown{});
  rig.speak(1000ms);
  rig.send(ev::ShortcutUp{});

  EXPECT_EQ(rig.pasted, std::vector<std::string>{"THE MEETING MOVED."});
  const auto requests = server.requests_to("/v1/notes/polish");
  ASSERT_EQ(requests.size(), 1u);
  // The body is compared as raw text, so the order of the keys counts too. audio_ms is the 1000 ms
  // spoken above, and the dictionary is empty because SetUp gives the hooks no source of words.
  EXPECT_EQ(requests[0].body, R"({"text":"the meeting moved.","audio_ms":1000,"dictionary":[]})");
  ASSERT_EQ(rig.saved.size(), 1u);
  EXPECT_EQ(rig.saved[0].text, "THE MEETING MOVED.");
  EXPECT_EQ(rig.saved[0].heard, "the meeting moved.");
  ASSERT_TRUE(rig.ctl.last_polish);
  EXPECT_EQ(rig.ctl.last_polish->heard, "the meeting moved.");
  EXPECT_EQ(rig.ctl.last_polish->polished, "THE MEETING MOVED.");
  EXPECT_EQ(rig.ctl.last_polish->history_id, 1);
  EXPECT_EQ(rig.ctl.last_polish->audio_ms, 1000u);
  EXPECT_FALSE(rig.ctl.last_polish->selection);
  EXPECT_EQ(rig.bars.window->states().back(), "pasted");
  EXPECT_EQ(log.count("dictation polish: pasted polished"), 1u);
  EXPECT_EQ(warm_ups, 1);
}

TEST_F(PolishFinishTest, WithoutAutomaticPolishOrWithTheCloudOffNothingIsSent) {
  for (const bool cloud_switch : {true, false}) {
    SCOPED_TRACE(cloud_switch);
    ControllerRig local;
    local.exe = "gedit";
    local.before_caret = "";
    // The fixture's function is wrapped, not replaced, so a request sent by mistake from this rig
    // would reach the server that is checked after the loop.
    local.adjust = [cloud_switch, inner = rig.adjust](ControllerDeps &deps) {
      inner(deps);
      // Must follow inner(deps), which fills the finish hooks and could otherwise overwrite this
      // one.
      if (!cloud_switch) deps.finish.cloud_enabled = [] { return false; };
    };
    local.build();
    local.ready();
    // With the Cloud on, automatic polish is off; with it off, everything else is on.
    local.send(ev::SetPolish{
        .cloud_polish = true, .auto_polish = !cloud_switch, .cloud_polish_selection = true});
    local.model->say("as heard.");
    LogCapture log;
    local.send(ev::ShortcutDown{});
    local.speak(500ms);
    local.send(ev::ShortcutUp{});
    EXPECT_EQ(local.pasted, std::vector<std::string>{"as heard."});
    // The bare prefix is counted, so neither a success nor a failure of the polish may be logged.
    EXPECT_EQ(log.count("dictation polish:"), 0u);
    EXPECT_FALSE(local.ctl.last_polish);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PolishFinishTest, SentencesHeardWhileSpeakingGoAheadAndTheTailFollowsAtTheEnd) {
  rig.build();
  rig.ready();
  polish_settings(true, true);
  // The first piece: 120 words ending a sentence, then one more that starts the next.
  rig.model->say(sentence_of(120, "one") + " Two");
  // The second piece joins the "Two" left over from the first, which makes the tail "Two three.".
  rig.model->say("three.");
  LogCapture log;
  rig.send(ev::ShortcutDown{});
  rig.speak(16000ms);
  ASSERT_EQ(rig.ctl.polish_batches.size(), 1u); // sent while the key is still held
  EXPECT_EQ(rig.ctl.polish_batches[0].text, sentence_of(120, "one"));
  rig.send(ev::ShortcutUp{});

  // The batch's request runs on its own and may reach the service after the tail's.
  auto texts = sent_texts();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Two three.", sentence_of(120, "one")}));
  std::uint64_t batch_ms = 0, tail_ms = 0;
  for (const auto &request : server.requests_to("/v1/notes/polish")) {
    const auto body = nlohmann::json::parse(request.body);
    (body["text"] == "Two three." ? tail_ms : batch_ms) = body["audio_ms"].get<std::uint64_t>();
  }
  // The spoken time is shared out between the requests without overlap or gap: with more than
  // 13000 of the 16000 ms in the batch, the tail has less than 3000.
  EXPECT_GT(batch_ms, 13000u);
  EXPECT_EQ(batch_ms + tail_ms, 16000u);
  ASSERT_EQ(rig.pasted.size(), 1u);
  // The batch comes first and a blank line parts it from the tail, whichever request the service
  // answered first.
  EXPECT_EQ(rig.pasted[0], sentence_of(120, "ONE") + "\n\nTWO THREE.");
  EXPECT_EQ(log.count("dictation polish: batches 1 sent, 1 polished, 0 pasted as heard"), 1u);
  EXPECT_EQ(log.count("dictation polish: pasted polished"), 1u);
}

TEST(PolishBatches, FewerThan121WordsOrALowerCaseStartMakeNoBatch) {
  struct Case {
    std::string text;
    bool batch;
  };
  // Both accented letters begin with the byte 0xC3 in UTF-8, so the first byte alone cannot tell
  // «é» from «É»; the whole character has to be decoded.
  const std::vector<Case> cases{
      {sentence_of(120, "one"), false},                        // the last word is never taken
      {sentence_of(120, "one") + " Two", true},                // 121 words, cut before word 120
      {sentence_of(120, "one") + " two", false},               // a lower-case start
      {sentence_of(120, "one") + " \xc3\xa9t\xc3\xa9", false}, // «été»: lower case from 170 on
      {sentence_of(120, "one") + " \xc3\x89t\xc3\xa9", true},  // «Été»
  };
  for (const Case &c : cases) {
    // The last eight bytes tell the cases apart and begin on a plain letter in each of them, so no
    // two-byte character is cut: "one. Two", or "e. été".
    SCOPED_TRACE(c.text.substr(c.text.size() - 8));
    std::vector<std::string> words;
    std::istringstream in(c.text);
    for (std::string w; in >> w;)
      words.push_back(w);
    const auto cut = polish::batch_cut(words);
    EXPECT_EQ(cut.has_value(), c.batch);
    if (cut) {
      // The cut is the number of words taken, so words[120], the capitalised one, is the first
      // word left for later.
      EXPECT_EQ(*cut, 120u);
    }
  }
}

// Batches made by hand: their outcomes sent, held back, or never coming.
struct Batches {
  // The senders live as long as this struct, while `list` is moved into the call under test.
  std::vector<Sender<polish::PolishOutcome>> held;
  std::vector<polish::PolishBatch> list;

  void add(std::string text, std::optional<polish::PolishOutcome> outcome) {
    auto [tx, rx] = make_channel<polish::PolishOutcome>();
    if (outcome) (void)tx.send(std::move(*outcome));
    held.push_back(std::move(tx)); // kept open: a missing outcome waits for the deadline
    // The size is read before the new element goes in, so the batches end at 1000, 2000 and 3000
    // ms.
    list.push_back({.queue = std::move(rx),
                    .text = std::move(text),
                    .result = std::nullopt,
                    .audio_end_ms = 1000 * list.size() + 1000});
  }
};

TEST_F(PolishFinishTest, OneLateBatchIsPastedAsHeardBetweenThePolishedOnes) {
  rig.build();
  // The tail's outcome is there at once, so only the held batch meets the deadline.
  std::vector<std::string> tails;
  // Replaced on the built controller, since rig.adjust has already run by now. The outcome is put
  // in the channel before the receiver is returned, so nothing has to be waited for.
  rig.ctl.deps.finish.spawn_polish_task = [&tails](const std::string &text, std::uint64_t) {
    tails.push_back(text);
    auto [tx, rx] = make_channel<polish::PolishOutcome>();
    (void)tx.send(std::string("G"));
    return std::move(rx);
  };
  for (const bool with_tail : {false, true}) {
    SCOPED_TRACE(with_tail);
    Batches batches;
    batches.add("a b.", std::string("A B."));
    batches.add("c d.", std::nullopt); // times out at the one deadline
    batches.add("e f.", std::string("E F."));
    LogCapture log;
    const std::string text = with_tail ? "a b. c d. e f. g" : "a b. c d. e f.";
    const auto polished =
        controller_steps::polish_at_finish(rig.ctl, text, 5000, std::move(batches.list));
    EXPECT_EQ(polished.failure, "timed out");
    // The label counts the tail as a piece of its own, hence 4 with it and 3 without, while the
    // log line below counts batches alone and says 3 both times.
    EXPECT_EQ(polished.label,
              with_tail ? "polished, 1 of 4 as heard" : "polished, 1 of 3 as heard");
    // The late batch keeps its place and its heard form, and the one after it is still used: a
    // timeout in the middle does not discard what follows.
    EXPECT_EQ(polished.text, with_tail ? "A B.\n\nc d.\n\nE F.\n\nG" : "A B.\n\nc d.\n\nE F.");
    EXPECT_EQ(log.count("dictation polish: batches 3 sent, 2 polished, 1 pasted as heard"), 1u);
  }
  // One entry after two rounds: without words after the batches no tail task is started.
  EXPECT_EQ(tails, std::vector<std::string>{"g"});
}

TEST_F(PolishFinishTest, BatchesThatNoLongerBeginTheTextAreDroppedForTheWhole) {
  rig.build();
  Batches batches;
  // Three words against a text of one, so words_after gives no value and the outcome already
  // waiting here is not used.
  batches.add("send it Tuesday,", std::string("ignored"));
  LogCapture log;
  const auto polished =
      controller_steps::polish_at_finish(rig.ctl, "Wednesday.", 900, std::move(batches.list));
  EXPECT_EQ(polished.text, "WEDNESDAY.");
  EXPECT_EQ(polished.label, "polished");
  EXPECT_EQ(log.count("dictation polish: batches 1 sent, dropped: the text changed at a batch "
                      "edge; polishing the whole"),
            1u);
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"Wednesday."});
}

TEST_F(PolishFinishTest, AFailedPolishPastesTheTextAsHeardAndSaysSo) {
  // Takes the place of the capitals handler that SetUp gave this path.
  server.reply("POST", "/v1/notes/polish", [] {
    ScriptedReply reply;
    reply.status = 500;
    return reply;
  }());
  rig.build();
  rig.ready();
  polish_settings(true, true);
  rig.model->say("as heard.");
  LogCapture log;
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted, std::vector<std::string>{"as heard."});
  EXPECT_EQ(rig.bars.window->states().back(), "polish-failed");
  EXPECT_EQ(log.count("dictation polish: pasted as heard, failed"), 1u);
  ASSERT_EQ(rig.saved.size(), 1u);
  // The row's text is already what was heard, so no separate heard text is stored beside it.
  EXPECT_EQ(rig.saved[0].heard, std::nullopt);
  EXPECT_FALSE(rig.ctl.last_polish);
}

TEST_F(PolishFinishTest, TheWarmUpGoesAtMostOnceAMinute) {
  rig.build();
  rig.ready();
  // Automatic polish is off here, yet the warm-up still goes: it depends on the cloud polish
  // setting.
  polish_settings(true, false);
  const auto press = [&] {
    rig.model->say("hello.");
    rig.send(ev::ShortcutDown{});
    rig.speak(300ms);
    rig.send(ev::ShortcutUp{});
  };
  press();
  EXPECT_EQ(warm_ups, 1);
  rig.bars.advance(30s);
  press();
  EXPECT_EQ(warm_ups, 1);
  // A minute has now passed since the first press. The press at 30 s sent nothing and did not
  // start the minute again, or this one would be held back too.
  rig.bars.advance(30s);
  press();
  EXPECT_EQ(warm_ups, 2);
  polish_settings(false, false);
  // Two minutes are more than the spacing asks for, so the setting alone can be what holds the
  // warm-up back.
  rig.bars.advance(120s);
  press();
  EXPECT_EQ(warm_ups, 2);
}

} // namespace
} // namespace tessaly::dictation
