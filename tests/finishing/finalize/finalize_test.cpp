// The finalize pipeline against the loopback cloud: outputs, titles and to-do suggestions
// stored, long notes in parts merged, and each failure turned into a status and a sentence.
#include "src/cloud/auth/token_source.h"
#include "src/finishing/finalize/cleanup_pass.h"
#include "src/finishing/finalize/queue.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/notes/speakers.h"
#include "src/store/todos/suggestions.h"
#include "tests/cloud/auth/auth_fixture.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/time_zone.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>

namespace tessaly::finishing {
namespace {

using tessaly::testing::ScriptedReply;
using testing::answer;
using testing::FinishingFixture;
using testing::generated_reply;

// Written out as a literal where other tests use kFinalizePath, so these tests look for requests
// at this exact path.
constexpr std::string_view kFinalize = "/v1/notes/finalize";

// The fixture of the pipeline's tests. They make notes with cloud_note, script what the cloud
// says, call run_finalize or one of the queue functions, and then read the status, the stored
// rows, the events and the recorded requests.
struct Finalize : FinishingFixture {
  // A to-do of another note owned by Dana, who is also in `note`: it is sent with the request.
  std::int64_t todo_for(std::int64_t note) {
    // The other note is made before the store is locked for the rows below.
    const auto other = cloud_note(1);
    auto locked = store->lock();
    store::NoteOutput output{.title = "Earlier",
                             .type = "meeting",
                             .action_items = {{.text = "Send the deck", .owner = "Dana"}}};
    EXPECT_TRUE(store::save_note_output(locked.db(), other, output, "m0", 1));
    // Dana has to be among this note's participants, since the shared owner is what links the
    // other note's to-do to it.
    EXPECT_TRUE(store::add_picked_participants(locked.db(), note, {"Dana"}));
    auto id =
        locked.db().query_value<std::int64_t>("SELECT id FROM todos WHERE note_id = ?1", other);
    EXPECT_TRUE(id);
    // EXPECT_TRUE doesn't stop the helper, so a failed query gives 0 instead of reading an empty
    // result.
    return id ? *id : 0;
  }
};

TEST_F(Finalize, AStoppedRecordingBecomesAFinishedNoteWithSuggestions) {
  const auto note = cloud_note(20);
  const auto todo = todo_for(note);
  // The reply holds three suggestions: "done" for the sent to-do, "done" for 999, which was never
  // sent, and "due" for the sent one, written by position. Only the two about the sent to-do may
  // be stored.
  cloud.reply(
      "POST", std::string(kFinalize),
      answer(generated_reply(
          "writer-2",
          fmt::format(
              R"(,"done":[{{"id":{0},"reason":"sent it"}},)"
              R"({{"id":999,"reason":"not ours"}}],"due":[[{0},"2025-03-07","said so",900]])",
              todo))));
  tessaly::testing::LogCapture log;

  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::OutputsOnly));

  EXPECT_EQ(status_of(note), "ready");
  EXPECT_EQ(value<std::string>("SELECT title FROM notes WHERE id = " + std::to_string(note)),
            "Launch review");
  EXPECT_EQ(
      value<std::string>("SELECT model FROM note_outputs WHERE note_id = " + std::to_string(note)),
      "writer-2");
  auto locked = store->lock();
  auto suggestions = store::todos::load_todo_suggestions(locked.db());
  ASSERT_TRUE(suggestions);
  ASSERT_EQ(suggestions->size(), 2u);
  for (const auto &suggestion : *suggestions)
    EXPECT_EQ(suggestion.todo_id, todo);
  // The suggestion to tick the to-do off comes ahead of the one that gives it a date.
  EXPECT_EQ((*suggestions)[0].kind, "done");
  EXPECT_EQ((*suggestions)[1].due_date, "2025-03-07");

  auto sent = cloud.requests_to(std::string(kFinalize));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Note-Id"), std::to_string(note));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  const auto body = nlohmann::ordered_json::parse(sent[0].body);
  EXPECT_EQ(body["segments"].size(), 20u);
  EXPECT_EQ(body["segments"][0]["speaker"], "You");
  EXPECT_EQ(body["todos"][0]["id"], todo);
  // back() is the value of the last member, so this checks both the language and its place at the
  // end of the body.
  EXPECT_EQ(body.back(), "de");
  EXPECT_EQ(count_events("note_updated"), 2u);
  EXPECT_EQ(log.count("notes: /v1/notes/finalize took"), 1u);
}

