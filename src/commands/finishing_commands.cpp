// Turning a note kept as heard into a cloud note holds the undo record in the task while the
// cloud works: the status written before the call and the lines that had no clean text. Any
// failure (offline and signed out included) makes it a note kept as heard again, which the queue
// of notes finished later never takes: the user converts it again once the cloud is in reach.
#include "src/commands/finishing_commands.h"

#include "src/commands/handler.h"
#include "src/common/paths.h"
#include "src/finishing/finalize/ask.h"
#include "src/finishing/finalize/finalize.h"
#include "src/finishing/finalize/markdown_export.h"
#include "src/finishing/finalize/note_edits.h"
#include "src/finishing/finalize/queue.h"
#include "src/finishing/finalize/todo_focus.h"
#include "src/platform/opener.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/speakers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly::commands {

// Decodes one [index, name] pair, such as [2, "Guest"], for the list that rename_speakers takes.
// The specialisation has to stand before the first use of that argument type, and in this
// namespace instead of the unnamed one below, since it specialises a template declared here.
template <> struct ArgDecoder<store::SpeakerName> {
  static Result<store::SpeakerName> decode(const Json &value) {
    if (!value.is_array()) return fail(mismatch("a pair", value));
    // The size has to match exactly, so a pair with an extra element is refused instead of being
    // cut short. It also makes the two element accesses below valid.
    if (value.size() != 2) return fail("expected a pair of two elements, got {}", value.size());
    auto idx = ArgDecoder<std::int64_t>::decode(value[0]);
    // The prefix tells the front end which half of the pair was wrong.
    if (!idx) return fail("index: {}", idx.error().message);
    auto name = ArgDecoder<std::string>::decode(value[1]);
    if (!name) return fail("name: {}", name.error().message);
    return store::SpeakerName{*idx, std::move(*name)};
  }
};

