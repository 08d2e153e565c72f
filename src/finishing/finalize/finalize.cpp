/*
 * Carries one note from its stored transcript to stored outputs. run_finalize obtains the call
 * context, gathers dictionary words and language, then goes straight to generate_note_outputs or
 * through run_notes_cleanup, which adds status handling and line cleaning around it. The loaded
 * note becomes a request, and the reply gets its title and dictionary spellings before
 * save_generated writes it with its to-do suggestions. Runs share the note status in the store and
 * the finisher's in_flight set; an id is claimed there before the request path marks the note. A
 * refusal travels up in FinalizeRun so that later steps leave the note alone.
 */
#include "src/finishing/finalize/finalize.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/cloud/perf/perf.h"
#include "src/common/local_time.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/finishing/finalize/note_edits.h"
#include "src/finishing/finalize/parts.h"
#include "src/finishing/finalize/title.h"
#include "src/finishing/finalize/unfinished.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/todos/suggestions.h"
#include "src/store/todos/todo_store.h"

#include <chrono>
#include <mutex>
#include <set>

namespace tessaly::finishing {

bool NotesInFlight::claim(std::int64_t id) {
  std::lock_guard lock(mutex_);
  // insert reports false for an id already present, so the test and the claim are one step under
  // the mutex and two runs cannot both win.
  return ids_.insert(id).second;
}

void NotesInFlight::release(std::int64_t id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

namespace {

constexpr Logger logger{"notes"};
using store::FullNote;
using store::NotesStore;

bool is_converting(const FullNote &note) {
  return note.cleanup_blocked && *note.cleanup_blocked == "converting";
}

bool is_cloud_note(const FullNote &note) {
  return note.cleanup_mode && *note.cleanup_mode == "cloud";
}

// The lock ends with this function, so the caller holds a snapshot that another thread may
// outdate. An error means the store failed; an empty optional means there is no such note.
Result<std::optional<FullNote>> load(NotesStore &store, std::int64_t note_id) {
  auto locked = store.lock();
  return store::load_note(locked.db(), note_id);
}

// Gives the id back on each way out of generate_note_outputs, early returns included. When held is
// false the id belongs to another run, and releasing it here would let a third run send the same
// note.
struct Claim {
  NotesInFlight &in_flight;
  std::int64_t id;
  bool held;
  ~Claim() {
    if (held) in_flight.release(id);
  }
};

// Drops reply items about to-dos that were not in the request: with ids 3 and 5 sent, a reply
// naming 5 and 9 keeps 5.
template <class T>
std::vector<T> sent_only(std::vector<T> items, const std::set<std::int64_t> &ids) {
  std::erase_if(items, [&](const T &item) { return !ids.contains(item.id); });
  return items;
}

// Writes the outputs and the suggestions under one lock. A suggestion that cannot be stored is
// logged and the run still succeeds, because the notes themselves are already saved.
Status save_generated(const Finisher &finisher, std::int64_t note_id, Generated generated,
                      const std::set<std::int64_t> &sent) {
  namespace todos = store::todos;
  std::vector<todos::DoneItem> done;
  for (auto &item : sent_only(std::move(generated.done), sent))
    done.push_back({.id = item.id, .reason = std::move(item.reason), .at_ms = item.at_ms});
  std::vector<todos::DueItem> due;
  for (auto &item : sent_only(std::move(generated.due), sent))
    due.push_back({.id = item.id,
                   .reason = std::move(item.reason),
                   .due = std::move(item.due),
                   .at_ms = item.at_ms});

  Status saved;
  {
    auto locked = finisher.store->lock();
    saved = store::save_note_output(locked.db(), note_id, generated.output, generated.model,
                                    now_ms(finisher));
    if (saved) {
      auto suggested = todos::insert_done_suggestions(locked.db(), note_id, done);
      if (suggested) suggested = todos::insert_due_suggestions(locked.db(), note_id, due);
      if (!suggested)
        logger.warn("notes: could not save to-do suggestions: {}", suggested.error().message);
    }
  }
  // Handled after the block above has let go of the lock, since set_note_status takes it again.
  if (!saved) {
    logger.warn("notes: could not save notes: {}", saved.error().message);
    (void)set_note_status(*finisher.store, note_id, "failed");
  }
  return saved;
}

Status cloud_failure(const Finisher &finisher, std::int64_t note_id, bool converting,
                     const CloudError &error) {
  using cloud::api::CloudErrorKind;
  // The note can be tried later, so the status write matters here: if it fails, that error is
  // returned in place of a sentence promising later processing. For a note being converted, both
  // kinds store "ready", but CloudOff answers kCloudDisabled and Offline answers
  // kOfflineConverting.
  if (error.kind == CloudErrorKind::Offline || error.kind == CloudErrorKind::CloudOff) {
    if (auto set = set_note_status(*finisher.store, note_id, converting ? "ready" : "queued"); !set)
      return set;
    if (error.kind == CloudErrorKind::CloudOff) return fail(std::string(kCloudDisabled));
    return fail(std::string(converting ? kOfflineConverting : kOfflineQueued));
  }
  (void)set_note_status(*finisher.store, note_id, "failed");
  if (error.text == kSessionEnded) {
    logger.warn("notes: session ended on the server");
    return fail(std::string(kSessionEnded));
  }
  logger.warn("notes: could not generate notes: {}", error.text);
  return fail(std::string(kServerProblem));
}

// Marks the note, cleans what the live flow left uncleaned and writes the outputs; a failed
// write never leaves the note "processing", unless another run is writing it.
Status run_notes_cleanup(const Finisher &finisher, const CloudCall &call, NoteInputs inputs,
                         FinalizeRun &run) {
  // Tested before anything is written, so with the cloud off the note keeps its status and no
  // metric is sent.
  if (!cloud::api::cloud_enabled(call.api)) return fail(std::string(kCloudDisabled));
  TRY(loaded, load(*finisher.store, inputs.note_id));
  if (!loaded) return fail("No such note");
  const FullNote &note = *loaded;
  // A note already marked counts as being worked on elsewhere; success is returned so run_finalize
  // looks for no failure.
  if (note.summary.status == "processing") return {};
  const std::string kept_status = note.summary.status;
  // A note that is not a cloud note or has no segments is left unmarked, because
  // generate_note_outputs will turn it down before writing anything.
  if (is_cloud_note(note) && !note.segments.empty()) {
    if (auto set = set_note_status(*finisher.store, inputs.note_id, "processing"); !set) return set;
  }
  if (finisher.emit) finisher.emit("note_updated", inputs.note_id);
  if (finisher.metrics)
    (*finisher.metrics)(recorded_engine_name(note.engine), cloud::metric::Regenerate{});
  else
    cloud::report_metric(cloud::metric::Regenerate{});
  // Has to come before generate_note_outputs, which loads the note again and so sees the lines the
  // hook stored.
  if (is_cloud_note(note) && finisher.clean_lines) {
    run.cleaned = finisher.clean_lines(call, inputs.note_id, inputs.entries);
  }

  // With true, a note being converted would give success with nothing written, and the
  // "processing" set above would stay.
  inputs.skip_converting = false;
  auto written = generate_note_outputs(finisher, call, inputs, &run);
  // After a refusal the status belongs to the run holding the claim, so the repairs below must not
  // touch it.
  if (written || run.refused) return written;
  // Undoes the marks of a run that met a disabled cloud midway: a "ready" note goes to
  // "processing", then "queued" in cloud_failure, and back to "ready" here.
  if (written.error().message == kCloudDisabled)
    (void)set_note_status(*finisher.store, inputs.note_id, kept_status);
  // Catches errors that return before any outcome status is stored. A cloud memo of resume markers
  // alone, for example, was marked above and then ends with kNoSpeech.
  auto now = load(*finisher.store, inputs.note_id);
  if (now && *now && (**now).summary.status == "processing")
    (void)set_note_status(*finisher.store, inputs.note_id, "failed");
  return written;
}

// The meeting's words are to be found whatever the run made of its notes: written, kept as
// heard, queued for the cloud or failed. A run refused for the one in flight and a note being
// converted leave it to that run and to the conversion's end.
void index_after_run(const Finisher &finisher, std::int64_t note_id, const FinalizeRun &run) {
  if (!finisher.index_note || run.refused) return;
  auto note = load(*finisher.store, note_id);
  if (!note || !*note) return;
  // A run that stopped early at a note already marked has refused unset, so the stored status is
  // checked as well.
  if ((**note).summary.status == "processing" || is_converting(**note)) return;
  finisher.index_note(note_id);
}

} // namespace

std::int64_t now_ms(const Finisher &finisher) {
  if (finisher.now_ms) return finisher.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status set_note_status(NotesStore &store, std::int64_t note_id, std::string_view status) {
  auto locked = store.lock();
  return store::update_note_status(locked.db(), note_id, status);
}

// Reads a snapshot, settles the cases that need no request, then claims, marks, sends and saves.
// Errors before the claim leave the status as it was. With a null run, the caller learns of a
// refusal from the message alone.
Status generate_note_outputs(const Finisher &finisher, const CloudCall &call,
                             const NoteInputs &inputs, FinalizeRun *run) {
  const std::int64_t note_id = inputs.note_id;
  std::optional<FullNote> loaded;
  std::vector<store::Bookmark> bookmarks;
  std::int64_t guard_dropped = 0;
  {
    // One lock for the three reads, so the note, its bookmarks and the dropped count describe the
    // same moment.
    auto locked = finisher.store->lock();
    TRY(note, store::load_note(locked.db(), note_id));
    if (!note) return fail("No such note");
    loaded = std::move(note);
    TRY(marks, store::load_bookmarks(locked.db(), note_id));
    bookmarks = std::move(marks);
    TRY(dropped, store::load_note_guard_dropped(locked.db(), note_id));
    guard_dropped = dropped;
  }
  const FullNote &note = *loaded;
  const bool converting = is_converting(note);
  if (inputs.skip_converting && converting) return {};
  if (!is_cloud_note(note))
    return fail("This note is kept as heard, so Tessaly doesn't write a summary or to-dos for it.");
  if (note.segments.empty()) return fail(std::string(kNoSpeech));

  const std::string default_title = format_local_time(note.summary.started_at);
  const bool memo = note.summary.type && *note.summary.type == "memo";
  // A memo is sent however short it is. Other thin transcripts are saved locally with the model
  // "none", without a claim or a request.
  if (!memo && is_thin_transcript(note.segments, guard_dropped, note.summary.duration_s)) {
    auto output = store::NoteOutput{.title = choose_note_title({}, note.segments, default_title),
                                    .type = "other"};
    auto locked = finisher.store->lock();
    return store::save_note_output(locked.db(), note_id, output, "none", now_ms(finisher));
  }

  NoteRequest request{.thoughts = note.thoughts, .language = inputs.language, .note_id = note_id};
  for (const auto &line : note.segments)
    if (line.text != "[Resumed]") request.lines.push_back(line);
  // Only a memo of resume markers gets here without a line to send.
  if (request.lines.empty()) return fail(std::string(kNoSpeech));
  request.bookmarks = std::move(bookmarks);
  {
    auto locked = finisher.store->lock();
    TRY(todos, store::todos::load_open_todos_of_people(locked.db(), note_id));
    request.todos = store::todos::todos_for_cloud(std::move(todos));
  }

  // Claimed before the status changes, so a run that loses here has altered nothing. The claim
  // lasts until the function returns and thus covers saving the reply too.
  Claim claim{*finisher.in_flight, note_id, finisher.in_flight->claim(note_id)};
  if (!claim.held) {
    if (run) run->refused = true;
    return fail("The summary is already being written.");
  }
  if (auto set = set_note_status(*finisher.store, note_id, "processing"); !set) return set;

  auto generated = request_note_outputs(request, call);
  if (!generated) return cloud_failure(finisher, note_id, converting, generated.error());
  generated->output.title =
      choose_note_title(generated->output.title, request.lines, default_title);
  apply_dictionary_to_output(generated->output, inputs.entries);
  // The ids come from the request itself, not from a new load, so a to-do added while the request
  // was out is not accepted.
  return save_generated(finisher, note_id, std::move(*generated), todo_record_ids(request.todos));
}

// Picks the status and the sentence when no call context could be had. A note being converted
// keeps its status and the message is chosen by prefix: "Refresh failed" gives the offline
// sentence, other text kSessionEnded. Another cloud note with segments is queued and the error
// passes through.
std::string handle_token_error(NotesStore &store, std::int64_t note_id,
                               const std::string &token_error) {
  auto locked = store.lock();
  auto note = store::load_note(locked.db(), note_id);
  if (!note || !*note) return token_error;
  if (is_converting(**note)) {
    if (token_error.starts_with("Refresh failed")) return std::string(kOfflineConverting);
    return std::string(kSessionEnded);
  }
  // Calls the store directly because the lock is already held; set_note_status would ask for it
  // again.
  if (is_cloud_note(**note) && !(**note).segments.empty())
    (void)store::update_note_status(locked.db(), note_id, "queued");
  return token_error;
}

// Goes by the stored status, so a run that ended offline with the note "queued" does not count as
// failed. In ForCommand mode the failure is still counted but not announced; the caller has it
// from the returned Status.
FailedCheck check_note_failed(NotesStore &store, std::int64_t note_id, FinalizeMode mode) {
  auto note = load(store, note_id);
  if (!note || !*note) return {};
  const bool failed = (**note).summary.status == "failed";
  return {.failed = failed, .announce = failed && mode != FinalizeMode::ForCommand};
}

Status run_finalize(const Finisher &finisher, std::int64_t note_id, FinalizeMode mode,
                    FinalizeRun *caller_run) {
  FinalizeRun own_run;
  // Gives the steps below a record to write to even when the caller passed none.
  FinalizeRun &run = caller_run ? *caller_run : own_run;
  cloud::perf::StepTimer timer("notes_finalize");
  cloud::perf::log_perf_since_stop("finalize_start");
  auto call = cloud_call_context(*finisher.api);
  timer.record_step("token");
  if (!call) {
    Status refused = fail(handle_token_error(*finisher.store, note_id, call.error().message));
    index_after_run(finisher, note_id, run);
    return refused;
  }

  NoteInputs inputs{.note_id = note_id,
                    .entries = finisher.dictionary_words ? finisher.dictionary_words()
                                                         : std::vector<std::string>{},
                    .language = finisher.language ? finisher.language() : std::string("en")};
  Status result;
  if (mode == FinalizeMode::OutputsOnly) {
    if (finisher.emit) finisher.emit("note_updated", note_id);
    // In this mode a note being converted is left alone, and the run counts as a success.
    inputs.skip_converting = true;
    result = generate_note_outputs(finisher, *call, inputs, &run);
  } else {
    result = run_notes_cleanup(finisher, *call, std::move(inputs), run);
  }
  timer.record_step("passes");
  cloud::perf::log_notes_updated(note_id);
  // Sent after a failure too, since the run may have changed the status.
  if (finisher.emit) finisher.emit("note_updated", note_id);

  // A run refused for the one in flight has failed nothing: that run reports its own outcome.
  if (!result && !run.refused) {
    const FailedCheck check = check_note_failed(*finisher.store, note_id, mode);
    if (check.failed)
      cloud::report_metric(cloud::metric::AppError{
          .kind = cloud::MetricStage::NotesFinalize, .status = {}, .attempt = {}});
    if (check.announce && finisher.emit) finisher.emit("notes-failed", note_id);
  }
  // Comes last because it decides by the status the run finally left.
  index_after_run(finisher, note_id, run);
  return result;
}

void spawn_note_finalize_task(std::shared_ptr<Finisher> finisher, std::int64_t note_id) {
  // Taken on the calling thread before the task is queued, and before finisher is moved into the
  // lambda, which then keeps it alive for the run.
  const FinishingTicket ticket = begin_background_finishing(finisher->store, note_id);
  runtime_pool().spawn([finisher = std::move(finisher), note_id, ticket] {
    if (auto done = run_finalize(*finisher, note_id, FinalizeMode::OutputsOnly); !done)
      logger.warn("notes: no final notes for recovered note {}: {}", note_id, done.error().message);
    // Reached after success and failure alike, because run_finalize returns its errors as values.
    finished(ticket);
  });
}

} // namespace tessaly::finishing