// Written, failed, queued offline or without a sign-in, or kept as heard: each run hands the
// note to the indexing, so its words are found whatever became of its notes. A note being
// converted is left to the conversion's end.
TEST_F(Finalize, EveryOutcomeButAConversionHandsTheNoteToTheIndexing) {
  // Filled by the hook below. Comparing the whole list, and not just looking for the id, also
  // catches a note that is handed over twice.
  std::vector<std::int64_t> indexed;
  finisher->index_note = [&](std::int64_t id) { indexed.push_back(id); };
  struct Case {
    // A label for failure messages, except that "converting" is also compared in the loop to block
    // that note.
    const char *what;
    std::string mode;
    // Runs before the case's note is made and sets up what the cloud or the sign-in will do.
    std::function<void()> before;
    bool handed;
  };
  const auto nothing = [] {};
  // The order matters. Just the token is put back between cases and nothing undoes go_offline, so
  // the cases after "offline" have to be ones that get by without the cloud.
  const std::vector<Case> cases = {
      {"written", "cloud",
       [&] { cloud.reply("POST", std::string(kFinalize), answer(generated_reply("m"))); }, true},
      {"failed", "cloud", [&] { cloud.reply("POST", std::string(kFinalize), answer("{}", 502)); },
       true},
      {"signed out", "cloud", [&] { token = tl::unexpected(cloud::api::TokenUnavailable{}); },
       true},
      {"offline", "cloud", [&] { go_offline(); }, true},
      {"kept as heard", "local_only", nothing, true},
      {"converting", "cloud", nothing, false},
  };
  for (const auto &c : cases) {
    // Undoes the "signed out" case for those that follow.
    token = std::string("token-1");
    c.before();
    const auto note = cloud_note(20, 10'000, c.mode);
    if (std::string_view(c.what) == "converting") {
      auto locked = store->lock();
      ASSERT_TRUE(store::update_note_cleanup_blocked(locked.db(), note, "converting"));
    }
    // Emptied after the note is set up, so that what it holds afterwards comes from this run
    // alone.
    indexed.clear();
    tessaly::testing::LogCapture quiet;
    (void)run_finalize(*finisher, note, FinalizeMode::ForCommand);
    EXPECT_EQ(indexed, c.handed ? std::vector<std::int64_t>{note} : std::vector<std::int64_t>{})
        << c.what << " (" << status_of(note) << ")";
  }
}

TEST_F(Finalize, TheDictionaryRewritesTheRepliesTextsButNotTheTitle) {
  const auto note = cloud_note(20);
  // The first entry fits the reply's title, "Launch review", and the last fits the owner, "Dana",
  // so both would change if the dictionary were applied to them.
  finisher->dictionary_words = [] {
    return std::vector<std::string>{"launch review -> Lunch Review", "the deck -> The Deck",
                                    "dana -> DANA"};
  };
  cloud.reply("POST", std::string(kFinalize), answer(generated_reply("m")));
  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::OutputsOnly));
  const auto where = " FROM note_outputs WHERE note_id = " + std::to_string(note);
  // The action item's text is rewritten, but its owner keeps the spelling of the reply.
  EXPECT_EQ(value<std::string>("SELECT action_items" + where),
            R"([{"text":"Send The Deck","owner":"Dana"}])");
  EXPECT_EQ(value<std::string>("SELECT title FROM notes WHERE id = " + std::to_string(note)),
            "Launch review");
}