namespace {

using finishing::FinalizeMode;
using finishing::Finisher;
using store::NotesStore;
using FinisherRef = std::shared_ptr<Finisher>;
using StoreRef = std::shared_ptr<NotesStore>;

constexpr StateOf<NotesStore> kStore{"store"};
constexpr StateOf<Finisher> kFinisher{"finisher"};

// An empty list is answered as an empty JSON array, so the front end can tell "nothing found" from
// a refusal.
template <class T> Outcome list_or_refusal(Result<std::vector<T>> list) {
  if (!list) return refuse(list.error());
  return Json(std::move(*list));
}

TextOutcome answer_or_refusal(Result<finishing::Answer> answer) {
  if (!answer) return refuse(answer.error());
  return JsonText{finishing::answer_to_json(std::move(*answer))};
}

// A failed emit is ignored on purpose: the note has already been dealt with by then, and the
// command's answer should not depend on the event.
void emit_note_updated(CommandHost &app, std::int64_t note_id) {
  (void)app.emit("note_updated", Json(note_id));
}

// What undo_conversion needs to put a note back: the status to restore, and the ids of the lines
// that had no clean text before the cloud ran.
struct Undo {
  std::string status;
  std::vector<std::int64_t> uncleaned;
};

// Steps 4 to 9 of the conversion, under one lock: the refusals, then the writes.
Result<std::optional<Undo>> start_conversion(NotesStore &store, std::int64_t note_id,
                                             bool recording) {
  // Held from the first check to the last write, so two conversions of one note cannot both start:
  // the second gets the lock later, finds the mode already "cloud" and leaves through the empty
  // result.
  auto locked = store.lock();
  auto &db = locked.db();
  TRY(loaded, store::load_note(db, note_id));
  if (!loaded) return fail("That note was deleted.");
  const auto &note = *loaded;
  const std::string mode = note.cleanup_mode.value_or("");
  // An empty optional means there is nothing to convert. It is not an error, and convert_and_write
  // answers it as done without starting a run.
  if (mode == "cloud") return std::optional<Undo>{};
  // A note with no stored mode reads as "" and is refused here too.
  if (mode != "local_only") return fail("Only a note kept as heard can be written with Cloud.");
  // The flag was read before the lock was taken, so the stored status is checked as well.
  if (recording || note.summary.status == "recording")
    return fail("This note is still recording. Try again once it has stopped.");
  if (note.summary.status == "processing") return fail("The summary is already being written.");
  if (note.segments.empty()) return fail("No speech was captured.");
  // Has to be read before the run: once the cloud has filled in lines, they can no longer be told
  // from those that already had clean text.
  TRY(uncleaned, store::load_uncleaned_segment_ids(db, note_id));
  // A note found "queued" is recorded as "ready", so neither the conversion nor a later undo
  // leaves it in the queued state. Any other status is kept as it was.
  Undo undo{note.summary.status == "queued" ? "ready" : note.summary.status, std::move(uncleaned)};
  TRY_VOID(store::update_note_status(db, note_id, undo.status));
  TRY_VOID(store::update_note_cleanup_blocked(db, note_id, "converting"));
  // The mode changes last. If one of the writes before it fails, the note is still "local_only"
  // and the command can be given again.
  TRY_VOID(store::update_note_cleanup_mode(db, note_id, "cloud"));
  return std::optional<Undo>(std::move(undo));
}

// Back to a note kept as heard. Only lines whose clean text is still what the cloud wrote lose
// it: an edit the user made meanwhile stays.
Status undo_conversion(NotesStore &store, std::int64_t note_id, const Undo &undo,
                       const std::vector<finishing::CleanedLine> &cleaned) {
  // The lock was free while the cloud worked, so the user may have edited lines since
  // start_conversion. That is why the update below compares the text before clearing it.
  auto locked = store.lock();
  auto &db = locked.db();
  if (auto done = store::update_note_cleanup_mode(db, note_id, "local_only"); !done) return done;
  if (auto done = store::update_note_status(db, note_id, undo.status); !done) return done;
  for (const auto &line : cleaned) {
    // A line that had clean text before the conversion is left alone; clearing it would drop text
    // that the undo record does not hold.
    if (std::find(undo.uncleaned.begin(), undo.uncleaned.end(), line.id) == undo.uncleaned.end())
      continue;
    // If the cloud wrote "Hello." and the user has since made it "Hello all.", the condition does
    // not match and the edit stays. An untouched line goes back to NULL and so to its heard text.
    TRY_VOID(db.execute("UPDATE segments SET clean_text = NULL WHERE id = ?1 AND "
                        "clean_text IS ?2",
                        line.id, line.text));
  }
  // The block mark is cleared only after the mode, the status and the lines have been restored, so
  // it does not vanish from a note that is only half put back.
  return store::update_note_cleanup_blocked(db, note_id, std::nullopt);
}

// Marks the note as a cloud note, runs the finishing, and puts the note back if that fails. The
// store lock is taken separately for the first and the last step and is not held here during the
// run, so other commands can use the store meanwhile.
Outcome convert_and_write(const Finisher &finisher, std::int64_t note_id) {
  // The callback is optional. Without it the flag is false, and the stored status alone tells
  // whether the note is recording.
  const bool recording = finisher.is_recording && finisher.is_recording(note_id);
  // Tested before the first write, so a refusal here leaves the note untouched and needs no undo.
  if (!cloud::api::cloud_enabled(*finisher.api))
    return refuse(std::string(finishing::kCloudDisabled));
  auto started = start_conversion(*finisher.store, note_id, recording);
  if (!started) return refuse(started.error());
  if (!*started) return done();
  const Undo &undo = **started;

  // Filled in by the run and needed only on failure: refused tells whether the note belongs to
  // another run, and cleaned lists the lines whose text may have to be taken back.
  finishing::FinalizeRun run;
  auto written = finishing::run_finalize(finisher, note_id, FinalizeMode::ForCommand, &run);
  if (written) return done();
  std::string text = std::move(written.error().message);
  // Another run is writing this note right now; its outcome, not an undo, decides what it is.
  if (run.refused) return refuse(std::move(text));
  // The user normally sees why the writing failed. Only when the undo fails as well does its error
  // take that place, since the note is then not fully restored.
  if (auto undone = undo_conversion(*finisher.store, note_id, undo, run.cleaned); !undone)
    return refuse(undone.error());
  // Kept as heard again, with its heard lines back: the base should hold those.
  if (finisher.index_note) finisher.index_note(note_id);
  return refuse(std::move(text));
}

} // namespace

// The event goes out whatever the outcome, because a failed attempt may have changed the note and
// then changed it back, and open views should read it again.
void write_notes_with_cloud(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const FinisherRef &finisher,
         std::int64_t note_id) {
        Outcome outcome = convert_and_write(*finisher, note_id);
        emit_note_updated(*app, note_id);
        return outcome;
      },
      AppHandle{}, kFinisher, Arg<std::int64_t>{"noteId"});
}

// Uses the same run as write_notes_with_cloud but keeps no undo record: a failure is passed on as
// it is, and this command restores nothing.
void finalize_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const FinisherRef &finisher, std::int64_t note_id) {
        return null_or_refusal(
            finishing::run_finalize(*finisher, note_id, FinalizeMode::ForCommand));
      },
      kFinisher, Arg<std::int64_t>{"noteId"});
}

void process_queued_notes(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const FinisherRef &finisher) {
        return null_or_refusal(finishing::drain_queued_notes(*finisher));
      },
      kFinisher);
}

// Shares ask_about_note with ask_note and differs only in passing an empty question.
void catch_up_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const FinisherRef &finisher, std::int64_t note_id,
         const std::optional<std::string> &facts) {
        return answer_or_refusal(finishing::ask_about_note(*finisher, note_id, {}, facts));
      },
      kFinisher, Arg<std::int64_t>{"noteId"}, OptArg<std::string>{"facts"});
}

