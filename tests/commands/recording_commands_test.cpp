// The recording commands: each sends one message; the waiting ones pass the controller's answer
// on, and a gone controller or a dropped reply gives the channel's texts.
#include "src/commands/dispatch.h"
#include "src/commands/startup_commands.h"
#include "src/recording/controller/finish_slots.h"
#include "src/recording/controller/messages.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::commands::testing {
namespace {

// Drives the recording commands with the test standing in for the controller: the sending end of a
// message channel is registered with the host and the test keeps the receiving end. This helper
// blocks until the command answers, so where a command waits for a reply, a second thread must be
// receiving, and it takes messages in the order the calls are made. A slot that ends without an
// answer becomes a failed "(no answer)". Moving the receiver into an inner block destroys it,
// which is how a test makes the controller disappear.
Answer call_task(const std::shared_ptr<FakeHost> &host, std::string name, const char *json) {
  auto [call, slot] = make_call(std::move(name), Json::parse(json), host);
  EXPECT_TRUE(dispatch_command(std::move(call)));
  return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
}

TEST(StartNotesRecording, PassesTheControllersAnswerOrTheChannelsText) {
  auto host = std::make_shared<FakeHost>();
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = tx});
  // Serves exactly three messages, matching the three calls below: a start answered with 7, a
  // start dropped unanswered, and a stop answered with an error. With fewer calls the thread would
  // keep waiting and the join would not return.
  std::thread controller([&rx] {
    auto first = rx.recv();
    auto &start = std::get<recording::notes_msg::Start>(*first);
    EXPECT_EQ(start.note_id, 7);
    EXPECT_TRUE(start.local_only);
    (void)start.reply.send(std::int64_t{7});
    { auto dropped = rx.recv(); } // dropped without an answer
    auto third = rx.recv();
    (void)std::get<recording::notes_msg::Stop>(*third).reply.send(fail("Not recording"));
  });
  EXPECT_EQ(call_task(host, "start_notes_recording", R"({"localOnly": true, "noteId": 7})").json,
            "7");
  // The message is delivered, but its reply end is destroyed with it, so the waiting command gets
  // the text for a closed reply channel.
  auto dropped = call_task(host, "start_notes_recording", R"({"localOnly": false})");
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.json, R"("channel closed")");
  EXPECT_EQ(call_task(host, "stop_notes_recording", "{}").json, R"("Not recording")");
  // The thread uses rx by reference, so it must finish before rx is moved away.
  controller.join();

  { auto gone = std::move(rx); }
  // Here the send itself fails, which gives a different text from a reply that was dropped.
  EXPECT_EQ(call_task(host, "stop_notes_recording", "{}").json, R"("sending on a closed channel")");
}

TEST(StartNotesRecording, ANotesStoreLeftInMemoryIsRefused) {
  auto host = std::make_shared<FakeHost>();
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = tx});
  auto in_memory = std::make_shared<InMemoryStores>();
  // Marks the notes store as one that is only in memory.
  in_memory->set({"notes"});
  host->states().manage(in_memory);
  auto answer = call_task(host, "start_notes_recording", R"({"localOnly": false})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, Json(store_in_memory_error("notes")).dump());
  // The refusal comes before any message is sent, so no controller thread is needed and the
  // channel is empty.
  EXPECT_FALSE(rx.try_recv());
}

TEST(ToggleQuickNote, AnswersTheOutcomeAsTheFrontEndReadsIt) {
  auto host = std::make_shared<FakeHost>();
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = tx});
  std::thread controller([&rx] {
    using Kind = recording::QuickNoteOutcome::Kind;
    // The replies follow the order of the three calls. All carry id 12, but the ignored outcome is
    // written as a bare string without it.
    for (Kind kind : {Kind::Started, Kind::Stopped, Kind::Ignored}) {
      auto message = rx.recv();
      auto &toggle = std::get<recording::notes_msg::ToggleQuickNote>(*message);
      (void)toggle.reply.send(recording::QuickNoteOutcome{kind, 12});
    }
  });
  const char *args = R"({"otherLive": false, "localOnly": false})";
  EXPECT_EQ(call_task(host, "toggle_quick_note", args).json, R"({"started":12})");
  EXPECT_EQ(call_task(host, "toggle_quick_note", args).json, R"({"stopped":12})");
  EXPECT_EQ(call_task(host, "toggle_quick_note", args).json, R"("ignored")");
  controller.join();
}

// The page's Discard control takes the path Esc takes; with the controller gone the call still
// succeeds, as the other one-message commands do.
TEST(DiscardQuickNote, SendsWhatEscSends) {
  auto host = std::make_shared<FakeHost>();
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = tx});
  // No thread receives here: the command answers null without waiting for a reply, and its message
  // is then found in the channel.
  auto answer = call_task(host, "discard_quick_note", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<recording::notes_msg::EscPressed>(*sent));

  { auto gone = std::move(rx); }
  EXPECT_TRUE(call_task(host, "discard_quick_note", "{}").ok);
}

// A keep that no finisher waits for is refused in words, so the page does not tell the user the
// notes are being written for a note that is going.
TEST(KeepShortNote, AnswersWhetherAFinisherWaitsForTheNote) {
  auto host = std::make_shared<FakeHost>();
  auto slots = std::make_shared<recording::FinishSlots>();
  host->states().manage(slots);
  // Nothing has been placed for note 41 yet, so there is no one to pass the keep to.
  auto refused = call_task(host, "keep_short_note", R"({"noteId": 41})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, Json(recording::kShortNoteNotWaiting).dump());

  auto [keep, kept] = make_channel<std::monostate>();
  // Registers the sending end as the finisher waiting on note 41; the command's success is then
  // confirmed by the signal arriving at the other end.
  slots->place_short_note(41, keep);
  auto answer = call_task(host, "keep_short_note", R"({"noteId": 41})");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(kept.try_recv());
  slots->clear_short_note(41);
}

} // namespace
} // namespace tessaly::commands::testing