TEST_F(Finalize, WritingAgainReportsTheEngineThatRecordedTheNote) {
  std::vector<std::string> payloads;
  // The sink's callback keeps each payload in place of sending it, and returns true to say it was
  // taken.
  finisher->metrics = std::make_shared<cloud::MetricSink>(
      "cpu_only", [&](std::string_view, std::string_view payload) {
        payloads.emplace_back(payload);
        return true;
      });
  const auto small = cloud_note(20);
  const auto unknown = cloud_note(20);
  {
    // The engine is set straight in the table. 'whisper-small' is a name the report passes on,
    // while 'vosk' is one it doesn't know and replaces with parakeet.
    auto locked = store->lock();
    ASSERT_TRUE(
        locked.db().execute("UPDATE notes SET engine = 'whisper-small' WHERE id = ?1", small));
    ASSERT_TRUE(locked.db().execute("UPDATE notes SET engine = 'vosk' WHERE id = ?1", unknown));
  }
  cloud.reply("POST", std::string(kFinalize), answer(generated_reply("m")));
  ASSERT_TRUE(run_finalize(*finisher, small, FinalizeMode::ForCommand));
  cloud.reply("POST", std::string(kFinalize), answer(generated_reply("m")));
  ASSERT_TRUE(run_finalize(*finisher, unknown, FinalizeMode::ForCommand));
  // One event for each of the two runs, in the order of the runs, which the index in the loop
  // relies on.
  ASSERT_EQ(payloads.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto event = nlohmann::json::parse(payloads[i]);
    EXPECT_EQ(event["name"], "regenerate") << payloads[i];
    // Looks for the engine's name anywhere in the payload, so the test doesn't depend on the field
    // it is kept in.
    EXPECT_NE(payloads[i].find(i == 0 ? "whisper-small" : "parakeet"), std::string::npos)
        << payloads[i];
  }
}

TEST_F(Finalize, ALongNoteGoesInPartsAndIsMerged) {
  const auto note = cloud_note(10, 540'000); // 90 minutes: two parts of 45
  const auto todo = todo_for(note);
  // Tells the parts apart by the start of their first line, not by counting calls, so the replies
  // stay right whichever part arrives first. Both parts suggest the same to-do as done, with
  // different reasons.
  cloud.handle("POST", std::string(kFinalize), [todo](const auto &request) {
    const auto body = nlohmann::json::parse(request.body);
    const bool first = body["segments"][0]["start_ms"] == 0;
    return answer(
        generated_reply(first ? "p1" : "p2", fmt::format(R"(,"done":[{{"id":{},"reason":"{}"}}])",
                                                         todo, first ? "first" : "second")));
  });
  // "Launch review" is 13 characters long. The position is found in one copy of the reply and used
  // in another with the same text, so it fits. The changed title shows later that the stored title
  // came from the merge and not from a part.
  cloud.reply("POST", "/v1/notes/merge",
              answer(generated_reply("merged").replace(
                  generated_reply("merged").find("Launch review"), 13, "Launch plan")));

  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::OutputsOnly));

  EXPECT_EQ(cloud.requests_to(std::string(kFinalize)).size(), 2u);
  auto merges = cloud.requests_to("/v1/notes/merge");
  ASSERT_EQ(merges.size(), 1u);
  const auto merge = nlohmann::ordered_json::parse(merges[0].body);
  // The merge gets the notes of both parts in one request, and the language once for them
  // together.
  EXPECT_EQ(merge["notes"].size(), 2u);
  EXPECT_EQ(merge["language"], "de");
  EXPECT_EQ(value<std::string>("SELECT title FROM notes WHERE id = " + std::to_string(note)),
            "Launch plan");
  EXPECT_EQ(
      value<std::string>("SELECT model FROM note_outputs WHERE note_id = " + std::to_string(note)),
      "merged");
  // Two parts suggesting the same thing about one to-do leave a single row, and the earlier part's
  // reason stays. The suggestions come from the parts, since the merge reply here has none.
  EXPECT_EQ(value<std::string>("SELECT reason FROM todo_suggestions"), "first");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM todo_suggestions"), 1);
}

