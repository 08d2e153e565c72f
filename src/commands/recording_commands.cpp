// Each recording command is one message to the controller; the waiting ones block a runtime
// thread only until the controller answers (a start waits for the speech model).
#include "src/commands/recording_commands.h"

#include "src/commands/handler.h"
#include "src/commands/startup_commands.h"
#include "src/common/log.h"
#include "src/recording/controller/finish_slots.h"
#include "src/recording/controller/messages.h"

namespace tessaly::commands {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};
using TxRef = std::shared_ptr<recording::NotesTx>;

// Sends a message carrying a reply slot and waits for the controller's answer.
template <class T, class Make> Result<T> ask_controller(const recording::NotesTx &tx, Make make) {
  // Two layers of failure end up in one Result: the channel can close, or the controller can
  // answer with an error of its own. The first gets one of the fixed texts below, the second is
  // passed on unchanged.
  auto [reply, answer] = make_channel<Result<T>>();
  if (!tx.sender.send(make(std::move(reply)))) return fail(std::string(kClosedSend));
  // Blocks the calling thread with no time limit, which is why the commands that use this run as
  // tasks and not at once.
  auto answered = answer.recv();
  if (!answered) return fail(std::string(kClosedReply));
  return std::move(*answered);
}

// For messages without any data: Message is default-constructed and carries no reply slot, so the
// null answer says nothing about what the controller did with it.
template <class Message> void send_and_answer(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const TxRef &tx) {
        // A controller whose loop has ended drops the message; the call still succeeds.
        (void)tx->sender.send(Message{});
        return done();
      },
      StateOf<recording::NotesTx>{"tx"});
}

// The answer has two shapes the front end must tell apart: note 7 gives {"started":7} or
// {"stopped":7}, while an ignored toggle gives the bare string "ignored", with no note id.
Json outcome_json(const recording::QuickNoteOutcome &outcome) {
  switch (outcome.kind) {
  case recording::QuickNoteOutcome::Kind::Started: return Json{{"started", outcome.note_id}};
  case recording::QuickNoteOutcome::Kind::Stopped: return Json{{"stopped", outcome.note_id}};
  case recording::QuickNoteOutcome::Kind::Ignored: break;
  }
  return Json("ignored");
}

} // namespace

void start_notes_recording(CommandCall call) {
  run_as_task(
      std::move(call),
      [](bool local_only, std::optional<std::int64_t> note_id, const TxRef &tx,
         const std::shared_ptr<CommandHost> &app) -> Outcome {
        // Checked before anything is sent, so a refused start never reaches the controller.
        // Without an app handle, or with no InMemoryStores registered, the check is skipped and
        // the start goes ahead.
        if (auto in_memory = app ? app->states().try_state<InMemoryStores>() : nullptr)
          if (auto writable = in_memory->refuse_if_in_memory("notes"); !writable)
            return refuse(writable.error());
        // Capturing by reference is fine here because ask_controller calls the lambda before it
        // returns. A missing noteId travels on as an empty optional; this command does not pick a
        // note itself, and the id it answers with is the one the controller sends back.
        auto id = ask_controller<std::int64_t>(*tx, [&](recording::ReplySlot<std::int64_t> reply) {
          return recording::notes_msg::Start{note_id, std::move(reply), local_only};
        });
        if (!id) return refuse(id.error());
        return Json(*id);
      },
      Arg<bool>{"localOnly"}, OptArg<std::int64_t>{"noteId"}, StateOf<recording::NotesTx>{"tx"},
      AppHandle{});
}

// Takes no note id: the controller knows what is recording and answers with the id of that note,
// or with an error that becomes the refusal.
void stop_notes_recording(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const TxRef &tx) -> Outcome {
        auto id = ask_controller<std::int64_t>(*tx, [](recording::ReplySlot<std::int64_t> reply) {
          return recording::notes_msg::Stop{std::move(reply)};
        });
        if (!id) return refuse(id.error());
        return Json(*id);
      },
      StateOf<recording::NotesTx>{"tx"});
}

// The descriptors at the end are matched to the lambda's parameters by position. Both flags are
// bool, so swapping otherLive and localOnly on one side only would still compile and silently
// exchange their meaning.
void toggle_quick_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](bool other_live, bool local_only, const TxRef &tx) -> Outcome {
        auto outcome = ask_controller<
            recording::QuickNoteOutcome>(*tx, [&](recording::ReplySlot<recording::QuickNoteOutcome>
                                                      reply) {
          return recording::notes_msg::ToggleQuickNote{std::move(reply), other_live, local_only};
        });
        if (!outcome) return refuse(outcome.error());
        return outcome_json(*outcome);
      },
      Arg<bool>{"otherLive"}, Arg<bool>{"localOnly"}, StateOf<recording::NotesTx>{"tx"});
}

void pause_notes_recording(CommandCall call) {
  send_and_answer<recording::notes_msg::Pause>(std::move(call));
}
void resume_notes_recording(CommandCall call) {
  send_and_answer<recording::notes_msg::Resume>(std::move(call));
}
void toggle_notes_mic_mute(CommandCall call) {
  send_and_answer<recording::notes_msg::ToggleMicMute>(std::move(call));
}
void notes_mic_reopened(CommandCall call) {
  send_and_answer<recording::notes_msg::MicReopened>(std::move(call));
}
void discard_quick_note(CommandCall call) {
  send_and_answer<recording::notes_msg::EscPressed>(std::move(call));
}
void keep_notes_recording(CommandCall call) {
  send_and_answer<recording::notes_msg::KeepRecording>(std::move(call));
}

// Goes to the finish slots directly and not through the controller's channel. Unlike the steering
// commands it can be refused, since the slots report whether the note was still waiting.
void keep_short_note(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::int64_t note_id, const std::shared_ptr<recording::FinishSlots> &slots) -> Outcome {
        // Answering success here would tell the user the notes are being written for a note
        // that is being deleted.
        if (!slots->keep_short_note(note_id))
          return refuse(std::string(recording::kShortNoteNotWaiting));
        return done();
      },
      Arg<std::int64_t>{"noteId"}, StateOf<recording::FinishSlots>{"finish slots"});
}

// Also bypasses the controller and tells the finish slots directly; there is no result to check,
// so the answer is null.
void live_answers_started(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::int64_t note_id, const std::shared_ptr<recording::FinishSlots> &slots) {
        slots->live_answers_started(note_id);
        return done();
      },
      Arg<std::int64_t>{"noteId"}, StateOf<recording::FinishSlots>{"finish slots"});
}

// Only writes a log line from figures the caller measured; nothing checks that the parts add up to
// the total. All four share one type, so the descriptors must keep the order of the parameters.
void log_notes_start(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::uint64_t total, std::uint64_t mic, std::uint64_t engine, std::uint64_t window) {
        logger.info("notes: start took {} ms (mic {}, engine {}, window {})", total, mic, engine,
                    window);
        return done();
      },
      Arg<std::uint64_t>{"total"}, Arg<std::uint64_t>{"mic"}, Arg<std::uint64_t>{"engine"},
      Arg<std::uint64_t>{"window"});
}

} // namespace tessaly::commands