void ask_note(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const FinisherRef &finisher, std::int64_t note_id, const std::string &question,
         const std::optional<std::string> &facts) {
        return answer_or_refusal(finishing::ask_about_note(*finisher, note_id, question, facts));
      },
      kFinisher, Arg<std::int64_t>{"noteId"}, Arg<std::string>{"question"},
      OptArg<std::string>{"facts"});
}

void refresh_todo_focus(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const FinisherRef &finisher) {
        return null_or_refusal(finishing::refresh_todo_focus_pass(*finisher));
      },
      kFinisher);
}

// Stores the title first, then updates the index and tells the windows, so both of those find the
// new title. A failed write returns before either happens.
void rename_note(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const FinisherRef &finisher, std::int64_t note_id,
         const std::string &title) -> Outcome {
        {
          // The inner block releases the store before index_note and the event run, so code
          // reached from them can take the lock itself.
          auto locked = finisher->store->lock();
          if (auto done = store::update_note_title(locked.db(), note_id, title); !done)
            return refuse(done.error());
        }
        if (finisher->index_note) finisher->index_note(note_id);
        emit_note_updated(*app, note_id);
        return done();
      },
      AppHandle{}, kFinisher, Arg<std::int64_t>{"noteId"}, Arg<std::string>{"title"});
}

// Unlike rename_note, this neither updates the index nor emits an event; the caller learns of the
// save from the answer alone.
void save_note_thoughts(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const StoreRef &store, std::int64_t note_id, const std::string &text) {
        auto locked = store->lock();
        return null_or_refusal(store::update_note_thoughts(locked.db(), note_id, text));
      },
      kStore, Arg<std::int64_t>{"noteId"}, Arg<std::string>{"text"});
}

// There are three outcomes: a refusal when the read fails, null when there is no markdown for this
// id, and otherwise the text.
void note_markdown(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const StoreRef &store, std::int64_t note_id) -> Outcome {
        auto markdown = finishing::note_markdown(*store, note_id);
        if (!markdown) return refuse(markdown.error());
        if (!*markdown) return done();
        return Json(std::move(**markdown));
      },
      kStore, Arg<std::int64_t>{"noteId"});
}

void export_note_markdown(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const StoreRef &store,
         std::int64_t note_id) -> Outcome {
        // Looked up here instead of being listed as an argument. The local handle has to outlive
        // the export, which receives only the raw pointer.
        auto opener = app->states().try_state<platform::SystemOpener>();
        auto path = finishing::export_note_markdown(*store, note_id, export_dir(), opener.get());
        if (!path) return refuse(path.error());
        return Json(std::move(*path));
      },
      AppHandle{}, kStore, Arg<std::int64_t>{"noteId"});
}

// The "id" argument is that of a transcript line, not of a note. The answer is null when the edit
// leads to no dictionary proposal, and otherwise the proposal for the front end to show.
void edit_transcript_line(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const StoreRef &store, const std::shared_ptr<cloud::MetricSink> &metrics,
         const std::shared_ptr<engine::Dictionary> &dictionary, std::int64_t line_id,
         const std::string &text) -> Outcome {
        auto proposal =
            finishing::learn_from_line_edit(*store, *metrics, line_id, text, *dictionary);
        if (!proposal) return refuse(proposal.error());
        if (!*proposal) return done();
        return Json(std::move(**proposal));
      },
      kStore, StateOf<cloud::MetricSink>{"metrics"}, StateOf<engine::Dictionary>{"dictionary"},
      Arg<std::int64_t>{"id"}, Arg<std::string>{"text"});
}

void add_note_people(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const StoreRef &store, std::int64_t note_id, const std::vector<std::string> &names) {
        auto locked = store->lock();
        return null_or_refusal(store::add_picked_participants(locked.db(), note_id, names));
      },
      kStore, Arg<std::int64_t>{"noteId"}, Arg<std::vector<std::string>>{"names"});
}

void known_people(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const StoreRef &store) {
        // Held until the list has been turned into the answer, as the guard is destroyed only when
        // the handler returns.
        auto locked = store->lock();
        return list_or_refusal(store::load_known_people(locked.db()));
      },
      kStore);
}

void get_participants(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const StoreRef &store, std::int64_t note_id) {
        auto locked = store->lock();
        return list_or_refusal(store::get_participants(locked.db(), note_id));
      },
      kStore, Arg<std::int64_t>{"noteId"});
}

// Emits the event only after a successful rename, and outside the inner block, so that the store
// is already released when listeners react and read the note again.
void rename_speakers(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, const StoreRef &store, std::int64_t note_id,
         const std::vector<store::SpeakerName> &names) -> Outcome {
        {
          auto locked = store->lock();
          if (auto done = store::rename_speakers(locked.db(), note_id, names); !done)
            return refuse(done.error());
        }
        emit_note_updated(*app, note_id);
        return done();
      },
      AppHandle{}, kStore, Arg<std::int64_t>{"noteId"},
      Arg<std::vector<store::SpeakerName>>{"names"});
}

} // namespace tessaly::commands