TEST_F(Finalize, EachCloudFailureLeavesItsStatusAndSentence) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string status;
    std::string error;
  };
  // The last two replies arrive with a success status but can't be read as notes. The user sees
  // the same sentence for them as for a 502, while a 401 asks for a new sign-in.
  const std::vector<Case> cases = {
      {"401", answer("{}", 401), "failed", std::string(kSessionEnded)},
      {"502", answer("{}", 502), "failed", std::string(kServerProblem)},
      {"no model", answer(R"({"title":"x"})"), "failed", std::string(kServerProblem)},
      {"array", answer("[]"), "failed", std::string(kServerProblem)},
  };
  for (const auto &c : cases) {
    cloud.reply("POST", std::string(kFinalize), c.reply);
    // A new note for each case, so the status checked below can't be left over from the one
    // before.
    const auto note = cloud_note(20);
    tessaly::testing::LogCapture log;
    auto result = run_finalize(*finisher, note, FinalizeMode::OutputsOnly);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(status_of(note), c.status) << c.name;
    if (c.name == "401") {
      // A 401 is logged by its status and without a duration.
      EXPECT_EQ(log.count("notes: 401 Unauthorized from /v1/notes/finalize"), 1u);
      EXPECT_EQ(log.count("took"), 0u);
    } else {
      // The duration is logged whether the service failed or sent something unreadable, so this
      // line in a log doesn't mean that the notes were written.
      EXPECT_EQ(log.count("notes: /v1/notes/finalize took"), 1u) << c.name;
      if (c.name == "502") {
        EXPECT_EQ(log.count("notes: could not generate notes: HTTP status server error (502 Bad "
                            "Gateway) for url"),
                  1u);
      }
    }
  }
  // Counted over the whole loop: one announcement for each case.
  EXPECT_EQ(count_events("notes-failed"), cases.size());
}

TEST_F(Finalize, OfflineQueuesAndCatchesUpWhenTheCloudIsBack) {
  const auto older = cloud_note(20, 10'000, "cloud", 1'000);
  const auto newer = cloud_note(20, 10'000, "cloud", 2'000);
  // An address where no service is expected to answer, so connecting fails and the run sees itself
  // as offline.
  auto offline = cloud::api::new_api_at("http://127.0.0.1:1", "");
  ASSERT_TRUE(offline);
  // A copy of the working api, taken before the object is overwritten, so that it can be put back
  // later. The swap happens inside the same object, which whoever points at it sees too.
  auto reachable = *api;
  *api = std::move(*offline);
  // The new api doesn't have the fixture's token or switch set, so both are given here. Otherwise
  // the run could stop at the sign-in or at the switch before it tries to connect.
  api->access_token = [this] { return token; };
  cloud::api::set_cloud_enabled(*api, true);

  auto result = run_finalize(*finisher, older, FinalizeMode::OutputsOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kOfflineQueued);
  EXPECT_EQ(status_of(older), "queued");
  (void)set_note_status(*store, newer, "queued");

  // Still offline: the oldest is tried, stays queued and the pass ends there.
  DrainFlags flags;
  // Being offline ends the pass but isn't an error of the pass, so the result is still a success.
  ASSERT_TRUE(drain_queued_notes(*finisher, flags));
  EXPECT_EQ(status_of(newer), "queued");

  *api = reachable;
  // The connection is back but the switch is off, so the empty request list that follows shows
  // that the switch alone holds the queue.
  cloud::api::set_cloud_enabled(*api, false);
  ASSERT_TRUE(drain_queued_notes(*finisher, flags)); // Cloud off: nothing is touched
  EXPECT_TRUE(cloud.requests().empty());

  cloud::api::set_cloud_enabled(*api, true);
  cloud.reply("POST", std::string(kFinalize), answer(generated_reply("m")));
  ASSERT_TRUE(drain_queued_notes(*finisher, flags));
  EXPECT_EQ(status_of(older), "ready");
  EXPECT_EQ(status_of(newer), "ready");
  const auto sent = cloud.requests_to(std::string(kFinalize));
  ASSERT_EQ(sent.size(), 2u);
  // The notes were made with times 1'000 and 2'000, and the older one goes first.
  EXPECT_EQ(sent[0].header("X-Note-Id"), std::to_string(older));
  EXPECT_FALSE(flags.draining);
}

TEST_F(Finalize, AServiceFailureInTheQueueDoesNotStopTheNextNote) {
  std::vector<std::int64_t> notes;
  for (int i = 0; i < 3; ++i) {
    // Distinct times fix the order of the queue, which puts the failing note between two good
    // ones.
    notes.push_back(cloud_note(20, 10'000, "cloud", 1'000 + i));
    (void)set_note_status(*store, notes.back(), "queued");
  }
  // Picks the failing note by its header instead of by call count. `second` is a copy, so the
  // handler doesn't depend on the vector.
  cloud.handle("POST", std::string(kFinalize), [second = notes[1]](const auto &request) {
    if (request.header("X-Note-Id") == std::to_string(second)) return answer("{}", 500);
    return answer(generated_reply("m"));
  });
  ASSERT_TRUE(finish_queued_notes(*finisher));
  EXPECT_EQ(status_of(notes[0]), "ready");
  // An error from the service marks the note as failed and the pass goes on. Being offline is the
  // other case: there the note stays queued and the pass ends.
  EXPECT_EQ(status_of(notes[1]), "failed");
  EXPECT_EQ(status_of(notes[2]), "ready");
}

TEST_F(Finalize, ADrainAskedForAsAPassEndsStillGetsItsPass) {
  const auto note = cloud_note(20);
  (void)set_note_status(*store, note, "queued");
  DrainFlags flags;
  // The request arrives while the running pass is about to finish: it asks for one more.
  cloud.handle("POST", std::string(kFinalize), [&](const auto &) {
    // The outer drain is still running, so this call finds `draining` set, leaves its request in
    // `drain_again` and returns. If it waited for the running pass, the two would wait for each
    // other, because that pass is waiting for this reply.
    EXPECT_TRUE(drain_queued_notes(*finisher, flags)); // returns at once
    return answer(generated_reply("m"));
  });
  ASSERT_TRUE(drain_queued_notes(*finisher, flags));
  // The request for another pass has been used up. By then the note is no longer queued, so the
  // extra pass finds nothing to send and the drain can end.
  EXPECT_FALSE(flags.drain_again);
  EXPECT_FALSE(flags.draining);
}

TEST_F(Finalize, TokenErrorsQueueCloudNotesAndNameConvertingOnes) {
  const auto cloud_one = cloud_note(20);
  const auto local_one = cloud_note(20, 10'000, "local_only");
  const auto converting = cloud_note(20);
  {
    auto locked = store->lock();
    ASSERT_TRUE(store::update_note_cleanup_blocked(locked.db(), converting, "converting"));
  }
  // The default reason stands for nobody being signed in. The next token error is a passing one
  // with a text of its own.
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  auto result = run_finalize(*finisher, cloud_one, FinalizeMode::CleanupFirst);
  EXPECT_EQ(result.error().message, "Not authenticated");
  // Without a token the note is queued and not marked as failed, so a later pass can still write
  // it.
  EXPECT_EQ(status_of(cloud_one), "queued");
  result = run_finalize(*finisher, local_one, FinalizeMode::CleanupFirst);
  // A note kept as heard needs no token, so the missing sign-in doesn't hold it up.
  EXPECT_EQ(status_of(local_one), "ready");
  token = tl::unexpected(
      cloud::api::TokenUnavailable{cloud::api::TokenUnavailable::Why::NotNow, "Refresh failed"});
  result = run_finalize(*finisher, converting, FinalizeMode::ForCommand);
  // For a note being converted the token's own text, "Refresh failed", is replaced with the
  // sentence about the conversion.
  EXPECT_EQ(result.error().message, kOfflineConverting);
  // Covers the three runs together: none of them announces a change, although two of the notes
  // have a new status.
  EXPECT_EQ(count_events("note_updated"), 0u);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Finalize, TokenErrorsReachTheUserInTheSignInStatesOwnWords) {
  using tessaly::testing::IdentityDouble;
  struct Case {
    std::optional<ScriptedReply> refresh; // none: nobody is signed in
    std::string text;                     // for a cloud note, which is queued
    std::string_view converting;          // for a note being converted
  };
  // The same sign-in state is worded differently for the two kinds of note. A missing or expired
  // session needs the user to sign in again, so a converting note gets kSessionEnded. A refresh
  // that failed with a 500 may work later, so it is treated like being offline.
  const std::vector<Case> cases = {
      {std::nullopt, "Not authenticated", kSessionEnded},
      {IdentityDouble::refusal(400, "NotAuthorizedException", "Refresh Token has expired"),
       "Session expired, please sign in again", kSessionEnded},
      {IdentityDouble::refusal(500, "InternalErrorException"), "Refresh failed",
       kOfflineConverting},
  };
  for (const auto &c : cases) {
    // Made anew in each round, so that a session from one case can't carry over to the next.
    cloud::auth::testing::AuthFixture sign_in;
    if (c.refresh) {
      // The refusal is scripted before signing in, because the session needs its refresh as soon
      // as the first run asks for a token.
      sign_in.identity.on("InitiateAuth", {*c.refresh});
      sign_in.sign_in(0); // due for a refresh at its first use
    }
    api->access_token = cloud::auth::access_token_source(sign_in.auth);
    const auto note = cloud_note(20);
    auto result = run_finalize(*finisher, note, FinalizeMode::ForCommand);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.text);
    // All three cases leave the cloud note queued, even where the user has to sign in before it
    // can be sent.
    EXPECT_EQ(status_of(note), "queued") << c.text;

    const auto converting = cloud_note(20);
    {
      auto locked = store->lock();
      ASSERT_TRUE(store::update_note_cleanup_blocked(locked.db(), converting, "converting"));
    }
    result = run_finalize(*finisher, converting, FinalizeMode::ForCommand);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.converting) << c.text;
  }
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Finalize, LocalOutputsForThinTranscriptsAndConvertingNotesSkipped) {
  // One line is too little to ask the cloud about, so the outputs are made locally. They carry the
  // model name "none" and take the title from the line's own text.
  const auto thin = cloud_note(1);
  ASSERT_TRUE(run_finalize(*finisher, thin, FinalizeMode::OutputsOnly));
  EXPECT_EQ(
      value<std::string>("SELECT model FROM note_outputs WHERE note_id = " + std::to_string(thin)),
      "none");
  EXPECT_EQ(value<std::string>("SELECT title FROM notes WHERE id = " + std::to_string(thin)),
            "We talked about the launch plan today");

  const auto converting = cloud_note(20);
  {
    auto locked = store->lock();
    ASSERT_TRUE(store::update_note_cleanup_blocked(locked.db(), converting, "converting"));
  }
  // With OutputsOnly a converting note is passed over and counts as a success. ForCommand with a
  // token error, tested above, reports a sentence for the same kind of note.
  ASSERT_TRUE(run_finalize(*finisher, converting, FinalizeMode::OutputsOnly));
  // Nothing resets the count between the runs, so it covers the thin note and the converting one
  // together.
  EXPECT_EQ(count_events("note_updated"), 4u);
  EXPECT_TRUE(cloud.requests().empty());

  const auto local = cloud_note(20, 10'000, "local_only");
  auto refused = run_finalize(*finisher, local, FinalizeMode::ForCommand);
  // A command gets a refusal it can show to the user. In the CleanupFirst run further up, the same
  // kind of note simply becomes ready.
  EXPECT_EQ(refused.error().message,
            "This note is kept as heard, so Tessaly doesn't write a summary or to-dos for it.");
}

TEST_F(Finalize, ForCommandFailureIsNotAnnounced) {
  const auto note = cloud_note(20);
  cloud.reply("POST", std::string(kFinalize), answer("{}", 500));
  auto result = run_finalize(*finisher, note, FinalizeMode::ForCommand);
  ASSERT_FALSE(result);
  EXPECT_EQ(status_of(note), "failed");
  // The caller of the command already gets the error as its result. The stored status and the
  // note's own updates are the same kind as in other runs; just the separate failure event is held
  // back.
  EXPECT_EQ(count_events("notes-failed"), 0u);
  EXPECT_GE(count_events("note_updated"), 2u);
}

TEST_F(Finalize, ANoteAlreadyBeingSentIsNotSentAgain) {
  const auto note = cloud_note(20);
  std::atomic<int> sent = 0;
  // Starting the second run inside the handler means that the first one's request is certain to be
  // out, without any waiting.
  cloud.handle("POST", std::string(kFinalize), [&](const auto &) {
    ++sent;
    // A second run for the same note while this request is out (the queue, a command).
    auto again = run_finalize(*finisher, note, FinalizeMode::OutputsOnly);
    // EXPECT is needed here because the handler returns a value, and a failing ASSERT would have
    // to return nothing.
    EXPECT_FALSE(again);
    return answer("{}", 503);
  });
  EXPECT_FALSE(run_finalize(*finisher, note, FinalizeMode::OutputsOnly));
  // Had the second run sent its request, this handler would have been entered again and the count
  // would be higher.
  EXPECT_EQ(sent.load(), 1);
  // The status comes from the first run's 503; the refused run leaves no status of its own.
  EXPECT_EQ(status_of(note), "failed");
}

TEST_F(Finalize, ARunRefusedByTheOneInFlightLeavesTheStatusAndAnnouncesNothing) {
  using namespace std::chrono_literals;
  const auto note = cloud_note(6);
  // This fixture doesn't install a cleanup, so it is added here: its request is the gap in which
  // the other run can get ahead.
  finisher->clean_lines = [this](const CloudCall &call, std::int64_t id,
                                 const std::vector<std::string> &entries) {
    return clean_note_lines(*store, call, id, entries);
  };
  // Two signals set the order. `other_sent` says that the second run's request has reached the
  // service, and `first_done` holds back its reply until the first run has been refused.
  std::promise<void> other_sent;
  std::promise<void> first_done;
  auto sent = other_sent.get_future();
  auto done = first_done.get_future().share();
  // Guards `other`, which the cleanup handler assigns and the test reads at the end.
  std::mutex other_mutex;
  std::future<Status> other;
  // While this run's cleanup is out, the recovery task writes the same note; its request is
  // still out when this run gets to writing the notes.
  cloud.handle("POST", std::string(kCleanupPath), [&](const auto &) {
    {
      std::lock_guard lock(other_mutex);
      // launch::async starts the run at once. A deferred one would start only when its result is
      // asked for, and the wait below would run out. OutputsOnly keeps this run from going through
      // the cleanup and into this handler again.
      other = std::async(std::launch::async,
                         [&] { return run_finalize(*finisher, note, FinalizeMode::OutputsOnly); });
    }
    // The time limit turns a run that never sends into a failed check instead of a test that
    // hangs. The lock is already released here, so waiting doesn't hold it.
    EXPECT_EQ(sent.wait_for(30s), std::future_status::ready);
    return answer(R"({"lines":[]})");
  });
  cloud.handle("POST", std::string(kFinalize), [&](const auto &) {
    // A promise can be set once, so this handler counts on a single finalize request, which the
    // last check confirms.
    other_sent.set_value();
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
    return answer(generated_reply("m"));
  });

  auto refused = run_finalize(*finisher, note, FinalizeMode::CleanupFirst);
  EXPECT_FALSE(refused);
  // "processing" belongs to the run still in flight. Had the refused run written "failed", the
  // page would show an error for a note that is still being written.
  EXPECT_EQ(status_of(note), "processing");
  EXPECT_EQ(count_events("notes-failed"), 0u);
  // Has to come before other.get(), since the other run can't finish until its reply is let go.
  first_done.set_value();
  std::lock_guard lock(other_mutex);
  // Calling get() on a future that was never assigned is undefined, so the test stops here if the
  // cleanup handler didn't run.
  ASSERT_TRUE(other.valid());
  EXPECT_TRUE(other.get());
  EXPECT_EQ(status_of(note), "ready");
  EXPECT_EQ(count_events("notes-failed"), 0u);
  EXPECT_EQ(cloud.requests_to(std::string(kFinalize)).size(), 1u);
}

TEST_F(Finalize, CloudSwitchedOffQueuesWithoutARequest) {
  const auto note = cloud_note(20);
  cloud::api::set_cloud_enabled(*api, false);
  auto result = run_finalize(*finisher, note, FinalizeMode::OutputsOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCloudDisabled);
  // Switching the cloud off is treated like being offline: the note waits in the queue and isn't
  // marked as failed.
  EXPECT_EQ(status_of(note), "queued");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Finalize, OnlyResumeMarkersGetTheStartTimeAsTitle) {
  // The title shows local time, so the zone is fixed to make 14:05 hold on a machine set to
  // another one.
  tessaly::testing::ScopedTimeZone zone("UTC0");
  const auto note = cloud_note(0, 10'000, "cloud", 1'709'474'700'000); // 3 Mar 2024, 14:05
  {
    auto locked = store->lock();
    // The marker is the note's only line. A thin note normally takes its title from its text, but
    // "[Resumed]" isn't something that was said, so the title falls back to the start time.
    ASSERT_TRUE(store::insert_segment(locked.db(), note, "mic", 0, 10, "[Resumed]", 1.0f));
  }
  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::OutputsOnly));
  EXPECT_EQ(value<std::string>("SELECT title FROM notes WHERE id = " + std::to_string(note)),
            "3 Mar, 14:05");
  EXPECT_EQ(status_of(note), "ready");
  EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace tessaly::finishing
